// The number the shop gave an order the app uploaded today (event GetNumPed).
#include "orders/dm.h"
#include "platform/error.h"

namespace velmora::orders {

void TDM::DWSEVEventsGetNumPedReplyEvent(formats::TDWParams& Params, std::string& Result) {
  throw Error("DWSEVEventsGetNumPedReplyEvent is not written yet");
}

}  // namespace velmora::orders
