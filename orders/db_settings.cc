#include "orders/db_settings.h"

#include <exception>

#include "platform/db/connection.h"

namespace velmora::orders {

DbSettings& DatabaseSettings() {
  static DbSettings settings;
  return settings;
}

db::TConnectionPool& ConnectionPool() {
  static db::TConnectionPool pool;
  return pool;
}

std::vector<std::string> ConnectionParams(const DbSettings& settings) {
  // Built for every data module: one allocation for the list, none for growing it.
  std::vector<std::string> params;
  params.reserve(8);
  params.push_back("Database=" + settings.database);
  params.push_back("User_Name=" + settings.user);
  params.push_back("Password=" + settings.password);
  params.push_back("Server=" + settings.host);
  params.push_back("DriverID=MySQL");
  if (!settings.port.empty()) params.push_back("Port=" + settings.port);
  params.push_back("ConnectTimeout=" + settings.connectTimeout);
  params.push_back("ReadTimeout=" + settings.readTimeout);
  return params;
}

bool DatabaseReachable(const DbSettings& settings, int timeoutSeconds) {
  db::TDBConnection connection;
  connection.Params = ConnectionParams(settings);
  const std::string seconds = std::to_string(timeoutSeconds > 0 ? timeoutSeconds : 1);
  connection.SetParam("ConnectTimeout", seconds);
  connection.SetParam("ReadTimeout", seconds);
  try {
    connection.Open();
  } catch (const std::exception&) {
    return false;  // the reason may name the user; the answer says only "unreachable"
  }
  return true;
}

}  // namespace velmora::orders
