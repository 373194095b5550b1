#include "app/configuration.h"

#include <exception>

#include "platform/error.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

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
  if (!text::TryStrToInt32(fields.edtPorta, port)) {
    fields.edtPorta = "8082";
  } else if (!settings_.FromEnvironment(Setting::kPort) && (port < 1 || port > 65535)) {
    // The service would serve elsewhere than the field says (a free port for 0, 8082 for
    // 70000); the operator types a port again.
    throw Error(std::string("A porta ") + text::Trim(fields.edtPorta) +
                " não é válida: use um número de 1 a 65535.");
  }
  {
    // A field that the environment sets shows the variable's value; the file keeps the
    // operator's own.
    IniFile ini = settings_.ReadIni();
    bool changed = false;
    for (auto [setting, value] : {std::pair{Setting::kDbHost, &fields.edtBanco},
                                  std::pair{Setting::kPort, &fields.edtPorta},
                                  std::pair{Setting::kDbName, &fields.edtNomeBanco}}) {
      if (settings_.FromEnvironment(setting)) continue;
      ini.WriteString(kSection, InfoOf(setting).iniKey, *value);
      changed = true;
    }
    if (changed) ini.UpdateFile();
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
