// The method dispatch: what a request's method name means. Pooler commands are tested
// first (through the PoolerCommands the service is given), then the data module's server
// events; "GETEVENTS" lists the events.
#pragma once

#include <string>

#include "pipeline/data_module.h"
#include "pipeline/request_state.h"

namespace velmora::pipeline {

struct ServiceContext {
  TServerMethodDataModule& dataModule;
  RequestState& state;
  bool forceWelcomeAccess = false;
};

// The database pooler's commands, as the method dispatch sees them.
class PoolerCommands {
 public:
  virtual ~PoolerCommands() = default;
  // Runs the command named `upperName` (the method name in upper case) and sets
  // `handled`; returns false when no command has that name.
  virtual bool Run(const std::string& upperName, ServiceContext& context, bool& handled) const = 0;
  // Whether `upperName` may name a command, asked without running one; true when unsure.
  // The HTTP server keeps requests that may wait on the database in a lane of their own,
  // so a false here must be certain.
  virtual bool MayName(const std::string& upperName) const {
    (void)upperName;
    return true;
  }
};

// Returns whether the request was handled. REQUIRES: context.state.params exists.
bool ServiceMethods(ServiceContext& context, const PoolerCommands* pooler);

}  // namespace velmora::pipeline
