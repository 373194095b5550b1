// CalculaLucro: the commission, cost and profit figures of one order item.
#include "orders/dm.h"
#include "platform/error.h"

namespace velmora::orders {

TCalculoLucro TDM::CalculaLucro(const std::string& CodigoProduto, const std::string& Punitario,
                                const std::string& Qt, const std::string& CodFunc) {
  throw Error("CalculaLucro is not written yet");
}

}  // namespace velmora::orders
