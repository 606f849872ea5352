/*
 * Checks a configuration reader that merges built-in YAML, files of a directory, environment
 * variables and -D arguments into one set of dotted keys, and resolves placeholders when a key is
 * looked up. Most tests fill a Layers value, call load() and query the result; load() writes the
 * files to a temp folder and points the reader at it. Two table-driven suites cover layer
 * precedence and placeholder expansion. The other tests cover lists, child names, the interceptor
 * hook and errors, which must name the key or file at fault without revealing configured values.
 */
#include "support/config/LayeredConfig.h"

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/error/Errors.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace quendor::support::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A configuration directory in a temp folder, named to the reader through
// the environment (as an installation could).
struct Layers {
  // Lives as long as the Layers value, so load() can be called again after changing a layer and
  // finds the same directory.
  test::TempDir dir;
  std::string builtIn;
  std::map<std::string, std::string> files;  // name in the directory -> content
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::shared_ptr<ConfigInterceptor> interceptor;

  std::string confDir() const { return (dir.path() / "conf").string(); }

  // Writes the files again on each call but removes none, so a file dropped from the map stays on
  // disk. UnreadableFileFails depends on this.
  LayeredConfig load() const {
    std::filesystem::create_directories(confDir());
    for (const auto& [name, content] : files) dir.write("conf/" + name, content);
    LayeredConfig::Options options;
    options.builtInYaml = builtIn;
    options.arguments = args;
    options.environment = env;
    // The reader finds its directory through an ordinary key: QUENDOR_CONFIG_LOCATION is the
    // environment form of quendor.config.location. It is added to the copy in options, so env
    // keeps just what the test put there.
    options.environment.push_back("QUENDOR_CONFIG_LOCATION=" + confDir());
    options.interceptor = interceptor;
    return LayeredConfig::load(options);
  }
};

// Nested maps become dotted keys and sequence elements get an index, so the second tag of the
// first entry is a.entries[0].tags[1]. Scalars keep their written text: 010 stays 010 and is not
// read as a number. A quoted key with dots is joined to its parent as it stands, giving
// a.flat.key[3]. Of two equal keys in one YAML text the first wins, while in a properties file the
// last does.
TEST(LayeredConfigTest, YamlIsFlattenedToDottedAndIndexedKeys) {
  Layers s;
  s.builtIn = R"(
a:
  b: 1
  list: [x, "y"]
  commas: ["1,2", "3"]
  entries:
    - id: one
      tags: [p, q]
    - id: two
  zero: 010
  flag: true
  nothing:
  tilde: ~
  "flat.key[3]": z
dup: first
dup: second
)";
  auto c = s.load();
  EXPECT_EQ(c.get("a.b"), "1");
  EXPECT_EQ(c.get("a.list[0]"), "x");
  EXPECT_EQ(c.get("a.list[1]"), "y");
  EXPECT_EQ(c.get("a.entries[0].id"), "one");
  EXPECT_EQ(c.get("a.entries[0].tags[1]"), "q");
  EXPECT_EQ(c.get("a.entries[1].id"), "two");
  EXPECT_EQ(c.get("a.zero"), "010");
  EXPECT_EQ(c.get("a.flag"), "true");
  EXPECT_EQ(c.get("a.flat.key[3]"), "z");
  EXPECT_EQ(c.get("dup"), "first");
  // Null values are given but count as no value.
  EXPECT_EQ(c.get("a.nothing"), std::nullopt);
  EXPECT_EQ(c.get("a.tilde"), std::nullopt);
  auto keys = c.keys();
  // A key with a null value is still listed by keys(), although get() returns nothing for it.
  EXPECT_THAT(keys, ::testing::Contains("a.nothing"));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // A sequence of texts is also given as plain comma text, unless an element
  // holds a comma.
  EXPECT_EQ(c.get("a.list"), "x,y");
  EXPECT_EQ(c.get("a.entries[0].tags"), "p,q");
  EXPECT_EQ(c.get("a.entries"), std::nullopt);
  // Joined with commas, the two elements would read 1,2,3 and split into three. Hence no plain key
  // is made and getList() uses the indexed ones.
  EXPECT_EQ(c.get("a.commas"), std::nullopt);
  EXPECT_THAT(c.getList("a.commas"), ElementsAre("1,2", "3"));
  EXPECT_THAT(c.getList("a.list"), ElementsAre("x", "y"));
}

