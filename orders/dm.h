// TDM: the data module of the order service. The service creates one instance per
// request (and the window keeps one of its own); each instance owns its server-event list
// DWSEV with the 31 events the sales app calls.
#pragma once

#include "pipeline/data_module.h"
#include "pipeline/server_events.h"

namespace velmora::orders {

class TDM : public pipeline::TServerMethodDataModule {
 public:
  TDM();

  pipeline::TDWServerEvents& DWSEV;
};

}  // namespace velmora::orders
