#include "orders/figure.h"

#include "platform/error.h"

namespace velmora::orders {

Figure Figure::FromLongDouble(long double value) { throw Error("Figure is not written yet"); }

std::string Figure::Text() const { throw Error("Figure is not written yet"); }

}  // namespace velmora::orders
