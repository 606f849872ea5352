/*
 * Checks which service object the factory builds for a type and an operating system, and how the
 * wrappers around it behave. One wrapper asks a checker before it passes certain calls on to the
 * platform service; for the id "orbiskd" on Windows a firewall wrapper goes around that one. The
 * tests swap in a switchable checker, a recording service, a set OS name and a script called
 * cmd.exe, so the Windows branches also run on a Unix host. The OS name and PATH belong to the
 * whole process, so guard objects restore them at the end of a scope.
 */
#include "core/ServiceFactory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/EnableAwareService.h"
#include "core/FirewallProtectedService.h"
#include "core/check/ServiceEnabledChecker.h"
#include "core/platform/generic/GenericProcess.h"
#include "core/platform/linux/SystemdService.h"
#include "core/platform/windows/WindowsService.h"
#include "support/error/Errors.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"
#include "utils/SystemUtils.h"

namespace quendor::core {
namespace {

using config::service::ServiceConfig;
using config::service::ServiceType;
using testing::ElementsAre;

// A checker whose answer the test sets, counting the questions.
class SwitchChecker final : public check::ServiceEnabledChecker {
 public:
  // Counts before answering, so a test can prove both that the checker was asked and that it was
  // not.
  bool check(const Service&) const override {
    ++asked;
    return enabled.load();
  }
  std::atomic<bool> enabled{true};
  // Mutable because check() is const in the interface and still has to count.
  mutable std::atomic<int> asked{0};
};

// A platform service that records what reached it.
class Recorder final : public Service {
 public:
  // Keeps a reference to the caller's vector. The recorder itself is moved into the service under
  // test, so the vector has to live outside and outlast it.
  explicit Recorder(std::vector<std::string>& calls) : calls_(calls) { config_.id = "rec"; }
  const ServiceConfig& getConfig() const override { return config_; }
  std::optional<status::ComponentStatus> getStatus() override {
    calls_.push_back("getStatus");
    // A failed status can't be confused with the empty optional that a disabled service reports.
    return status::ComponentStatus::failed();
  }
  void repair(bool forcibly) override { calls_.push_back(forcibly ? "repair forced" : "repair"); }
  void start() override { calls_.push_back("start"); }
  void stop() override { calls_.push_back("stop"); }
  bool started() override {
    calls_.push_back("started");
    return true;
  }

