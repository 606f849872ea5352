#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <locale>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "configserver/loader/impl/database/DatabasePropertiesLoader.h"
#include "configserver/loader/impl/database/DbType.h"
#include "configserver/loader/impl/fs/FileSystemConfigurationPropertiesLoader.h"
#include "support/error/Errors.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"
#include "utils/UnicodeCase.h"

// glibc keeps every locale it has loaded, with the search path it was found
// on, for the life of the process; that is not a leak of the code under test.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace quendor::configserver::loader::impl::database {
namespace {

using Map = std::map<std::string, api::PropertyValue>;

const std::string kUnsupported = "Unsupported database type: UNKNOWN";

// Builds expected results whose values are all text; a boolean from the loader would not compare
// equal.
Map texts(std::initializer_list<std::pair<std::string, std::string>> entries) {
  Map m;
  for (const auto& [k, v] : entries) m.emplace(k, v);
  return m;
}

// Every property of one load, failing the test when a key comes twice.
Map collect(const api::ConfigurationPropertiesLoader& loader) {
  Map out;
  auto sequence = loader.load();
  while (auto p = sequence.next()) {
    // A plain map would hide a second value for a key, since emplace keeps the first. The returned
    // flag turns such a repeat into a failure, and reading still goes on to the end.
    EXPECT_TRUE(out.emplace(p->key(), p->value()).second) << "repeated key " << p->key();
  }
  return out;
}

// Gives each test its own temporary folder, which outlives the loaders that read from it.
class DatabasePropertiesLoaderTest : public ::testing::Test {
 protected:
  // The file name is fixed, so a second call in the same test replaces the content for loaders
  // made earlier as well. Use one content at a time.
  api::ConfigurationPropertiesLoaderPtr file(const std::string& content) {
    return std::make_shared<fs::FileSystemConfigurationPropertiesLoader>(dir_.write("dbusers.cfg", content));
  }
  Map load(const std::string& service, const std::string& content) {
    return collect(DatabasePropertiesLoader(file(content), service));
  }