struct LayerCase {
  // Becomes part of the test name through the lambda of the suite, so it must be unique and
  // consist of letters, digits or underscores.
  const char* name;
  std::string builtIn;
  std::map<std::string, std::string> files;
  std::vector<std::string> env;
  std::vector<std::string> args;
  // Without a value, the key must come out as not given, even if a lower layer has one.
  std::optional<std::string> expected;  // of key "k.v"
  // A prefix, because the full origin can hold the path of the temp folder, which differs between
  // runs. It is compared only when there is a value.
  std::string origin;                   // prefix of the origin
};

class LayerPrecedence : public ::testing::TestWithParam<LayerCase> {};

// Loads the four layers of one case and asks for k.v, checking both the value and the layer it is
// said to come from.
TEST_P(LayerPrecedence, HighestLayerThatGivesTheKeyWins) {
  const auto& p = GetParam();
  Layers s;
  s.builtIn = p.builtIn;
  s.files = p.files;
  s.env = p.env;
  s.args = p.args;
  auto c = s.load();
  auto v = c.getValue("k.v");
  EXPECT_EQ(v ? std::optional(v->value) : std::nullopt, p.expected);
  if (v) {
    EXPECT_THAT(v->origin, ::testing::StartsWith(p.origin));
  }
}

// From lowest to highest the layers are built-in YAML, files in order of name, environment, -D
// arguments. The %prod form of a key beats the plain form only within its own layer: %prod.k.v in
// the built-in text loses to a plain k.v in a file. An empty value in a higher layer counts as
// given and hides the lower one, so K_V= over a built-in b yields no value, not b.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayerPrecedence,
    ::testing::Values(
        LayerCase{"builtIn", "k: {v: b}", {}, {}, {}, "b", "built-in"},
        LayerCase{"fileOverBuiltIn", "k: {v: b}", {{"a.yaml", "k.v: f"}}, {}, {}, "f", "file "},
        LayerCase{"propertiesFile", "k: {v: b}", {{"a.properties", "k.v=p\nk.v=last\n"}}, {}, {}, "last", "file "},
        LayerCase{"ymlExtension", "k: {v: b}", {{"a.yml", "k:\n  v: y\n"}}, {}, {}, "y", "file "},
        LayerCase{"laterFileByNameWins", "", {{"b.yaml", "k.v: second"}, {"a.properties", "k.v=first"}}, {}, {},
                  "second", "file "},
        // A name that is nothing but the suffix ends in it too.
        LayerCase{"bareYamlName", "k: {v: b}", {{".yaml", "k.v: y"}}, {}, {}, "y", "file "},
        LayerCase{"bareYmlName", "k: {v: b}", {{".yml", "k.v: y"}}, {}, {}, "y", "file "},
        LayerCase{"barePropertiesName", "k: {v: b}", {{".properties", "k.v=p"}}, {}, {}, "p", "file "},
        LayerCase{"otherExtensionsIgnored", "k: {v: b}", {{"a.txt", "k.v: t"}, {"a.yaml.bak", "k.v: t"}}, {}, {}, "b",
                  "built-in"},
        LayerCase{"envOverFile", "k: {v: b}", {{"a.yaml", "k.v: f"}}, {"K_V=e"}, {}, "e", "environment variable K_V"},
        LayerCase{"dashOverEnv", "k: {v: b}", {{"a.yaml", "k.v: f"}}, {"K_V=e"}, {"-Dk.v=d"}, "d", "-D"},
        LayerCase{"lastDashWins", "", {}, {}, {"-Dk.v=1", "-Dk.v=2"}, "2", "-D"},
        LayerCase{"otherArgumentsIgnored", "k: {v: b}", {}, {}, {"--k.v=x", "k.v=y", "-D"}, "b", "built-in"},
        LayerCase{"prodWinsInsideLayer", "k: {v: b}\n\"%prod.k.v\": pb", {}, {}, {}, "pb", "built-in"},
        LayerCase{"prodAsYamlMap", "\"%prod\":\n  k:\n    v: pb\nk.v: b", {}, {}, {}, "pb", "built-in"},
        LayerCase{"plainInHigherLayerBeatsProdInLower", "\"%prod.k.v\": pb", {{"a.yaml", "k.v: f"}}, {}, {}, "f",
                  "file "},
        LayerCase{"prodInFile", "k.v: b", {{"a.properties", "%prod.k.v=pf\nk.v=f"}}, {}, {}, "pf", "file "},
        LayerCase{"prodFromEnvironment", "k.v: b", {}, {"_PROD_K_V=pe", "K_V=e"}, {}, "pe", "environment"},
        LayerCase{"otherProfileIgnored", "k.v: b\n\"%dev.k.v\": dev", {{"a.properties", "%test.k.v=t"}}, {}, {}, "b",
                  "built-in"},
        LayerCase{"emptyHigherValueMeansNoValue", "k.v: b", {{"a.properties", "k.v="}}, {}, {}, std::nullopt, ""},
        LayerCase{"emptyEnvMeansNoValue", "k.v: b", {}, {"K_V="}, {}, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayeredConfigTest, EnvironmentNamesFollowTheKeyRule) {
  Layers s;
  s.builtIn = "application:\n  repairing:\n    period: 4\n  services:\n    - id: a\n";
  // The name is the key in upper case with each dot and bracket turned into an underscore: in
  // services[0].id the characters after the 0 are a bracket and a dot, hence the double underscore
  // in SERVICES_0__ID. The variable spelled like the key itself, with value 1, does not win over
  // the upper-case one with 9.
  s.env = {"APPLICATION_REPAIRING_PERIOD=9", "APPLICATION_SERVICES_0__ID=b", "application.repairing.period=1"};
  auto c = s.load();
  EXPECT_EQ(c.get("application.repairing.period"), "9");
  EXPECT_EQ(c.get("application.services[0].id"), "b");
  // The environment is consulted by key; it names no keys of its own.
  Layers t;
  // A variable can answer for a key that is asked for, but it does not make that key show up in
  // keys().
  t.env = {"APPLICATION_SERVICES_5__ID=x"};
  EXPECT_THAT(t.load().keys(), Not(::testing::Contains("application.services[5].id")));
}

// A missing directory and one that holds only a file with another extension are treated alike:
// loading succeeds with the built-in values and logs a single message.
TEST(LayeredConfigTest, MissingOrEmptyDirectoryLogsOneWarning) {
  for (bool create : {false, true}) {
    SCOPED_TRACE(create);
    test::TempDir dir;
    const std::string conf = (dir.path() / "qv").string();
    if (create) dir.write("qv/readme.txt", "k.v: x");
    test::LogCapture capture;
    // The options are filled by hand because Layers::load() creates the directory, which would
    // spoil the case where it is missing.
    LayeredConfig::Options options;
    options.builtInYaml = "k.v: b";
    options.arguments = {"-Dquendor.config.location=" + conf};
    auto c = LayeredConfig::load(options);
    EXPECT_EQ(c.get("k.v"), "b");
    EXPECT_THAT(capture.messages("LayeredConfig"), ElementsAre("No configuration files found in " + conf));
  }
}

// The location itself is looked up as a setting, here from its %prod form in the built-in YAML.
// Only files directly in that directory count: sub/b.yaml is not read, and the folder called
// dir.yaml is not taken for a file despite its name.
TEST(LayeredConfigTest, DirectoryComesFromTheProdSettingAndIgnoresSubfolders) {
  test::TempDir dir;
  // Creates the bin folder, which serves as the working directory below.
  dir.write("bin/.keep", "");
  dir.write("conf/qv/a.yaml", "k.v: file");
  dir.write("conf/qv/sub/b.yaml", "k.v: nested");
  dir.write("conf/qv/dir.yaml/c.yaml", "k.v: nested");
  const auto cwd = std::filesystem::current_path();
  // The configured location is relative, so from bin the path ../conf/qv/ leads to conf/qv in the
  // temp folder. The working directory belongs to the whole process and is put back straight after
  // loading.
  std::filesystem::current_path(dir.path() / "bin");
  LayeredConfig::Options options;
  options.builtInYaml = "\"%prod.quendor.config.location\": ../conf/qv/\nk.v: b";
  test::LogCapture capture;
  auto c = LayeredConfig::load(options);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(c.get("k.v"), "file");
  EXPECT_TRUE(capture.messages().empty());
}

struct PlaceholderCase {
  const char* name;
  std::string yaml;
  std::optional<std::string> expected;  // of key "x"
};

class Placeholders : public ::testing::TestWithParam<PlaceholderCase> {};

// The variable ENV_KEY is present in each case and answers for the key env.key, which lets the
// fromEnvironment case resolve a placeholder that no file provides.
TEST_P(Placeholders, Expand) {
  Layers s;
  s.builtIn = GetParam().yaml;
  s.env = {"ENV_KEY=fromenv"};
  EXPECT_EQ(s.load().get("x"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Placeholders,
    ::testing::Values(PlaceholderCase{"value", "x: -Xmx${a.xmx}\na.xmx: 750m", "-Xmx750m"},
                      PlaceholderCase{"defaultUnused", "x: -Xmx${a.xmx:512m}\na.xmx: 1g", "-Xmx1g"},
                      PlaceholderCase{"defaultUsed", "x: -Xmx${a.xmx:512m}", "-Xmx512m"},
                      PlaceholderCase{"emptyValueUsesDefault", "x: ${a:d}\na: ''", "d"},
                      PlaceholderCase{"several", "x: ${a}-${b:2}-${c}\na: 1\nc: 3", "1-2-3"},
                      PlaceholderCase{"chained", "x: ${a}\na: ${b}\nb: deep", "deep"},
                      PlaceholderCase{"nestedDefault", "x: ${a:${b:inner}}", "inner"},
                      PlaceholderCase{"defaultWithColon", "x: '${a:http://h:1}'", "http://h:1"},
                      PlaceholderCase{"fromEnvironment", "x: ${env.key}", "fromenv"},
                      PlaceholderCase{"unterminatedIsText", "x: 'pa${ss'", "pa${ss"},
                      PlaceholderCase{"dollarAloneIsText", "x: 'a$b{c}'", "a$b{c}"},
                      PlaceholderCase{"expandsToEmpty", "x: '${a:}'", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Every failing lookup names the key and where its value came from, and no
// part of any value: each secret-looking text below is a part of a value.
TEST(LayeredConfigTest, LookupProblemsNameKeyAndOriginButNoPartOfAValue) {
  struct Case {
    const char* name;
    std::string builtIn;
    std::map<std::string, std::string> files;
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::string asked;
    // Can differ from the key asked for: asking for y, which refers to pw, reports pw, because the
    // placeholder that cannot be resolved stands in the value of pw.
    std::string key;     // the key the problem is reported under
    std::string origin;  // empty: none named
    // Includes the names inside placeholders, since a wrongly written value could put part of a
    // password there.
    std::vector<std::string> secrets;
  };
  const std::vector<Case> cases{
      {"missingInBuiltIn", "pw: S3cr3t-${pa55}\n", {}, {}, {}, "pw", "pw", "built-in", {"S3cr3t", "pa55"}},
      {"missingInFile", "", {{"a.properties", "pw=hunter2${Tr0ub4dor}x\n"}}, {}, {}, "pw", "pw", "file ",
       {"hunter2", "Tr0ub4dor"}},
      {"missingInEnvironment", "pw: ''\n", {}, {"PW=Qz${c0ffee}cd"}, {}, "pw", "pw", "environment variable PW",
       {"c0ffee", "Qz"}},
      {"missingInNestedDefault", "", {}, {}, {"-Dpw=${x:${Zebra42}}"}, "pw", "pw", "-D", {"Zebra42", "x:"}},
      // Reported where the placeholder is: a key that has a value.
      {"missingBehindAnotherKey", "y: ${pw}\npw: S3cr3t${gone}\n", {}, {}, {}, "y", "pw", "built-in",
       {"S3cr3t", "gone"}},
      {"cycle", "a: ${b}Secr3t\nb: x${a}\n", {}, {}, {}, "a", "a", "built-in", {"Secr3t", "${"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layers s;
    s.builtIn = c.builtIn;
    s.files = c.files;
    s.env = c.env;
    s.args = c.args;
    auto config = s.load();
    // Both ways of reading must fail alike, so that a list lookup does not hide the problem behind
    // an empty list.
    for (bool asList : {false, true}) {
      try {
        // The casts give both branches the type void, as the conditional operator needs here, and
        // mark the results as unused on purpose.
        asList ? (void)config.getList(c.asked) : (void)config.get(c.asked);
        ADD_FAILURE() << "no failure";
      } catch (const ConfigKeyError& e) {
        EXPECT_EQ(e.key(), c.key);
        EXPECT_THAT(e.origin(), ::testing::StartsWith(c.origin));
        EXPECT_THAT(e.what(), ::testing::StartsWith(c.key + ": "));
        EXPECT_THAT(e.what(), HasSubstr("(given by " + c.origin));
        for (const auto& secret : c.secrets) EXPECT_THAT(e.what(), Not(HasSubstr(secret)));
      }
    }
  }
}

TEST(LayeredConfigTest, PlaceholdersThatMultiplyAreBounded) {
  // Each key refers twice to the next: unbounded, 2^25 lookups and a value of
  // 32 MiB; with defaults and no values, as many lookups and an empty value.
  for (bool withValues : {true, false}) {
    SCOPED_TRACE(withValues);
    std::string props;
    // Writes 25 lines, for a to y. The doubled braces are literal ones for fmt, so the first line
    // is a=${b}${b} with values and a=${b:}${b:}x with defaults.
    for (char c = 'a'; c < 'z'; ++c) {
      const char next = static_cast<char>(c + 1);
      props += withValues ? fmt::format("{}=${{{}}}${{{}}}\n", c, next, next)
                          : fmt::format("{}=${{{}:}}${{{}:}}x\n", c, next, next);
    }
    // Ends the chain with a real value. In the other variant z is not given and its empty default
    // ends the chain.
    if (withValues) props += "z=x\n";
    Layers s;
    s.files = {{"a.properties", props}};
    auto c = s.load();
    EXPECT_THROW(c.get("a"), ConfigKeyError);
  }
}

// Loading has to end with an error for both texts, one starting with a comma and one with the
// comma after a document marker. If this breaks, expect a test that does not return and not a
// failed comparison.
TEST(LayeredConfigTest, YamlThatWouldMakeEndlessDocumentsFails) {
  for (const char* text : {",", "---\n,just\ntext\n"}) {
    SCOPED_TRACE(text);
    Layers s;
    s.files = {{"a.yaml", text}};
    EXPECT_THROW(s.load(), ConfigurationError);
  }
}

TEST(LayeredConfigTest, ListsFromPlainCommaKeyElseIndexedKeys) {
  Layers s;
  // Index 01 is not taken as an element, so odd appears nowhere in the result, while the empty
  // element 1 and the gap are passed over.
  s.builtIn = R"(
both: "A,B"
both[0]: A
both[1]: B
indexed[0]: first
indexed[2]: third
indexed[1]: ''
indexed[01]: odd
commas: ",,a,, b ,"
empty: ''
empty[0]: fallback
none: ''
)";
  // None of these lines replaces the plain key both: the properties file sets single elements, and
  // the list in b.yaml holds an element with a comma, so it gives no plain text. The built-in A,B
  // therefore stands. For plain.over the list in b.yaml does give plain text, i0,i1, which beats
  // X,Y from the file earlier by name.
  s.files = {{"a.properties", "both[0]=changed\nboth[5]=added\nplain.over=X,Y\n"},
             {"b.yaml", "plain:\n  over: [i0, i1]\nboth: [\"x,y\"]\n"}};
  auto c = s.load();
  EXPECT_THAT(c.getList("both"), ElementsAre("A", "B"));        // lone indexed element: no effect
  EXPECT_THAT(c.getList("indexed"), ElementsAre("first", "third"));  // gaps and empty elements skipped
  EXPECT_THAT(c.getList("commas"), ElementsAre("a", " b "));    // empty parts dropped, no trimming
  EXPECT_THAT(c.getList("empty"), ElementsAre("fallback"));     // empty plain key is no value
  EXPECT_THAT(c.getList("plain.over"), ElementsAre("i0", "i1"));  // a YAML list in a higher file replaces it
  EXPECT_TRUE(c.getList("none").empty());
  EXPECT_TRUE(c.getList("absent").empty());
  // An argument with the plain key replaces the whole list, and a space inside an element is kept.
  s.args = {"-Dboth=Core services,Web"};
  EXPECT_THAT(s.load().getList("both"), ElementsAre("Core services", "Web"));
}

// A child name runs from the prefix to the next dot or bracket, so users.carol.extra gives carol
// and users.list[0] gives list. An entry with an empty value counts as well, like admin. The
// prefix must match a complete key part: m.usersx.no adds nothing. Names from the YAML and the
// arguments come back as one sorted list.
TEST(LayeredConfigTest, ChildNamesListsTheMapEntries) {
  Layers s;
  s.builtIn = "m:\n  users:\n    admin: ''\n    bob: x\n  roles:\n    admin: admin\n  users.carol.extra: 1\n";
  s.args = {"-Dm.users.dave=y", "-Dm.usersx.no=1", "-Dm.users.list[0]=1"};
  EXPECT_THAT(s.load().childNames("m.users"), ElementsAre("admin", "bob", "carol", "dave", "list"));
}

// Replaces the value of one key and records every lookup it sees.
class RecordingInterceptor final : public ConfigInterceptor {
 public:
  std::vector<std::string> seen;
  // Notes the key before passing the lookup on. Resolving a placeholder calls this method again
  // for the inner key, so the outer key is recorded first; noting it after proceed() would reverse
  // the order.
  std::optional<ConfigValue> getValue(LookupContext& context, const std::string& key) override {
    seen.push_back(key);
    auto v = context.proceed(key);
    if (key == "health" && v) v->value = v->value + "!";
    if (key == "boom") throw std::runtime_error("cannot read the port file");
    if (key == "blank") return ConfigValue{"", "hook"};
    return v;
  }
};

TEST(LayeredConfigTest, InterceptorSeesEveryLookupAfterLayersAndPlaceholders) {
  Layers s;
  // The test keeps its own pointer to the hook, so it can read the recorded keys after the
  // configuration has used it.
  auto hook = std::make_shared<RecordingInterceptor>();
  s.interceptor = hook;
  s.builtIn = "health: h:${port:9600}/x\nport: 1\nboom: 1\nblank: 1\n";
  s.args = {"-Dport=9610"};
  auto c = s.load();
  // The argument replaces the default port, giving h:9610/x, and the hook then appends its mark.
  // It thus works on the expanded text, not on the placeholder.
  EXPECT_EQ(c.get("health"), "h:9610/x!");
  EXPECT_THAT(hook->seen, ElementsAre("health", "port"));
  auto v = c.getValue("health");
  // The hook changed only the value, so the origin still names the layer that supplied it.
  EXPECT_EQ(v->origin, "built-in");
  try {
    c.get("boom");
    FAIL();
  } catch (const ConfigKeyError& e) {
    EXPECT_EQ(e.key(), "boom");
    // An ordinary exception from the hook reaches the caller as a ConfigKeyError that carries the
    // key, the layer of the value and the original message as its reason.
    EXPECT_EQ(e.origin(), "built-in");
    EXPECT_THAT(e.reason(), HasSubstr("cannot read the port file"));
  }
  // An empty value returned by the hook counts as no value, just as an empty one from a layer
  // does.
  EXPECT_EQ(c.get("blank"), std::nullopt);
}

TEST(LayeredConfigTest, EveryBadFileIsReportedTogetherWithoutItsContent) {
  Layers s;
  s.files = {{"a.yaml", "a:\n  b: [unclosed\n"},
             {"b.properties", "password=hunter2\nbad=\\u12G4\n"},
             {"c.yaml", "just a scalar"},
             {"d.yml", "ok: 1\n"},
             {"e.yaml", "x: \"hunter2 \\q\"\n"}};
  try {
    s.load();
    FAIL();
  } catch (const ConfigurationError& e) {
    const std::string m = e.what();
    EXPECT_THAT(m, HasSubstr("a.yaml: line "));
    EXPECT_THAT(m, HasSubstr("b.properties"));
    EXPECT_THAT(m, HasSubstr("c.yaml"));
    EXPECT_THAT(m, HasSubstr("e.yaml"));
    EXPECT_THAT(m, Not(HasSubstr("d.yml")));
    EXPECT_THAT(m, Not(HasSubstr("hunter2")));
    // The parser's message is cut before the character it quotes.
    EXPECT_THAT(m, HasSubstr("unknown escape character"));
    EXPECT_THAT(m, Not(HasSubstr("character: ")));
  }
}

TEST(LayeredConfigTest, UnreadableFileFails) {
  // Permission bits do not keep root from reading, so the file would load and the test would fail
  // for no good reason.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Layers s;
  s.files = {{"a.yaml", "k: 1"}};
  std::filesystem::create_directories(s.confDir());
  s.dir.write("conf/a.yaml", "k: 1");
  chmod((s.dir.path() / "conf/a.yaml").c_str(), 0);
  // With the map empty, load() leaves the locked file alone. Otherwise it would try to write it
  // again before the reader is reached.
  s.files.clear();
  EXPECT_THROW(
      {
        try {
          s.load();
        } catch (const ConfigurationError& e) {
          EXPECT_THAT(e.what(), HasSubstr("a.yaml"));
          // The inner handler checks the message, then passes the exception on so that
          // EXPECT_THROW can check its type.
          throw;
        }
      },
      ConfigurationError);
}

// Broken built-in YAML raises the same exception type as a broken file, so callers need one
// handler for both.
TEST(LayeredConfigTest, MalformedBuiltInFails) {
  Layers s;
  s.builtIn = "a: [";
  EXPECT_THROW(s.load(), ConfigurationError);
}

}  // namespace
}  // namespace quendor::support::config
