#include "app/service_setup.h"

#include <chrono>

#include "app/log.h"
#include "orders/db_settings.h"
#include "orders/dm.h"
#include "pooler/pooler_commands.h"
#include "pooler/pooler_settings.h"

namespace velmora::app {
namespace {

// Bounds of the limits' settings: beyond them a value is a typing error (a terabyte of
// bodies, a path longer than any header block holds).
constexpr int64_t kMaxBodyMemoryMb = 1024 * 1024;
constexpr int64_t kMaxPathSegmentsBound = 65536;
constexpr int64_t kMaxLoginFailures = 1000000;

}  // namespace

void ConfigureService(pipeline::TRESTServicePooler& service, const Settings& settings,
                      const Report& report) {
  std::vector<std::string> problems;
  pooler::ProcessPoolerSettings() = settings.Pooler(problems);
  // Off, the pooler has no commands: their names then answer as any unknown event does.
  service.SetPoolerCommands(settings.PoolerOn(problems) ? pooler::PoolerCommandSet() : nullptr);

  service.ServerThreadPoolCount = 32;
  std::string webRoot = settings.Value(Setting::kWebRoot);
  if (!webRoot.empty()) service.WebRoot = webRoot;
  pipeline::TAuthOptionBasic* basic = service.AuthenticationOptions.Basic();
  basic->Username = settings.Value(Setting::kHttpUser);
  basic->Password = settings.Value(Setting::kHttpPassword);

  service.HealthPath = settings.Value(Setting::kHealthPath);
  // Read at each check: the window changes the database settings between starts.
  service.HealthCheck = [] {
    return orders::DatabaseReachable(orders::DatabaseSettings(), kHealthCheckSeconds);
  };
  service.OnAccess = nullptr;
  if (Settings::SwitchOn(settings.Value(Setting::kAccessLog))) {
    service.OnAccess = [](const pipeline::AccessRecord& r) { Log(pipeline::AccessLogLine(r)); };
  }
  service.OnLog = [](const std::string& line) { Log(line); };

  service.BodyMemoryLimit = static_cast<size_t>(settings.Number(Setting::kBodyMemoryLimitMb, 1,
                                                                kMaxBodyMemoryMb, problems)) *
                            1024 * 1024;
  service.MaxPathSegments = static_cast<size_t>(
      settings.Number(Setting::kMaxPathSegments, 1, kMaxPathSegmentsBound, problems));
  service.LoginFailureLimit =
      static_cast<int>(settings.Number(Setting::kLoginFailures, 0, kMaxLoginFailures, problems));
  service.LoginFailureWindow =
      std::chrono::seconds(settings.Number(Setting::kLoginFailureWindow, 1, kMaxSeconds, problems));
  service.LoginBlockTime =
      std::chrono::seconds(settings.Number(Setting::kLoginBlockSeconds, 1, kMaxSeconds, problems));

  IniFile ini = settings.ReadIni();
  service.UseSSL = Settings::Switch(settings.Value(Setting::kUseSsl, ini));
  service.CertificateChainFile = settings.Value(Setting::kCertificateChainFile, ini);
  service.PrivateKeyFile = settings.Value(Setting::kPrivateKeyFile, ini);

  for (const std::string& line : problems) report ? report(line) : Log(line);
}

void ServeOrders(pipeline::TRESTServicePooler& service) {
  service.SetServerMethodClass(pipeline::ClassOf<orders::TDM>("TDM"));
}

std::vector<std::string> StartWarnings(const Settings& settings) {
  std::vector<std::string> warnings;
  auto builtIn = [&settings](Setting s) { return settings.Value(s) == InfoOf(s).defaultText; };
  if (builtIn(Setting::kHttpUser) && builtIn(Setting::kHttpPassword)) {
    warnings.push_back(
        "warning: the HTTP login is the app's built-in one, which every copy of the app "
        "carries; set VELMORA_HTTP_USER and VELMORA_HTTP_PASSWORD (and the app's) to one of "
        "your own");
  }
  const std::string user = settings.Value(Setting::kDbUser);
  const std::string poolerUser = settings.PoolerUser();
  std::vector<std::string> ignored;
  const bool poolerOn = settings.PoolerOn(ignored);
  if (user == "root" || (poolerOn && poolerUser == "root")) {
    warnings.push_back(std::string("warning: the ") +
                       (user == "root" ? "service" : "database pooler") +
                       " connects to the database as root, which can read and change every "
                       "database and run the server's administration; create users of its own "
                       "(sql/least_privilege.sql) and set VELMORA_DB_USER and "
                       "VELMORA_POOLER_DB_USER");
  }
  if (poolerOn) {
    std::vector<std::string> scratch;
    const int64_t limit =
        settings.Number(Setting::kPoolerStatementTimeout, 0, kMaxSeconds, scratch);
    warnings.push_back(
        "warning: the database pooler is on: whoever holds the HTTP login can "
        "run any SQL the database user " +
        poolerUser + " may run (" +
        (limit > 0 ? "each statement stopped after " + std::to_string(limit) + " s"
                   : "no time limit") +
        "); set VELMORA_POOLER=off unless trusted clients need it");
  }
  return warnings;
}

}  // namespace velmora::app
