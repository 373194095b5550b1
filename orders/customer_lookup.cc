// The shop's code of a customer found by tax number (event NovoCliente).
#include "orders/dm.h"
#include "platform/error.h"

namespace velmora::orders {

void TDM::DWSEVEventsNovoClienteReplyEvent(formats::TDWParams& Params, std::string& Result) {
  throw Error("DWSEVEventsNovoClienteReplyEvent is not written yet");
}

}  // namespace velmora::orders
