/*
 * Reads, compares and prints database server addresses, and holds the process-wide settings.
 * Parsing keeps an omitted host or port as empty or 0, and the defaults come in only when servers
 * are compared or printed. One malformed entry raises and ends the parsing of its whole list.
 */
#include "pooler/pooler_settings.h"

#include "platform/error.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::pooler {
namespace {

constexpr int kDefaultPort = 3306;

std::string EffectiveHost(const std::string& host) {
  return host.empty() ? "localhost" : text::LowerAscii(host);
}

int EffectivePort(int port) { return port > 0 ? port : kDefaultPort; }

}  // namespace

bool DatabaseServer::SameAs(const DatabaseServer& other) const {
  return EffectiveHost(host) == EffectiveHost(other.host) &&
         EffectivePort(port) == EffectivePort(other.port);
}

std::string DatabaseServer::ToString() const {
  std::string h = host.empty() ? "localhost" : host;
  // A colon inside the host means IPv6, and the brackets keep it apart from the port: "::1" with
  // port 0 prints as "[::1]:3306".
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + std::to_string(EffectivePort(port));
}

DatabaseServer ParseDatabaseServer(std::string_view entry) {
  entry = text::TrimView(entry);
  DatabaseServer server;
  std::string_view port;
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos)
      throw Error("Invalid database server: " + std::string(entry));
    // For "[::1]:3307" `close` is 4, so the three characters from index 1 give "::1" and the rest
    // is ":3307".
    server.host = std::string(entry.substr(1, close - 1));
    std::string_view rest = entry.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') port = rest.substr(1);
  } else if (size_t colon = entry.find(':'); colon != std::string_view::npos &&
                                             entry.find(':', colon + 1) == std::string_view::npos) {
    // Exactly one colon separates host and port; "db1:" leaves the port text empty and so the port
    // at 0.
    server.host = std::string(entry.substr(0, colon));
    port = entry.substr(colon + 1);
  } else {
    server.host = std::string(entry);  // a bare IPv6 address has no port
  }
  if (!port.empty()) {
    int32_t p = 0;
    // A written 0 is refused, although 0 in the struct stands for the default.
    if (!text::TryStrToInt32(port, p) || p < 1 || p > 65535) {
      throw Error("Invalid database server port: " + std::string(entry));
    }
    server.port = p;
  }
  return server;
}

std::vector<DatabaseServer> ParseDatabaseServers(std::string_view list) {
  std::vector<DatabaseServer> servers;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(", ;", start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = text::TrimView(list.substr(start, end - start));
    if (!entry.empty()) servers.push_back(ParseDatabaseServer(entry));
    // Stepping past the separator also ends the loop: after the last entry `start` is size + 1.
    start = end + 1;
  }
  return servers;
}

PoolerSettings& ProcessPoolerSettings() {
  // Created on the first call; later calls return the same object.
  static PoolerSettings settings;
  return settings;
}

}  // namespace velmora::pooler
