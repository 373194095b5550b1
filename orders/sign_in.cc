// Seller sign-in: the app versions, the seller's code and enabled flag, the connection log and
// the branch's app settings (event Configuracao).
#include "orders/dm.h"
#include "platform/error.h"

namespace velmora::orders {

void TDM::DWSEVEventsConfiguracaoReplyEvent(formats::TDWParams& Params, std::string& Result) {
  throw Error("DWSEVEventsConfiguracaoReplyEvent is not written yet");
}

}  // namespace velmora::orders
