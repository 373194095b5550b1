/*
 * Reduces a number sent as text to one spelling, and builds statement lists whose parameter names,
 * prefix plus position from 0, match those BindList fills.
 */
#include "orders/order_numbers.h"

#include <algorithm>

#include "platform/text/strings.h"

namespace velmora::orders {

std::optional<std::string> CanonicalNumber(std::string_view sent) {
  std::string_view t = text::TrimView(sent);
  const bool negative = !t.empty() && t.front() == '-';
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return {};
  // For "000" the search finds nothing, so the minimum drops 2 characters and keeps the last "0".
  t.remove_prefix(std::min(t.find_first_not_of('0'), t.size() - 1));
  return (negative && t != "0" ? "-" : "") + std::string(t);
}

// A count of 0 gives "()", which MySQL rejects.
std::string InList(std::string_view prefix, size_t count, bool asNumbers) {
  std::string list = "(";
  for (size_t i = 0; i < count; ++i) {
    if (i) list += ',';
    std::string name = ":" + std::string(prefix) + std::to_string(i);
    list += asNumbers ? "CAST(" + name + " AS DECIMAL(65,0))" : name;
  }
  return list + ")";
}

void SetOrderList(db::TDBQuery& query, std::string_view head,
                  const std::vector<std::string>& orders) {
  // The statement comes first: BindList looks up its parameters by name.
  query.SetSQL(std::string(head) + InList("o", orders.size(), true));
  BindList(query, "o", orders);
}

}  // namespace velmora::orders
