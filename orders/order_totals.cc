// The totals of orders recomputed from their items, the last phase of an item upload.
#include "orders/dm.h"
#include "platform/error.h"

namespace velmora::orders {

void TDM::RecalculaTotais(const std::string& orders) {
  throw Error("RecalculaTotais is not written yet");
}

}  // namespace velmora::orders
