// TServerMethodDataModule: the base of every data module the service instantiates, one
// instance per request. It carries the caller's description, the welcome message, the
// encoding its handlers render with, the authentication, welcome and update-batch hooks, and
// owns its components in creation order. Used by one request thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/dw_params.h"
#include "formats/enums.h"
#include "pipeline/component.h"
#include "pipeline/connection_defs.h"

// The update-batch hooks hand over the pooler's batch, a type of the layer above this one,
// and the dataset a reflected row went through. They pass both by reference only, so
// declarations suffice and no include points up.
namespace velmora::db {
class DataSet;
}
namespace velmora::pooler {
class TMassiveDatasetBuffer;
}

namespace velmora::pipeline {

struct TRESTClientInfo {
  std::string ip = "0.0.0.0";
  std::string ipVersion;
  std::string UserAgent = "Undefined";
  std::string BaseRequest;
  std::string Request;
  std::string Token;
  int port = 0;
};

using WelcomeMessageHandler =
    std::function<void(const std::string& welcomeMessage, const std::string& accessTag,
                       TConnectionDefs*& connectionDefs, bool& accept, std::string& contentType,
                       std::string& errorMessage)>;
using UserBasicAuthHandler = std::function<void(
    const std::string& welcomeMessage, const std::string& accessTag, const std::string& user,
    const std::string& password, formats::TDWParams& params, int& errorCode,
    std::string& errorMessage, bool& accept)>;
using MassiveHandler = std::function<void(pooler::TMassiveDatasetBuffer& buffer)>;
using MassiveProcessHandler =
    std::function<void(pooler::TMassiveDatasetBuffer& buffer, bool& ignore)>;
using MassiveLineProcessHandler =
    std::function<void(pooler::TMassiveDatasetBuffer& buffer, db::DataSet& dataset)>;

class TServerMethodDataModule : public Component {
 public:
  explicit TServerMethodDataModule(std::string className)
      : Component(className), className_(std::move(className)) {}
  TServerMethodDataModule* AsDataModule() final { return this; }

  const std::string& ClassName() const { return className_; }
  // The components in creation order (server-event lists among them).
  const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }

  bool QueuedRequest = false;
  std::string ClientWelcomeMessage;
  TRESTClientInfo ClientInfo;
  formats::TEncodeSelect Encoding = formats::TEncodeSelect::esUtf8;
  WelcomeMessageHandler OnWelcomeMessage;
  UserBasicAuthHandler OnUserBasicAuth;

  // Update batches and the massive cache call these when assigned (none is, here).
  MassiveHandler OnMassiveBegin;                   // before the first line
  MassiveHandler OnMassiveAfterStartTransaction;   // after each transaction start
  MassiveProcessHandler OnMassiveProcess;          // before each line; `ignore` skips it
  MassiveHandler OnMassiveAfterBeforeCommit;       // before each commit
  MassiveHandler OnMassiveAfterAfterCommit;        // after each commit
  MassiveLineProcessHandler OnMassiveLineProcess;  // after each reflected row
  MassiveHandler OnMassiveEnd;                     // after the last line

 protected:
  // Creates a component owned by this data module.
  template <class T, class... Args>
  T& AddComponent(Args&&... args) {
    auto component = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *component;
    components_.push_back(std::move(component));
    return ref;
  }

 private:
  std::string className_;
  std::vector<std::unique_ptr<Component>> components_;
};

}  // namespace velmora::pipeline
