// Where the order service's database is. Every data module connects with these settings:
// the host, port and database name the operator configured, the service's database user
// (root unless configured) and its password (with its fallback). The pooler's commands may
// log in as a user of their own (pooler/pooler_settings.h). Shared state: the program fills
// it in from its settings before the service starts and again only while the service is
// stopped; the data modules only read it. The passwords are never logged or shown.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/db/connection_pool.h"

namespace velmora::orders {

struct DbSettings {
  std::string host = "localhost";
  std::string port;  // empty: the client's default (3306)
  std::string database = "beleza";
  std::string user = "root";
  std::string password = "5830146qe";
  std::string fallbackPassword = "5830146";
  // Seconds; a database that is down or hung fails a request after them.
  std::string connectTimeout = "10";
  std::string readTimeout = "300";
  // How many open links the request data modules keep for the next requests; 0: every
  // data module logs in anew.
  size_t poolSize = 32;  // one link per worker thread of the service
};

// The process's settings; the defaults above until the program sets them.
DbSettings& DatabaseSettings();

// The links the data modules share; each data module sets its capacity to poolSize.
db::TConnectionPool& ConnectionPool();
// The connection parameters ("name=value" lines) that reach the database of `settings`.
std::vector<std::string> ConnectionParams(const DbSettings& settings);

// Whether a connection to the database of `settings` opens within `timeoutSeconds` (at
// least 1) for the connect, the server's greeting and the login alike; it is closed again
// at once.
bool DatabaseReachable(const DbSettings& settings, int timeoutSeconds);

}  // namespace velmora::orders
