// Order numbers that come from the app (an item upload's PED_COD_CENTRAL, a print request's
// NumPed). They decide which orders a statement touches, so only whole numbers pass, and
// they reach statements as bound parameters only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/query.h"

namespace velmora::orders {

// The trimmed text of a whole number (an optional sign, then digits). Raises
// Error(what + " is not a whole number: \"" + sent + "\"") for anything else.
std::string WholeNumber(std::string_view sent, std::string_view what);

// Sets the query's statement to `head` followed by "(", one parameter per order number
// (compared as a number, as the numbers written into the statement would be), and ")",
// and binds the numbers. REQUIRES: `orders` not empty, each a WholeNumber.
void SetOrderList(db::TDBQuery& query, std::string_view head,
                  const std::vector<std::string>& orders);

}  // namespace velmora::orders
