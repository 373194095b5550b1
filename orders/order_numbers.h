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

// The trimmed text of a whole number (an optional sign, then digits). Raises
// Error(what + " is not a whole number: \"" + sent + "\"") for anything else.
std::string WholeNumber(std::string_view sent, std::string_view what);

// The canonical digits of a whole number: the blanks around it, a "+" and leading zeros
// dropped ("+01" and " 1 " give "1", "-0" gives "0"), so that one order has one text.
// Nothing for a text that is no whole number.
std::optional<std::string> CanonicalNumber(std::string_view sent);

// The parameters of an "in" list, "(:o0,:o1,...)" for `count` values named `prefix` and
// their position; each compared as a number (CAST(... AS DECIMAL(65,0))) when `asNumbers`,
// otherwise as text. BindList binds the values in order.
std::string InList(std::string_view prefix, size_t count, bool asNumbers);
void BindList(db::TDBQuery& query, std::string_view prefix, const std::vector<std::string>& values);

// Sets the query's statement to `head`, the numbers' list compared as numbers (as the numbers
// written into the statement would be), then `tail`, and binds the numbers.
// REQUIRES: `orders` not empty, each a WholeNumber.
void SetOrderList(db::TDBQuery& query, std::string_view head,
                  const std::vector<std::string>& orders, std::string_view tail = "");

}  // namespace velmora::orders