 private:
  ServiceConfig config_;
  std::vector<std::string>& calls_;
};

// Defaults to a harmless command, so tests that care only about type and id need not name one.
ServiceConfig entry(const std::string& id, ServiceType type, const std::string& command = "/bin/true") {
  ServiceConfig c;
  c.id = id;
  c.type = type;
  c.tags = {"Core services"};
  c.startConfig.command = command;
  return c;
}

// Sets the OS name for one scope. The destructor clears it even when an assertion leaves the test
// early, so later tests see the real system again.
struct OsName {
  explicit OsName(const char* name) { utils::SystemUtils::setOsNameForTesting(std::string(name)); }
  ~OsName() { utils::SystemUtils::clearOsNameForTesting(); }
};

TEST(EnableAwareServiceTest, DisabledServiceIsNeitherStartedNorReportedButStillStopped) {
  test::LogCapture logs;
  std::vector<std::string> calls;
  SwitchChecker checker;
  // Must be set before the calls below, since start, started and getStatus go by the checker's
  // answer.
  checker.enabled = false;
  auto recorder = std::make_unique<Recorder>(calls);
  EnableAwareService service(std::move(recorder), checker);

  service.start();
  EXPECT_THAT(logs.messages("EnableAwareService"), ElementsAre("Cannot start rec: service is disabled"));
  EXPECT_EQ(logs.records().at(0).level, spdlog::level::warn);
  EXPECT_FALSE(service.started());
  EXPECT_EQ(service.getStatus(), std::nullopt);
  EXPECT_TRUE(calls.empty()) << "the delegate must not be asked while disabled";
  // Stop and repair reach the delegate even while the service is disabled, so a service that still
  // runs can be brought down.
  service.stop();
  service.repair(true);
  EXPECT_THAT(calls, ElementsAre("stop", "repair forced"));
}

TEST(EnableAwareServiceTest, EnabledServicePassesEverythingThrough) {
  std::vector<std::string> calls;
  SwitchChecker checker;
  EnableAwareService service(std::make_unique<Recorder>(calls), checker);
  service.start();
  EXPECT_TRUE(service.started());
  EXPECT_EQ(service.getStatus(), status::ComponentStatus::failed());
  service.repair(false);
  EXPECT_THAT(calls, ElementsAre("start", "started", "getStatus", "repair"));
  // start, started and getStatus have asked by now; the count is taken here so that only stop and
  // repair fall between the two readings.
  int before = checker.asked;
  service.stop();
  service.repair(false);
  EXPECT_EQ(checker.asked, before) << "stop and repair never ask the checker";
}

TEST(ServiceFactoryTest, DummyTypeIsRefused) {
  SwitchChecker checker;
  ServiceFactory factory(checker);
  // A plain try block is used because the exact text is checked too. FAIL() catches the case where
  // create() returns normally.
  try {
    factory.create(entry("x", ServiceType::DUMMY));
    FAIL() << "no failure";
  } catch (const support::ConfigurationError& e) {
    EXPECT_STREQ(e.what(), "Unsupported service type: DUMMY");
  }
}

TEST(ServiceFactoryTest, PlatformServiceByTypeAndOs) {
  struct Case {
    const char* os;
    const char* id;
    ServiceType type;
    bool wrappedInFirewall;
    const char* platform;  // "generic", "systemd", "windows"
  };
  // On Windows the firewall wrapper depends on the id alone and not on the type, and the id is
  // compared with case: "Orbiskd" gets none. The type PROCESS gives the generic process on both
  // systems, while SERVICE follows the OS.
  const Case cases[] = {
      {"Linux", "orbiskd", ServiceType::PROCESS, false, "generic"},
      {"Linux", "a", ServiceType::SERVICE, false, "systemd"},
      {"Windows 10", "a", ServiceType::SERVICE, false, "windows"},
      {"Windows 10", "a", ServiceType::PROCESS, false, "generic"},
      {"Windows 10", "orbiskd", ServiceType::PROCESS, true, "generic"},
      {"Windows 10", "orbiskd", ServiceType::SERVICE, true, "windows"},
      {"Windows 10", "Orbiskd", ServiceType::PROCESS, false, "generic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.os << " " << c.id << " " << config::service::name(c.type));
    OsName os(c.os);
    SwitchChecker checker;
    ServiceFactory factory(checker);
    auto service = factory.create(entry(c.id, c.type));
    const EnableAwareService* enableAware = nullptr;
    if (c.wrappedInFirewall) {
      // The firewall wrapper must be the outermost layer with the enable check inside it. That
      // order is why the rules run even for a start that is then refused.
      auto* fw = dynamic_cast<FirewallProtectedService*>(service.get());
      ASSERT_NE(fw, nullptr);
      enableAware = dynamic_cast<const EnableAwareService*>(&fw->delegate());
    } else {
      enableAware = dynamic_cast<const EnableAwareService*>(service.get());
    }
    ASSERT_NE(enableAware, nullptr);
    const Service& platform = enableAware->delegate();
    // A dynamic_cast on a pointer yields null when the type does not match, so the chain ends at
    // the first class that fits.
    std::string kind = dynamic_cast<const platform::generic::GenericProcess*>(&platform)    ? "generic"
                       : dynamic_cast<const platform::linux::SystemdService*>(&platform)   ? "systemd"
                       : dynamic_cast<const platform::windows::WindowsService*>(&platform) ? "windows"
                                                                                           : "other";
    EXPECT_EQ(kind, c.platform);
  }
}

// A stand-in "cmd.exe" on PATH that records each argument vector.
class FakeCmd {
 public:
  FakeCmd() {
    record_ = dir_.path() / "calls.txt";
    // The script writes each argument followed by "|" and then ends the line, so one call with /C
    // and a command becomes "/C|command|". It exits with 1, and the test below still expects three
    // lines, which shows that a failing command does not hold up the next.
    auto script = dir_.write("cmd.exe", "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> '" + record_.string() +
                                            "'; done\necho >> '" + record_.string() + "'\nexit 1\n");
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    // Copied into a string, because the pointer from getenv may no longer be valid after the
    // setenv below.
    oldPath_ = path ? path : "";
    // The directory goes in front, so this cmd.exe is found before one elsewhere on PATH.
    setenv("PATH", (dir_.path().string() + ":" + oldPath_).c_str(), 1);
  }
  // PATH is put back before dir_ is destroyed, as members go only after the destructor body.
  ~FakeCmd() { setenv("PATH", oldPath_.c_str(), 1); }
  // Returns one string per call. If the script never ran, the file does not exist and the list is
  // empty.
  std::vector<std::string> calls() const {
    std::ifstream in(record_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  test::TempDir dir_;
  std::filesystem::path record_;
  std::string oldPath_;
};

TEST(ServiceFactoryTest, OrbiskdOnWindowsRunsTheFirewallRulesBeforeEveryStartButNotOnRepair) {
  // Has to stand before create(), which picks the wrappers by OS name.
  OsName os("Windows 10");
  FakeCmd cmd;
  SwitchChecker checker;
  checker.enabled = false;  // the rules run also when the start is then refused
  ServiceFactory factory(checker);
  auto service = factory.create(entry("orbiskd", ServiceType::PROCESS, "sub/../bin/./orbiskd.exe"));
  service->start();
  // The rule must hold an absolute, normalised path: "sub/.." and "." drop out of
  // sub/../bin/./orbiskd.exe, which leaves bin/orbiskd.exe under the current directory.
  const std::string exe = (std::filesystem::current_path() / "bin" / "orbiskd.exe").string();
  EXPECT_THAT(cmd.calls(),
              ElementsAre("/C|netsh advfirewall firewall add rule name=\"Orbisk server module\" dir=in action=allow "
                          "program=\"" + exe + "\" enable=yes profile=any|",
                          "/C|netsh advfirewall firewall delete rule name=\"Access control system controllers\"|",
                          "/C|netsh advfirewall firewall add rule name=\"Access control system controllers\" dir=in "
                          "action=allow protocol=UDP localport=3303,3305,3306,3307|"));
  service->repair(true);
  // The script appends to its file, so a count still at three means that repair added nothing.
  EXPECT_EQ(cmd.calls().size(), 3u) << "a repair runs no firewall command";
  service->stop();
}

}  // namespace
}  // namespace quendor::core