  test::TempDir dir_;
};

// The shared server's settings of both families, and settings of single
// services that the core set must not read.
const std::string kConnectionKeys =
    "mysql.host=my-host\nmysql.port=3306\nmysql.database=my-db\nmysql.login=my-user\nmysql.pass=my-pass\n"
    "postgres.host=pg-host\npostgres.port=5432\npostgres.database=pg-db\npostgres.login=pg-user\n"
    "postgres.pass=pg-pass\n"
    "proxy-service.host=own-host\nproxy-service.pass=own-pass\ndalmek-vosta.port=1\n";

TEST_F(DatabasePropertiesLoaderTest, CoreSetPerKind) {
  struct Case {
    std::string kind;
    std::string keys;
    Map expected;
  };
  // The internal kind reads the mysql keys too, but yields no datasource.database and has its own
  // lower-case names for the main and log databases. Under postgres the configured database
  // becomes the main one, and the log database is a placeholder that must come out as plain text,
  // unresolved.
  const std::vector<Case> cases = {
      {"internal", kConnectionKeys,
       texts({{"datasource.host", "my-host"},
              {"datasource.port", "3306"},
              {"datasource.user", "my-user"},
              {"datasource.password", "my-pass"},
              {"datasource.main.database", "tc-db-main"},
              {"datasource.log.database", "tc-db-log"},
              {"datasource.database.type", "DBSERVERTYPE_INTERNAL"}})},
      {"mysql", kConnectionKeys,
       texts({{"datasource.host", "my-host"},
              {"datasource.port", "3306"},
              {"datasource.database", "my-db"},
              {"datasource.user", "my-user"},
              {"datasource.password", "my-pass"},
              {"datasource.main.database", "TC-DB-MAIN"},
              {"datasource.log.database", "TC-DB-LOG"},
              {"datasource.database.type", "DBSERVERTYPE_MYSQL"}})},
      {"postgres", kConnectionKeys,
       texts({{"datasource.host", "pg-host"},
              {"datasource.port", "5432"},
              {"datasource.user", "pg-user"},
              {"datasource.password", "pg-pass"},
              {"datasource.main.database", "pg-db"},
              {"datasource.log.database", "${datasource.main.database}"},
              {"datasource.database.type", "DBSERVERTYPE_POSTGRES"}})},
      // Only the other family's keys: nothing but the fixed values.
      {"postgres", "mysql.host=h\nmysql.port=1\nmysql.database=d\nmysql.login=l\nmysql.pass=p\n",
       texts({{"datasource.log.database", "${datasource.main.database}"},
              {"datasource.database.type", "DBSERVERTYPE_POSTGRES"}})},
      // Connection keys missing: only the fixed values.
      {"MySQL", "",
       texts({{"datasource.main.database", "TC-DB-MAIN"},
              {"datasource.log.database", "TC-DB-LOG"},
              {"datasource.database.type", "DBSERVERTYPE_MYSQL"}})},
  };
  for (const auto& c : cases) {
    // Both ids must give the same result. The proxy-service.host=own-host line in the shared keys
    // would show up as own-host if the core set read a service's own settings.
    for (const std::string service : {"proxy-service", "dalmek-vosta"}) {
      SCOPED_TRACE(c.kind + " " + service + " " + c.keys);
      EXPECT_EQ(load(service, "dbServerType=" + c.kind + "\n" + c.keys), c.expected);
    }
  }
}

TEST_F(DatabasePropertiesLoaderTest, ServiceSetTakesTheServicesOwnSettingFirstKeyByKey) {
  // The service sets only host and login. It therefore gets own-host and own-user, while port
  // falls back to 3306 and the password to my-pass. The postgres keys and the port of
  // events-service must leave no trace.
  const std::string content =
      "dbServerType=MySQL\n"
      "auth-service.host=own-host\nauth-service.login=own-user\n"
      "mysql.host=my-host\nmysql.port=3306\nmysql.database=my-db\nmysql.login=my-user\nmysql.pass=my-pass\n"
      "postgres.host=pg-host\npostgres.port=5432\n"
      "events-service.port=9\n";
  EXPECT_EQ(load("auth-service", content), texts({{"datasource.host", "own-host"},
                                                  {"datasource.port", "3306"},
                                                  {"datasource.database", "my-db"},
                                                  {"datasource.user", "own-user"},
                                                  {"datasource.password", "my-pass"},
                                                  {"datasource.type", "MySQL"}}));
  // The capitalised core id is an ordinary id.
  EXPECT_EQ(load("Proxy-service", "dbServerType=internal\nmysql.host=h\nProxy-service.pass=p\n"),
            texts({{"datasource.host", "h"}, {"datasource.password", "p"}, {"datasource.type", "internal"}}));
  // Under POSTGRES the mysql keys change nothing.
  EXPECT_EQ(load("auth-service",
                 "dbServerType=POSTGRES\nmysql.host=my\nmysql.pass=my\npostgres.host=pg\n"
                 "auth-service.pass=own\n"),
            texts({{"datasource.host", "pg"}, {"datasource.password", "own"}, {"datasource.type", "POSTGRES"}}));
}

TEST_F(DatabasePropertiesLoaderTest, KindIsFoundInAnyLetterCase) {
  struct Case {
    std::string written;
    std::string coreType;
  };
  const std::vector<Case> cases = {{"mysql", "DBSERVERTYPE_MYSQL"},       {"MySQL", "DBSERVERTYPE_MYSQL"},
                                   {"MYSQL", "DBSERVERTYPE_MYSQL"},       {"internal", "DBSERVERTYPE_INTERNAL"},
                                   {"Internal", "DBSERVERTYPE_INTERNAL"}, {"pOsTgReS", "DBSERVERTYPE_POSTGRES"},
                                   // Full Unicode upper-casing: a dotless i, a long s.
                                   {"\xC4\xB1nternal", "DBSERVERTYPE_INTERNAL"},
                                   {"my\xC5\xBFql", "DBSERVERTYPE_MYSQL"},
                                   {"po\xC5\xBFtgre\xC5\xBF", "DBSERVERTYPE_POSTGRES"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string content = "dbServerType=" + c.written + "\n";
    EXPECT_EQ(load("proxy-service", content).at("datasource.database.type"), api::PropertyValue(c.coreType));
    // The per-service set carries the kind exactly as written.
    EXPECT_EQ(load("events-service", content), texts({{"datasource.type", c.written}}));
  }
}

// A Turkish locale upper-cases "i" to a dotted capital; the kind must not
// depend on the host's locale.
TEST_F(DatabasePropertiesLoaderTest, InternalUnderATurkishLocale) {
  const std::string name = "tr_TR.UTF-8";
  std::string localePath;
  // A null result means the locale is not available. On success the whole process has switched, so
  // it must be switched back before the test ends.
  if (!::setlocale(LC_ALL, name.c_str())) {
    // Not installed here: build it into the test's own folder, if the
    // locale sources are there.
    localePath = (dir_.path() / "locales").string();
    std::filesystem::create_directories(localePath);
    const std::string command = "localedef -i tr_TR -f UTF-8 '" + localePath + "/" + name + "' >/dev/null 2>&1";
    // A machine without localedef or the locale sources skips the test instead of failing it.
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no tr_TR.UTF-8 locale and localedef could not build it";
    ::setenv("LOCPATH", localePath.c_str(), 1);
    // LOCPATH has to be set before this second attempt, because glibc looks there for the locale
    // just built.
    if (!::setlocale(LC_ALL, name.c_str())) {
      ::unsetenv("LOCPATH");
      ::setlocale(LC_ALL, "C");
      // The skip returns from the test at once, so the variable and the C locale are restored
      // before it.
      GTEST_SKIP() << "the built tr_TR.UTF-8 locale could not be selected";
    }
  }
  // The C++ global locale is set as well as the C one, so code that relies on either would see the
  // Turkish rules.
  const std::locale previous = std::locale::global(std::locale(name));
  // The host's own rules would turn "i" into something other than "I".
  EXPECT_NE(std::toupper(L'i', std::locale()), L'I');

  const std::string content = "dbServerType=internal\nmysql.host=h\n";
  // One load for each set, both while the Turkish locale is active; the results are compared after
  // it has been put back.
  const Map core = load("dalmek-vosta", content);
  const Map service = load("auth-service", content);

  std::locale::global(previous);
  ::setlocale(LC_ALL, "C");
  // Only a locale built here set the variable, so an installed one leaves the environment alone.
  if (!localePath.empty()) ::unsetenv("LOCPATH");

  // With a dotted capital the kind would match no constant, and the load would have thrown instead
  // of giving a set.
  EXPECT_EQ(core.at("datasource.database.type"), api::PropertyValue(std::string("DBSERVERTYPE_INTERNAL")));
  EXPECT_EQ(service, texts({{"datasource.host", "h"}, {"datasource.type", "internal"}}));
}

TEST_F(DatabasePropertiesLoaderTest, KindThatNamesNoConstantFailsTheLoad) {
  // "ß" upper-cases to "SS", which names no kind either.
  for (const std::string kind : {"", "postgresql", "mysql ", "my sql", "internalx", "\xC3\x9F"}) {
    SCOPED_TRACE("[" + kind + "]");
    test::LogCapture logs;
    const DatabasePropertiesLoader loader(file("dbServerType=" + kind + "\nmysql.host=h\n"), "auth-service");
    try {
      loader.load();
      ADD_FAILURE() << "no failure";
    } catch (const support::IllegalStateError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + utils::UnicodeCase::toUpperCase(kind) + "\""), std::string::npos) << e.what();
    }
    EXPECT_TRUE(logs.messages().empty());
  }
}

