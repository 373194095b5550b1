// Seller sign-in: the app versions, the seller's code and enabled flag, the connection log and
// the branch's app settings (event Configuracao).
#include "orders/dm.h"
#include "platform/clock.h"
#include "platform/text/code_page.h"
#include "platform/text/strings.h"

namespace velmora::orders {
namespace {

// The app sends short placeholders (or nothing) for an e-mail or a device it does not have.
constexpr size_t kShortestCounted = 5;

bool LongerThanPlaceholder(std::string_view value) {
  return text::Utf16Length(text::TrimView(value)) > kShortestCounted;
}

// A column of the current row as text; a statement without rows reads as empty texts.
std::string Column(const db::TDBQuery& query, std::string_view name) {
  return query.FieldByName(name).ToString();
}

}  // namespace

void TDM::DWSEVEventsConfiguracaoReplyEvent(formats::TDWParams& Params, std::string& Result) {
  db::TDBQuery settings(&DBConn);
  settings.SetSQL("SELECT * FROM paramgerais where CodFilial=1");
  settings.Open();
  Params.ParamByName("VersaoAtualSablo").SetAsString(Column(settings, "VersaoAppSablo"));
  Params.ParamByName("VersaoAtual").SetAsString(Column(settings, "VersaoApp"));
  Params.ParamByName("ExibeEstoque").SetAsString(Column(settings, "ExibeEstoqueAPP"));
  Params.ParamByName("Espanhol").SetAsString(Column(settings, "EspanholAPP"));
  Params.ParamByName("ImportaCidade").SetAsString(Column(settings, "ImportaCidadesAPP"));
  // The app reads the version as stored, unescaped, and a branch without settings as the
  // number 0, not as a text.
  Result = settings.IsEmpty() ? R"({"versao":0})"
                              : R"({"versao":")" + Column(settings, "VersaoApp") + R"("})";

  std::string seller;
  const std::string email = Params.ParamByName("Email").AsString();
  if (LongerThanPlaceholder(email)) {
    db::TDBQuery login(&DBConn);
    login.SetSQL(
        "SELECT codfunc,ativo,nome FROM cadfunc\n"
        "where Email=:Email\n"
        "and SenhaVendedor=:Senha");
    login.ParamByName("Email").Value = email;
    login.ParamByName("Senha").Value = Params.ParamByName("Senha").AsString();
    login.Open();
    if (!login.IsEmpty()) {
      Params.ParamByName("CodFunc").SetAsString(Column(login, "codfunc"));
      Params.ParamByName("Liberado").SetAsString(Column(login, "ativo"));
      seller = Column(login, "nome");
    } else {
      Params.ParamByName("CodFunc").SetAsString("1000");
      Params.ParamByName("Liberado").SetAsString("N");
    }
  }

  const std::string device = Params.ParamByName("iMei").AsString();
  if (LongerThanPlaceholder(device)) {
    db::TDBQuery log(&DBConn);
    log.SetSQL(
        "insert into log_quenra (iMei, usuario, DtConexao, HrConexao)\n"
        "values (:iMei, :usuario, :DtConexao, :HrConexao)");
    log.ParamByName("iMei").Value = device;
    log.ParamByName("usuario").Value = seller;
    log.ParamByName("DtConexao").Value = Variant::DateTime(clock::Today());
    log.ParamByName("HrConexao").Value = Variant::DateTime(clock::Now());
    log.ExecSQL();
  }

  db::TDBQuery app(&DBConn);
  app.SetSQL(
      "select CriticarEstoqueAPP,AlteraPrecoAPP,DescontoProdAPP,TipoTabelaAPP\n"
      " from paramgerais \n"
      " WHERE CodFilial=1");
  app.Open();
  for (const char* name :
       {"CriticarEstoqueAPP", "AlteraPrecoAPP", "DescontoProdAPP", "TipoTabelaAPP"}) {
    Params.ParamByName(name).SetAsString(Column(app, name));
  }
}

}  // namespace velmora::orders
