// Order headers and items uploaded over HTTP against the demo shop: figures, stock,
// stock-outs and order totals.
#include "tests/shop_fixture.h"
#include "tests/upload_writer.h"

namespace velmora::testing {
namespace {}  // namespace
}  // namespace velmora::testing
