// The pooler's settings of this process: the access tag every data module's pooler asks
// for, and the database servers that a request's connection definitions may point the
// driver at. Shared state: written once at start-up, before the service starts, then only
// read by the data modules the service creates.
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

struct PoolerSettings {
  std::string accessTag;                       // empty: the pooler asks for no tag
  std::vector<DatabaseServer> allowedServers;  // empty: the shop database server alone
};

PoolerSettings& ProcessPoolerSettings();

}  // namespace velmora::pooler
