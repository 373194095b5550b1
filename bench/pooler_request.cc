// Writes the HTTP body of a pooler request the way the pooler's clients write it, for load
// tools that replay one request (bench/soak.sh): an ExecuteCommandJSON of the SQL text given
// as the first argument. The body goes to standard output; its Content-Type header line is
// the first line of standard error.
//   pooler_request 'select ...'
#include <cstdio>
#include <string>

#include "tests/pooler_client.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pooler_request SQL\n");
    return 2;
  }
  using velmora::testing::PoolerRequest;
  const std::string request =
      PoolerRequest("ExecuteCommandJSON").Text("SQL", argv[1]).Flag("Execute", false).Build();
  const size_t headersEnd = request.find("\r\n\r\n");
  const size_t type = request.find("Content-Type: ");
  if (headersEnd == std::string::npos || type == std::string::npos) return 1;
  const size_t typeEnd = request.find("\r\n", type);
  std::fprintf(stderr, "%s\n", request.substr(type + 14, typeEnd - type - 14).c_str());
  const std::string body = request.substr(headersEnd + 4);
  std::fwrite(body.data(), 1, body.size(), stdout);
  return 0;
}
