#include "orders/order_numbers.h"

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

void SetOrderList(db::TDBQuery& query, std::string_view head,
                  const std::vector<std::string>& orders) {
  std::string sql(head);
  sql += "(";
  for (size_t i = 0; i < orders.size(); ++i) {
    sql += (i ? ",CAST(:o" : "CAST(:o") + std::to_string(i) + " AS DECIMAL(65,0))";
  }
  query.SetSQL(sql + ")");
  for (size_t i = 0; i < orders.size(); ++i) {
    query.ParamByName("o" + std::to_string(i)).Value = Variant(orders[i]);
  }
}

}  // namespace velmora::orders
