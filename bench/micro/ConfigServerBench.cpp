// Cost of one configuration request inside the agent, without the HTTP layer:
// the loader tree is built, the property files are read and the document is
// assembled and written as JSON, as the endpoint does on every request.
//
//   build/release/bench/micro/bench_configserver --benchmark_filter=-fixed
//   valgrind --tool=callgrind build/release/bench/micro/bench_configserver
//       --benchmark_filter=^fixed/auth-service/1000/   (one line)

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "config/ApplicationConfig.h"
#include "configserver/ConfigServerRestController.h"
#include "support/log/Log.h"

namespace {

namespace fs = std::filesystem;

// An installation's four property files, of the size they have in practice.
struct Installation {
  Installation() {
    char pattern[] = "/tmp/quendor-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    write("dbusers.cfg",
          "# database\ndbServerType=mysql\nmysql.host=db-host\nmysql.port=3306\nmysql.database=main\n"
          "mysql.login=agent\nmysql.pass=db-secret\npostgres.host=pg\npostgres.port=5432\n"
          "auth-service.login=auth-user\nauth-service.pass=auth-secret\nevents-service.host=events-db\n"
          "notification-service.login=n\nproxy-service.port=3307\n");
    write("security.cfg",
          "# key store\nKeyStore.pkcs12.FilePath=C\\\\:\\\\orbisk\\\\gw.p12\nKeyStore.pkcs12.Password=ks-secret\n"
          "REST.Mutualauth.Enabled=1\nCRL.Enabled=0\nCRL.FilePath=/etc/orbisk/crl.pem\nOther.Key=x\n");
    write("ports.cfg", "RestApi.Gateway.Port=8443\nRestApi.Gateway.UseTls=1\nRestApi.Gateway.Enabled=1\n");
    write("visit-request-service.cfg",
          "visit-request-service.enabled=1\nvisit-request-service.port=8090\nanonymous.auth.enabled=0\n"
          "guest.password=guest-secret\nterminal.password=terminal-secret\n"
          "personal.data.processing.explanation=Die Daten werden \\u00fcbertragen und \\\n"
          "    gespeichert.\nvisit-request.approval.notify-guest=true\n");
    config.properties.db = (dir / "dbusers.cfg").string();
    config.properties.security = (dir / "security.cfg").string();
    config.properties.ports = (dir / "ports.cfg").string();
    config.properties.vr = (dir / "visit-request-service.cfg").string();
  }
  ~Installation() { fs::remove_all(dir); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }

  fs::path dir;
  quendor::config::ApplicationConfig config;
};

void request(benchmark::State& state, const char* service) {
  // The request line is logged at info; the benchmark measures the rest.
  quendor::support::log::getLogger("quendor.configserver.ConfigServerRestController")->set_level(spdlog::level::warn);
  Installation installation;
  const quendor::configserver::ConfigServerRestController controller(installation.config);
  for (auto _ : state) {
    const auto document = controller.getConfigurationProperties(service, "prod");
    auto body = document.toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    benchmark::DoNotOptimize(body);
  }
}

// Each request kind twice: timed (adaptive iterations), and with a fixed
// number of iterations, for instruction counts that do not depend on the
// machine's load. Per request, under callgrind:
//   (Ir of "fixed/auth-service/1000/..." - Ir of "fixed/auth-service/200/...") / 800
void registerBenchmarks() {
  for (const char* service : {"auth-service", "visit-request-service", "events-service", "proxy-service"}) {
    benchmark::RegisterBenchmark(service, request, service);
    for (int iterations : {200, 1000}) {
      const std::string name = std::string("fixed/") + service + "/" + std::to_string(iterations);
      benchmark::RegisterBenchmark(name.c_str(), request, service)->Iterations(iterations);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
