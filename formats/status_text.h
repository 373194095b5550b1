// The status text of routing failures and pooler errors: {"STATUS":"..","MENSSAGE":".."}.
// The key is spelled MENSSAGE on the wire and neither part is escaped.
#pragma once

#include <string>
#include <string_view>

namespace velmora::formats {

inline std::string GetPairJSON(std::string_view status, std::string_view message) {
  std::string out = "{\"STATUS\":\"";
  out.append(status).append("\",\"MENSSAGE\":\"").append(message).append("\"}");
  return out;
}

inline std::string GetPairJSON(int status, std::string_view message) {
  return GetPairJSON(std::to_string(status), message);
}

}  // namespace velmora::formats
