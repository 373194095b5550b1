// Order numbers that come from the app (an item upload's PED_COD_CENTRAL, a print request's
// NumPed). They decide which orders a statement touches, so only whole numbers pass, and
// they reach statements as bound parameters only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/query.h"

namespace velmora::orders {

// The canonical digits of a whole number: the blanks around it, a "+" and leading zeros
// dropped ("+01" and " 1 " give "1", "-0" gives "0"), so that one order has one text.
// Nothing for a text that is no whole number.
std::optional<std::string> CanonicalNumber(std::string_view sent);

// The parameters of an "in" list, "(:o0,:o1,...)" for `count` values named `prefix` and
// their position; each compared as a number (CAST(... AS DECIMAL(65,0))) when `asNumbers`,
// otherwise as text. BindList binds the values (texts or integers) in order.
std::string InList(std::string_view prefix, size_t count, bool asNumbers);
template <typename T>
void BindList(db::TDBQuery& query, std::string_view prefix, const std::vector<T>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    query.ParamByName(std::string(prefix) + std::to_string(i)).Value = Variant(values[i]);
  }
}

// Sets the query's statement to `head` followed by the numbers' list compared as numbers (as
// the numbers written into the statement would be), and binds the numbers.
// REQUIRES: `orders` not empty, each a CanonicalNumber.
void SetOrderList(db::TDBQuery& query, std::string_view head,
                  const std::vector<std::string>& orders);

}  // namespace velmora::orders