TEST_F(DatabasePropertiesLoaderTest, NoKindLogsUnsupportedAndYieldsNothing) {
  struct Case {
    std::string label;
    std::string content;  // empty: no file
  };
  // DbServerType differs in letter case and dbServerType.x is longer, so neither counts as the
  // kind. Unknown does name a constant, UNKNOWN, and so ends in the log message rather than in an
  // exception.
  const std::vector<Case> cases = {{"no key", "mysql.host=h\nDbServerType=mysql\ndbServerType.x=mysql\n"},
                                   {"unknown", "dbServerType=Unknown\nmysql.host=h\n"},
                                   {"no file", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::LogCapture logs;
    api::ConfigurationPropertiesLoaderPtr delegate =
        c.content.empty() ? std::make_shared<fs::FileSystemConfigurationPropertiesLoader>(dir_.path() / "missing.cfg")
                          : file(c.content);
    for (const std::string service : {"proxy-service", "auth-service"}) {
      EXPECT_TRUE(collect(DatabasePropertiesLoader(delegate, service)).empty());
    }
    std::vector<std::string> expected;
    // One round for each of the two services. With the file missing, each load first logs the read
    // error and then the unsupported kind, which makes four messages in strict order.
    for (int i = 0; i < 2; ++i) {
      if (c.content.empty()) {
        expected.push_back("Error reading configuration properties from " + (dir_.path() / "missing.cfg").string());
      }
      expected.push_back(kUnsupported);
    }
    EXPECT_EQ(logs.messages(), expected);
  }
}

TEST_F(DatabasePropertiesLoaderTest, ServiceIdIsPlainText) {
  struct Case {
    std::string service;
    std::string keys;
    Map expected;
  };
  // Each case with a special character also has a key that would match if the id were used as a
  // pattern: a* would cover aaa.host and .host. Such a match would bring in the value "wrong".
  const std::vector<Case> cases = {
      // "." stands for itself, not for any character.
      {"a.b", "aXb.host=wrong\na.b.port=own\n",
       texts({{"datasource.host", "shared"}, {"datasource.port", "own"}, {"datasource.type", "mysql"}})},
      {"svc(", "svc(.port=own\nsvc.port=wrong\n",
       texts({{"datasource.host", "shared"}, {"datasource.port", "own"}, {"datasource.type", "mysql"}})},
      {"a*", "aaa.host=wrong\n.host=wrong\na*.port=own\n",
       texts({{"datasource.host", "shared"}, {"datasource.port", "own"}, {"datasource.type", "mysql"}})},
      {"x|mysql", "x|mysql.port=own\n",
       texts({{"datasource.host", "shared"}, {"datasource.port", "own"}, {"datasource.type", "mysql"}})},
      // Letter case and wording must match exactly.
      {"auth-service",
       "Auth-service.host=wrong\nauth-service.Host=wrong\nauth-service.user=wrong\nauth-service.password=wrong\n"
       "MySQL.port=wrong\nmysql.Port=wrong\nmysql.user=wrong\nmysql.password=wrong\nauth-service.host.x=wrong\n",
       texts({{"datasource.host", "shared"}, {"datasource.type", "mysql"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    // The shared host is in every file, so a wrongly accepted host key of the service would
    // replace "shared" in the result.
    EXPECT_EQ(load(c.service, "dbServerType=mysql\nmysql.host=shared\n" + c.keys), c.expected);
  }
}

// The record of passed keys belongs to one load: a loader loaded again, or
// from several threads at once, yields the whole set every time.
TEST_F(DatabasePropertiesLoaderTest, LoadsAreIndependent) {
  const DatabasePropertiesLoader loader(file("dbServerType=mysql\nmysql.host=h\nmysql.pass=p\nsvc.port=1\n"), "svc");
  const Map expected = texts(
      {{"datasource.host", "h"}, {"datasource.password", "p"}, {"datasource.port", "1"}, {"datasource.type", "mysql"}});
  EXPECT_EQ(collect(loader), expected);
  EXPECT_EQ(collect(loader), expected);

  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counters need no lock. They are read after the
  // joins.
  std::vector<int> good(4, 0);
  for (std::size_t t = 0; t < good.size(); ++t) {
    // The index is captured by value, because the loop changes it while the thread is already
    // running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        Map m;
        // All threads call load() on the same loader object; the sequence and the map belong to
        // one round.
        auto sequence = loader.load();
        while (auto p = sequence.next()) m.emplace(p->key(), p->value());
        if (m == expected) ++good[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with 50 rounds each: a single incomplete set would leave one counter below 50.
  EXPECT_EQ(good, std::vector<int>(good.size(), 50));
}

TEST_F(DatabasePropertiesLoaderTest, FileEditShowsInTheNextLoad) {
  // The file loader reads its file again for each load, so the loader built on it stays valid
  // across edits.
  const auto delegate = file("dbServerType=mysql\nmysql.host=old\n");
  const DatabasePropertiesLoader loader(delegate, "svc");
  EXPECT_EQ(collect(loader).at("datasource.host"), api::PropertyValue(std::string("old")));
  // The kind changes together with the host, so a kind remembered from the first load would miss
  // the postgres host.
  dir_.write("dbusers.cfg", "dbServerType=postgres\npostgres.host=new\n");
  EXPECT_EQ(collect(loader), texts({{"datasource.host", "new"}, {"datasource.type", "postgres"}}));
}

TEST_F(DatabasePropertiesLoaderTest, MalformedFileFailsTheLoad) {
  // The first escape stops after two digits, and the second has letters that are not hexadecimal.
  // One sits in the kind itself and the other in a connection key, so a valid kind does not excuse
  // a broken line further down.
  for (const std::string content : {"dbServerType=mysql\\u00\n", "dbServerType=mysql\nmysql.host=\\uXYZW\n"}) {
    SCOPED_TRACE(content);
    EXPECT_THROW(collect(DatabasePropertiesLoader(file(content), "svc")), support::MalformedInputError);
  }
}

TEST_F(DatabasePropertiesLoaderTest, SetsAreBuiltOnlyForSupportedKinds) {
  const DatabasePropertiesLoader loader(file("dbServerType=mysql\n"), "svc");
  // The kind is passed in directly, so the file's mysql plays no part. Where a full load with an
  // unknown kind logs and yields nothing, these two methods throw.
  EXPECT_THROW(loader.createCoreDatabasePropertiesLoader(DbType::UNKNOWN), support::IllegalStateError);
  EXPECT_THROW(loader.createServiceDatabasePropertiesLoader(DbType::UNKNOWN), support::IllegalStateError);
}

TEST(DbTypeTest, NamesAndLookupAreExact) {
  for (DbType t : {DbType::INTERNAL, DbType::MYSQL, DbType::POSTGRES, DbType::UNKNOWN}) {
    EXPECT_EQ(dbTypeValueOf(dbTypeName(t)), t);
  }
  EXPECT_EQ(dbTypeValueOf("mysql"), std::nullopt);
  EXPECT_EQ(dbTypeValueOf("MYSQL "), std::nullopt);
}

}  // namespace
}  // namespace quendor::configserver::loader::impl::database
