#include "app/address_discovery.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include "platform/text/strings.h"

namespace velmora::app {

std::string FirstIPv4Of(const std::string& hostName) {
  if (hostName.empty()) return "0.0.0.0";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0 || !found) return "0.0.0.0";
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

std::string LocalHostName() {
  // One byte more than gethostname may fill, so the text ends in a zero even at 128 characters.
  char name[129] = {};
  if (gethostname(name, 128) != 0) return {};
  return name;
}

std::string KeepAddressCharacters(std::string_view page) {
  std::string kept;
  for (char c : page) {
    if ((c >= '0' && c <= '9') || c == '.') kept += c;
  }
  return text::Trim(kept);
}

}  // namespace velmora::app
