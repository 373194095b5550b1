#include "app/configuration.h"

#include <exception>

#include "platform/text/number_format.h"

namespace velmora::app {

WindowConfiguration::WindowConfiguration(const Settings& settings,
                                         pipeline::TRESTServicePooler& service,
                                         db::TDBConnection& dbConn)
    : settings_(settings), service_(service), dbConn_(dbConn) {}

std::string WindowConfiguration::DatabasePort() const {
  std::string port = settings_.Value(Setting::kDbPort);
  return port.empty() ? "3306" : port;
}

bool WindowConfiguration::LerConfiguracoes(ConfigFields& fields) {
  {
    IniFile ini = settings_.ReadIni();
    fields.edtBanco = settings_.Value(Setting::kDbHost, ini);
    fields.edtPorta = settings_.Value(Setting::kPort, ini);
    fields.edtNomeBanco = settings_.Value(Setting::kDbName, ini);
  }
  service_.SetActive(false);
  dbConn_.Close();
  auto rebuild = [&](const std::string& password) {
    dbConn_.Params.clear();
    dbConn_.DriverName = "MySQL";
    dbConn_.Params = {"Server=" + fields.edtBanco, "Database=" + fields.edtNomeBanco,
                      "User_name=" + settings_.Value(Setting::kDbUser), "Password=" + password,
                      "Port=" + DatabasePort()};
  };
  rebuild(settings_.Value(Setting::kDbPassword));
  try {
    dbConn_.Open();
  } catch (const std::exception&) {
    // Any failure, a refused password or a server that does not answer, gets the
    // second attempt.
    dbConn_.Close();
    rebuild(settings_.Value(Setting::kDbPasswordFallback));
  }
  bool connected = true;
  try {
    dbConn_.Open();
  } catch (const std::exception&) {
    connected = false;
  }
  // The service is stopped: the only time its port and the data modules' settings change.
  service_.ServicePort = Settings::ServicePort(fields.edtPorta);
  orders::DatabaseSettings() = settings_.Database(fields.edtBanco, fields.edtNomeBanco);
  return connected;
}

void WindowConfiguration::GravarConfiguracoes(ConfigFields& fields) {
  int32_t port = 0;
  if (!text::TryStrToInt32(fields.edtPorta, port)) fields.edtPorta = "8082";
  {
    IniFile ini = settings_.ReadIni();
    ini.WriteString(kSection, InfoOf(Setting::kDbHost).iniKey, fields.edtBanco);
    ini.WriteString(kSection, InfoOf(Setting::kPort).iniKey, fields.edtPorta);
    ini.WriteString(kSection, InfoOf(Setting::kDbName).iniKey, fields.edtNomeBanco);
    ini.UpdateFile();
  }
  service_.SetActive(false);
  dbConn_.Close();
  dbConn_.Params.clear();
  dbConn_.SetParam("DriverID", "MySQL");
  dbConn_.SetParam("Server", fields.edtBanco);
  dbConn_.SetParam("Database", fields.edtNomeBanco);
  dbConn_.SetParam("User_name", settings_.Value(Setting::kDbUser));
  dbConn_.SetParam("Password", settings_.Value(Setting::kDbPassword));
  // Without a port line the client's default port applies; a configured database port
  // stands in for that default.
  std::string dbPort = settings_.Value(Setting::kDbPort);
  if (!dbPort.empty()) dbConn_.SetParam("Port", dbPort);
  dbConn_.Open();
}

}  // namespace velmora::app
