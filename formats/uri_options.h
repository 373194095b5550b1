// The four URL parts of a request as routing fills them: base server, data route, server
// event and event name. Setters store lower case; the last two drop one leading "/".
#pragma once

#include <string>
#include <string_view>

#include "platform/text/strings.h"

namespace velmora::formats {

class TRESTUriOptions {
 public:
  const std::string& BaseServer() const { return baseServer_; }
  const std::string& DataUrl() const { return dataUrl_; }
  const std::string& ServerEvent() const { return serverEvent_; }
  const std::string& EventName() const { return eventName_; }

  void SetBaseServer(std::string_view v) { baseServer_ = text::LowerAscii(v); }
  void SetDataUrl(std::string_view v) { dataUrl_ = text::LowerAscii(v); }
  void SetServerEvent(std::string_view v) { serverEvent_ = text::LowerAscii(DropSlash(v)); }
  void SetEventName(std::string_view v) { eventName_ = text::LowerAscii(DropSlash(v)); }

 private:
  static std::string_view DropSlash(std::string_view v) {
    return !v.empty() && v.front() == '/' ? v.substr(1) : v;
  }

  std::string baseServer_, dataUrl_, serverEvent_, eventName_;
};

}  // namespace velmora::formats
