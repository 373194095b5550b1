// Sign-in, customer lookup, order number and print request over HTTP against the demo shop.
#include "tests/shop_fixture.h"

namespace velmora::testing {
namespace {

// The fixture itself: the demo shop is there and the events answer.
TEST_F(ShopTest, TheDemoShopIsLoaded) {
  EXPECT_EQ(shop().Value("select nome from cadfunc where codfunc=1"), "Ana Souza");
  EXPECT_EQ(shop().Call("getEstados", {}, "GET").status, 200);
}

}  // namespace
}  // namespace velmora::testing
