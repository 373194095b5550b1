// The request to print an order: its "impresso" flag back to "N" (event ImprimirPedido).
#include <charconv>

#include "orders/dm.h"
#include "orders/order_numbers.h"
#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::orders {
namespace {

// The order number as the value to bind: a 64-bit integer, or the digits as text when they
// exceed that range (they then match no order, as the number itself would).
Variant OrderNumber(const std::string& sent) {
  const std::string whole = WholeNumber(sent, "NumPed");
  std::string_view number = whole;
  if (number.front() == '+') number.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc() && end == number.data() + number.size()) return Variant(value);
  return Variant(std::string(number));
}

}  // namespace

void TDM::DWSEVEventsImprimirPedidoReplyEvent(formats::TDWParams& Params, std::string& Result) {
  const std::string sent = Params.ParamByName("NumPed").AsString();
  if (sent.empty()) return;
  const Variant number = OrderNumber(sent);
  qryImpessao.Close();
  qryImpessao.SetSQL(
      "update pedido set impresso='N'\n"
      "where numped=:numped");
  qryImpessao.ParamByName("numped").Value = number;
  qryImpessao.ExecSQL();
}

}  // namespace velmora::orders
