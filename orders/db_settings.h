// Where the order service's database is. Every data module connects with these settings:
// the host, port and database name the operator configured, user root and the shop's
// password (with its fallback). Shared state: written once at start-up (from the
// environment, later from the configuration file) before the service starts, then only
// read. The passwords are never logged or shown.
#pragma once

#include <string>

namespace velmora::orders {

struct DbSettings {
  std::string host = "localhost";
  std::string port;  // empty: the client's default (3306)
  std::string database = "beleza";
  std::string user = "root";
  std::string password = "5830146qe";
  std::string fallbackPassword = "5830146";
};

// The process's settings; the first call reads VELMORA_DB_HOST, VELMORA_DB_PORT,
// VELMORA_DB_NAME, VELMORA_DB_PASSWORD and VELMORA_DB_PASSWORD_FALLBACK.
DbSettings& DatabaseSettings();

}  // namespace velmora::orders
