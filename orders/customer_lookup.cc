// The shop's code of a customer found by tax number (event NovoCliente).
#include "orders/dm.h"
#include "orders/text_routines.h"
#include "platform/text/code_page.h"
#include "platform/text/strings.h"

namespace velmora::orders {
namespace {

// Up to `count` characters of `digits` from the 1-based position `from`; shorter or empty
// where the digits end first.
std::string_view Copy(std::string_view digits, size_t from, size_t count) {
  return from > digits.size() ? std::string_view() : digits.substr(from - 1, count);
}

// The number as the shop's desktop system stores it: the personal form 000.000.000-00 for a
// text of up to 12 characters, the company form 00.000.000/0000-00 for a longer one. The
// length is that of the text as typed, punctuation included, so a punctuated personal number
// gets the company form; the app relies on that.
std::string StoredForm(const std::string& typed) {
  const std::string d = SoNumeros(typed);
  std::string v;
  if (text::Utf16Length(typed) <= 12) {
    v.append(Copy(d, 1, 3)).append(".").append(Copy(d, 4, 3)).append(".");
    v.append(Copy(d, 7, 3)).append("-").append(Copy(d, 10, 2));
  } else {
    v.append(Copy(d, 1, 2)).append(".").append(Copy(d, 3, 3)).append(".");
    v.append(Copy(d, 6, 3)).append("/").append(Copy(d, 9, 4)).append("-");
    v.append(Copy(d, 13, 2));
  }
  return v;
}

}  // namespace

void TDM::DWSEVEventsNovoClienteReplyEvent(formats::TDWParams& Params, std::string& Result) {
  db::TDBQuery settings(&DBConn);
  settings.SetSQL("select  EspanholAPP from paramgerais where CodFilial=1");
  settings.Open();
  // A Spanish branch stores its tax numbers as typed.
  const bool spanish = settings.FieldByName("EspanholAPP").ToString() == "S";

  const std::string typed = text::Trim(Params.ParamByName("CPF_CNPJ").AsString());
  db::TDBQuery customer(&DBConn);
  customer.SetSQL(
      "select CODCLI from cadcliente where cpf=:cpf\n"
      "or cnpj=:cpf");
  customer.ParamByName("cpf").Value = spanish ? typed : StoredForm(typed);
  customer.Open();
  if (!customer.IsEmpty()) {
    Params.ParamByName("CODCLI").SetAsString(customer.FieldByName("CODCLI").ToString());
  }
}

}  // namespace velmora::orders
