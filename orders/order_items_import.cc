// Order items uploaded by the app: the batch insert, the figures, stock and stock-outs of
// every stored item, then the orders' totals (event PedidosItens).
#include "orders/dm.h"
#include "platform/error.h"

namespace velmora::orders {

void TDM::DWSEVEventsPedidosItensReplyEvent(formats::TDWParams& Params, std::string& Result) {
  throw Error("DWSEVEventsPedidosItensReplyEvent is not written yet");
}

}  // namespace velmora::orders
