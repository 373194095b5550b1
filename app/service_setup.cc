#include "app/service_setup.h"

#include "app/log.h"
#include "orders/db_settings.h"
#include "orders/dm.h"
#include "pooler/pooler_commands.h"
#include "pooler/pooler_settings.h"

namespace velmora::app {

void ConfigureService(pipeline::TRESTServicePooler& service, const Settings& settings) {
  pooler::PoolerSettings& pooler = pooler::ProcessPoolerSettings();
  pooler.accessTag = settings.Value(Setting::kPoolerAccessTag);
  pooler.allowedServers = pooler::ParseDatabaseServers(settings.Value(Setting::kPoolerDbServers));

  service.ServerThreadPoolCount = 32;
  std::string webRoot = settings.Value(Setting::kWebRoot);
  if (!webRoot.empty()) service.WebRoot = webRoot;
  service.SetPoolerCommands(pooler::PoolerCommandSet());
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
  IniFile ini = settings.ReadIni();
  service.UseSSL = Settings::Switch(settings.Value(Setting::kUseSsl, ini));
  service.CertificateChainFile = settings.Value(Setting::kCertificateChainFile, ini);
  service.PrivateKeyFile = settings.Value(Setting::kPrivateKeyFile, ini);
}

void ServeOrders(pipeline::TRESTServicePooler& service) {
  service.SetServerMethodClass(pipeline::ClassOf<orders::TDM>("TDM"));
}

}  // namespace velmora::app
