// The request to print an order: its "impresso" flag back to "N" (event ImprimirPedido).
#include "orders/dm.h"
#include "orders/order_numbers.h"
#include "platform/error.h"
#include "platform/text/number_format.h"

namespace velmora::orders {
namespace {

// The order number as the value to bind: a 64-bit integer, or the digits as text when they
// exceed that range (they then match no order, as the number itself would).
Variant OrderNumber(const std::string& sent) {
  const std::optional<std::string> digits = CanonicalNumber(sent);
  if (!digits) throw Error("NumPed is not a whole number: \"" + sent + "\"");
  int64_t value = 0;
  if (text::TryStrToInt64(*digits, value)) return Variant(value);
  return Variant(*digits);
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
