#include "orders/order_numbers.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::orders {

std::string WholeNumber(std::string_view sent, std::string_view what) {
  std::string_view t = text::TrimView(sent);
  const size_t sign = !t.empty() && (t.front() == '-' || t.front() == '+') ? 1 : 0;
  if (t.size() == sign || t.find_first_not_of("0123456789", sign) != std::string_view::npos) {
    throw Error(std::string(what) + " is not a whole number: \"" + std::string(sent) + "\"");
  }
  return std::string(t);
}

std::optional<std::string> CanonicalNumber(std::string_view sent) {
  std::string_view t = text::TrimView(sent);
  const bool negative = !t.empty() && t.front() == '-';
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return {};
  t.remove_prefix(std::min(t.find_first_not_of('0'), t.size() - 1));
  return (negative && t != "0" ? "-" : "") + std::string(t);
}

std::string InList(std::string_view prefix, size_t count, bool asNumbers) {
  std::string list = "(";
  for (size_t i = 0; i < count; ++i) {
    if (i) list += ',';
    std::string name = ":" + std::string(prefix) + std::to_string(i);
    list += asNumbers ? "CAST(" + name + " AS DECIMAL(65,0))" : name;
  }
  return list + ")";
}

void BindList(db::TDBQuery& query, std::string_view prefix,
              const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    query.ParamByName(std::string(prefix) + std::to_string(i)).Value = Variant(values[i]);
  }
}

void SetOrderList(db::TDBQuery& query, std::string_view head,
                  const std::vector<std::string>& orders, std::string_view tail) {
  query.SetSQL(std::string(head) + InList("o", orders.size(), true) + std::string(tail));
  BindList(query, "o", orders);
}

}  // namespace velmora::orders
