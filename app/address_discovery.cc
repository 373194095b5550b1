#include "app/address_discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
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

std::vector<std::string> InterfaceIPv4s() {
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    found.push_back(text);
  }
  freeifaddrs(list);
  return found;
}

std::string SellersAddress(const std::string& resolved,
                           const std::vector<std::string>& interfaces) {
  const bool useless = resolved == "0.0.0.0" || resolved.starts_with("127.");
  // With no interface to offer, even a loopback address is returned as it came.
  return useless && !interfaces.empty() ? interfaces.front() : resolved;
}

std::string LocalHostName() {
  // Zero-filled and one byte longer than the length passed, so a name cut at 128 characters still
  // ends in a null.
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
