// The machine's addresses as the window shows them: the first IPv4 address its host name
// resolves to (or of its interfaces, where the name resolves to loopback), and the public address
// read from a what-is-my-address page. Both always return a text ("0.0.0.0" and "ERRO" on failure).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// The first IPv4 address of `hostName` in dotted form, or "0.0.0.0".
std::string FirstIPv4Of(const std::string& hostName);
// The IPv4 addresses of the machine's interfaces that are up, loopback ones left out, in
// the system's order.
std::vector<std::string> InterfaceIPv4s();
// The address that sellers reach: `resolved` (the host name's), unless it is a loopback
// address or "0.0.0.0" and an interface has another, then the first of `interfaces`.
std::string SellersAddress(const std::string& resolved, const std::vector<std::string>& interfaces);
// The machine's host name (at most 128 characters), or empty.
std::string LocalHostName();

// Of a page's text only the characters "0" to "9" and ".", in order, trimmed.
std::string KeepAddressCharacters(std::string_view page);

}  // namespace velmora::app
