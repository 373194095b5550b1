// Order headers uploaded by the app, one insert per row (event Pedidos).
#include <cmath>

#include "formats/base64.h"
#include "formats/storage_json.h"
#include "orders/dm.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/text/number_format.h"

namespace velmora::orders {
namespace {

// Amounts travel as decimal text cast to DECIMAL on the server, so that the database stores
// exactly the number the app sent, not its nearest double.
constexpr const char* kInsert =
    "insert into pedido \n"
    "(dtpedido,hrpedido,CodForma,CodMoeda,vlliquido,vltotal,numpedtab,\n"
    "codfunc,codclitab,codcli,tipopedido,Estatistica,obs2,codtab,imprimir";
constexpr const char* kVehicleColumns =
    ",status,tipoos,placa,Marca,ano,Cor,modelo,numchassi,AnoFabticacao,kilometragem,obsinterna,\n"
    "osgarantia,dtprevisao,HrPrevEntrega,comanda,coo,codfuncOrcamento,codfuncTecnico,codGarantia,"
    "tipoatendimento";
constexpr const char* kValues =
    ")\nvalues\n"
    "(:dtpedido,:hrpedido,:CodForma,:CodMoeda,CAST(:vlliquido AS DECIMAL(65,30)),"
    "CAST(:vltotal AS DECIMAL(65,30)),:numpedtab,\n"
    ":codfunc,:codclitab,:codcli,:tipopedido,:Estatistica,:obs2,:codtab,:imprimir";
constexpr const char* kVehicleValues =
    ",:status,:tipoos,:placa,:Marca,:ano,:Cor,:modelo,:numchassi,:AnoFabticacao,"
    "CAST(:kilometragem AS DECIMAL(65,30)),:obsinterna,\n"
    ":osgarantia,:dtprevisao,:HrPrevEntrega,:comanda,:coo,:codfuncOrcamento,:codfuncTecnico,"
    ":codGarantia,:tipoatendimento";

// A number as the decimal text the statement casts.
Variant DecimalText(double value) { return Variant(text::FloatToStr(value, '.')); }

// The app's order type: 2 is a "B" order; 1, a missing or unreadable TPD_COD and any other
// value an "E" one.
std::string OrderType(const db::DataSet& row) {
  int column = row.FindField("TPD_COD");
  if (column < 0) return "E";
  try {
    return row.FieldValue(column).ToInt32() == 2 ? "B" : "E";
  } catch (const ConversionError&) {
    return "E";
  }
}

}  // namespace

void TDM::DWSEVEventsPedidosReplyEvent(formats::TDWParams& Params, std::string& Result) {
  db::TDBQuery settings(&DBConn);
  settings.SetSQL("select PedidosOrcamentoAPP,DadosVeiculoAPP from paramgerais where CodFilial=1");
  settings.Open();
  const bool quotation = settings.FieldByName("PedidosOrcamentoAPP").ToString() == "S";
  const bool vehicle = settings.FieldByName("DadosVeiculoAPP").ToString() == "S";

  formats::LoadFromJSONStorage(memPedido,
                               formats::Base64Decode(Params.ParamByName("DSPedidos").AsString()));

  db::TDBQuery insert(&DBConn);
  insert.SetSQL(std::string(kInsert) + (vehicle ? kVehicleColumns : "") + kValues +
                (vehicle ? kVehicleValues : "") + ")");
  auto set = [&insert](const char* name, Variant value) {
    insert.ParamByName(name).Value = std::move(value);
  };
  auto column = [this](const char* name) -> const Variant& { return memPedido.FieldByName(name); };
  for (memPedido.First(); !memPedido.Eof(); memPedido.Next()) {
    const double now = clock::Now();
    const double today = std::floor(now);
    set("dtpedido", Variant::DateTime(today));
    set("hrpedido", Variant::DateTime(now - today));
    set("CodForma", column("PRZ_COD").ToInt32());
    set("CodMoeda", column("FPG_COD").ToInt32());
    set("vlliquido", DecimalText(column("TOTAL").ToDouble()));
    set("vltotal", DecimalText(column("TOTAL").ToDouble()));
    set("numpedtab", column("PED_COD").ToString());
    set("codfunc", column("VDD_COD").ToInt32());
    set("codclitab", column("CODTABLET").ToString());
    set("codcli", column("CLI_COD").ToInt32());
    set("obs2", column("PED_NOTAS").ToString());
    set("codtab", column("CODTAB").ToString());
    set("Estatistica", "S");
    set("imprimir", "S");
    if (vehicle) {
      for (const char* name : {"placa", "Marca", "Cor", "modelo", "numchassi", "obsinterna"}) {
        set(name, column(name).ToString());
      }
      for (const char* name : {"ano", "AnoFabticacao"}) {
        int32_t year = 0;
        if (!text::TryStrToInt32(column(name).ToString(), year)) year = 0;
        set(name, year);
      }
      double mileage = 0;
      if (!text::TryStrToFloat(column("kilometragem").ToString(), mileage)) mileage = 0;
      set("kilometragem", DecimalText(mileage));
      set("dtprevisao", Variant::DateTime(today + 3));
      set("HrPrevEntrega", Variant::DateTime(now - today));
      set("osgarantia", "N");
      set("status", "I");
      set("tipoos", "S");
      for (const char* name :
           {"comanda", "coo", "codfuncOrcamento", "codfuncTecnico", "codGarantia"}) {
        set(name, "0");
      }
      set("tipoatendimento", "I");
    }
    set("tipopedido", quotation ? "O" : OrderType(memPedido));
    // A header the database refuses is reported and skipped; the others are still stored.
    try {
      insert.ExecSQL();
    } catch (const Error& e) {
      Result = e.what();
    }
  }
}

}  // namespace velmora::orders
