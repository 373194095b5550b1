// Order headers uploaded by the app, one insert per row (event Pedidos).
#include "orders/dm.h"
#include "platform/error.h"

namespace velmora::orders {

void TDM::DWSEVEventsPedidosReplyEvent(formats::TDWParams& Params, std::string& Result) {
  throw Error("DWSEVEventsPedidosReplyEvent is not written yet");
}

}  // namespace velmora::orders
