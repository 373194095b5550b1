// The database server that the Connector/C references of the benchmarks connect to: the
// throwaway server of scripts/bench (VELMORA_TEST_DB_PORT, VELMORA_DB_PASSWORD).
#pragma once

#include <cstdlib>
#include <string>

namespace velmora::bench {

struct RawServer {
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string user = "root";
  std::string password;
  std::string database = "beleza";
};

// REQUIRES: VELMORA_TEST_DB_PORT is set.
inline RawServer RawServerFromEnvironment() {
  RawServer s;
  s.port = static_cast<unsigned>(std::atoi(std::getenv("VELMORA_TEST_DB_PORT")));
  const char* password = std::getenv("VELMORA_DB_PASSWORD");
  s.password = password ? password : "5830146qe";
  return s;
}

}  // namespace velmora::bench
