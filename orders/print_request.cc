// The request to print an order: its "impresso" flag back to "N" (event ImprimirPedido).
#include "orders/dm.h"
#include "platform/error.h"

namespace velmora::orders {

void TDM::DWSEVEventsImprimirPedidoReplyEvent(formats::TDWParams& Params, std::string& Result) {
  throw Error("DWSEVEventsImprimirPedidoReplyEvent is not written yet");
}

}  // namespace velmora::orders
