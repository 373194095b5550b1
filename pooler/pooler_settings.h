// The pooler's settings of this process: the access tag every data module's pooler asks
// for, the database servers that a request's connection definitions may point the driver
// at, the database login of the pooler's commands and the time one of their statements may
// run. Shared state: written once at start-up, before the service starts, then only read by
// the data modules the service creates. The password is never logged or shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::pooler {

// A database server as "host" or "host:port" names it ("[v6 address]:port" for IPv6).
struct DatabaseServer {
  std::string host;  // letter case ignored; empty stands for "localhost"
  int port = 0;      // 0 or below: the client's default, 3306

  // The same server, the host compared without letter case and the defaults filled in.
  // Names are not resolved: "localhost" and "127.0.0.1" are two servers.
  bool SameAs(const DatabaseServer& other) const;
  std::string ToString() const;
};

// Parses one "host[:port]" entry; raises Error for a port that is no number.
DatabaseServer ParseDatabaseServer(std::string_view entry);
// Entries separated by commas, blanks or semicolons; empty entries are skipped.
std::vector<DatabaseServer> ParseDatabaseServers(std::string_view list);

// The default of PoolerSettings::statementTimeout, in seconds.
inline constexpr int kDefaultStatementTimeout = 60;

struct PoolerSettings {
  std::string accessTag;                       // empty: the pooler asks for no tag
  std::vector<DatabaseServer> allowedServers;  // empty: the shop database server alone
  // The database login of the pooler's commands; an empty user: the data module's own login
  // (the service's), so that the app's events and the pooler share a user unless told apart.
  std::string user;
  std::string password;
  // Seconds a pooler statement may run before the database stops it; 0: no limit. A client
  // that holds the login could otherwise hold a database thread and its locks for as long as
  // it likes.
  int statementTimeout = kDefaultStatementTimeout;
};

PoolerSettings& ProcessPoolerSettings();

}  // namespace velmora::pooler
