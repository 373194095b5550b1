// Order items uploaded by the app: the batch insert, the figures, stock and stock-outs of
// every stored item, then the orders' totals (event PedidosItens).
//
// Every value reaches the database as a bound parameter. Quantities, prices and figures go
// as decimal text cast to DECIMAL, so that round(x,2) and qtestoque-x do the database's
// exact decimal arithmetic on the number the item holds, never on its nearest double.
#include <string_view>
#include <unordered_set>
#include <vector>

#include "formats/base64.h"
#include "formats/storage_json.h"
#include "orders/dm.h"
#include "orders/order_numbers.h"
#include "orders/text_routines.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::orders {
namespace {

constexpr const char* kInsert =
    "insert into pedidoitens\n"
    "(codcli,numped,dtpedido,codprod,codfunc,qt,punit,vlliq,numitem,promocao)\n"
    " values \n"
    "(:codcli,:numped,:dtpedido,:codprod,:codfunc,CAST(:qt AS DECIMAL(65,30)),"
    "CAST(:punit AS DECIMAL(65,30)),CAST(:vlliq AS DECIMAL(65,30)),:numitem,:promocao)";

// The figures of an item, written by its update and again by its cut; the cut adds the
// item's cost between the two parts.
constexpr const char* kFiguresHead =
    "percomissao=round(CAST(:P AS DECIMAL(65,30)),2)\n"
    ",pcusto=:pcusto\n";
constexpr const char* kFiguresTail =
    ",vllucro= round(CAST(:V AS DECIMAL(65,30)),2)\n"
    ",perlucro= round(CAST(:PL AS DECIMAL(65,30)),2)\n"
    ",vllucroreal=round(CAST(:VR AS DECIMAL(65,30)),2)\n"
    ",perlucroreal=round(CAST(:PR AS DECIMAL(65,30)),2)\n"
    ",vlcomissao=round(CAST(:C AS DECIMAL(65,30)),2)\n"
    "where coditem=:coditem";
constexpr const char* kCut =
    "qt=CAST(:S AS DECIMAL(65,30)),\n"
    "vlliq=round(CAST(:S AS DECIMAL(65,30))*CAST(:punit AS DECIMAL(65,30)),2),\n";
constexpr const char* kCost =
    ",vlcusto=CAST(:pcusto AS DECIMAL(65,30))*CAST(:S AS DECIMAL(65,30))\n";

constexpr const char* kStockOut =
    "INSERT INTO ruptura (\n CodFilial\n,CodProd\n,CodCli\n,Qt\n,Data\n,Hora\n,CodUsur\n"
    ",Usuario\n,NumPed\n,VLUNIT\n) VALUES (\n1,\n:CodProd,\n:CodCli,\n"
    "CAST(:Qt AS DECIMAL(65,30)),\nCURRENT_DATE,\nCURRENT_TIME,\n0,\n'QUENRA',\n0,\n"
    "CAST(:VLUNIT AS DECIMAL(65,30)))";

// A number read from the upload as the decimal text the statement casts.
Variant DecimalText(const Variant& value) {
  return Variant(text::FloatToStr(value.ToDouble(), '.'));
}

// A column value as the statements take it: its text with a point as separator.
std::string ColumnText(const db::DataSet& row, std::string_view name) {
  return TrocaVirgula(row.FieldByName(name).ToString());
}

}  // namespace

void TDM::DWSEVEventsPedidosItensReplyEvent(formats::TDWParams& Params, std::string& /*Result*/) {
  // Phase 1: the uploaded items, inserted as one batch.
  db::TDBQuery settings(&DBConn);
  settings.SetSQL("select PedidosOrcamentoAPP,  CortarEstoqueAPP from paramgerais");
  try {
    settings.Open();
  } catch (const Error&) {
    // Opened again below, where a failure ends the upload.
  }
  formats::LoadFromJSONStorage(
      memPedidoItens, formats::Base64Decode(Params.ParamByName("DSPedidosItens").AsString()));
  const size_t n = memPedidoItens.RecordCount();
  if (n == 0) throw Error("DSPedidosItens holds no items");

  db::TDBQuery insert(&DBConn);
  insert.SetSQL(kInsert);
  for (db::QueryParam& p : insert.Params()) p.ArrayValues.assign(n, Variant::Null());
  std::vector<std::string> orders;  // the upload's order numbers, each once
  std::unordered_set<std::string> seen;
  size_t k = 0;
  for (memPedidoItens.First(); !memPedidoItens.Eof(); memPedidoItens.Next(), ++k) {
    auto set = [&insert, k](const char* name, Variant value) {
      insert.ParamByName(name).ArrayValues[k] = std::move(value);
    };
    auto column = [this](const char* name) -> const Variant& {
      return memPedidoItens.FieldByName(name);
    };
    // A column the row lacks or cannot give leaves it and the columns after it null.
    try {
      set("codcli", column("CLI_COD").ToInt32());
      set("numped", column("PED_COD_CENTRAL").ToString());
      set("dtpedido", Variant::DateTime(clock::Today()));
      set("codprod", column("PRO_COD").ToInt32());
      set("codfunc", column("VDD_COD").ToInt32());
      set("qt", DecimalText(column("ITM_QUANTIDADE")));
      set("punit", DecimalText(column("ITM_PRECO_UNITARIO")));
      set("vlliq", DecimalText(column("ITM_TOTAL_LIQUIDO")));
      set("numitem", column("ITM_COD").ToInt32());
      set("promocao", column("PROMOCAO").ToString());
    } catch (const Error&) {
    }
    // The upload's order numbers decide which orders are completed and recomputed: anything
    // but a whole number ends the upload before it stores anything.
    std::string order = WholeNumber(column("PED_COD_CENTRAL").ToString(), "PED_COD_CENTRAL");
    if (seen.insert(order).second) orders.push_back(order);
  }
  if (!settings.Active()) settings.Open();
  const bool stockMode = settings.FieldByName("PedidosOrcamentoAPP").ToString() == "N";
  const bool cutMode = settings.FieldByName("CortarEstoqueAPP").ToString() == "S";
  insert.Execute(n);

  // Phase 2: every stored item of those orders, the earlier uploads' included.
  db::TDBQuery items(&DBConn);
  SetOrderList(items, "select * from pedidoitens\nwhere numped in ", orders);
  items.Open();
  if (items.IsEmpty()) return;
  const std::string update = std::string("update pedidoitens set \n") + kFiguresHead + kFiguresTail;
  const std::string cut =
      std::string("update pedidoitens set \n") + kCut + kFiguresHead + kCost + kFiguresTail;
  db::TDBQuery product(&DBConn);
  product.SetSQL("select codprod,qtestoque,pcusto from cadprod\n where codprod=:codprod");
  db::TDBQuery change(&DBConn);
  using Values = std::vector<std::pair<const char*, std::string>>;
  auto run = [&change](const std::string& sql, const Values& values) {
    change.SetSQL(sql);
    for (const auto& [name, value] : values) change.ParamByName(name).Value = value;
    change.ExecSQL();
  };
  for (items.First(); !items.Eof(); items.Next()) {
    const std::string codprod = items.FieldByName("codprod").ToString();
    const std::string coditem = SoNumeros(items.FieldByName("coditem").ToString());
    const TCalculoLucro figures =
        CalculaLucro(codprod, items.FieldByName("punit").ToString(),
                     items.FieldByName("qt").ToString(), items.FieldByName("codfunc").ToString());
    product.ParamByName("codprod").Value = SoNumeros(codprod);
    product.Open();
    const std::string cost = ColumnText(product, "pcusto");
    auto rewrite = [&](const std::string& sql, Values values) {
      values.insert(values.end(), {{"P", figures.percomis.Text()},
                                   {"pcusto", cost},
                                   {"V", figures.vllucro.Text()},
                                   {"PL", figures.perclucro.Text()},
                                   {"VR", figures.vllucroreal.Text()},
                                   {"PR", figures.perclucroreal.Text()},
                                   {"C", figures.vlcomis.Text()},
                                   {"coditem", coditem}});
      run(sql, values);
    };
    auto decrease = [&](const std::string& quantity) {
      run("update cadprod set \nqtestoque=qtestoque-CAST(:qt AS DECIMAL(65,30))\nwhere "
          "codprod=:codprod",
          {{"qt", quantity}, {"codprod", SoNumeros(codprod)}});
    };
    auto stockOut = [&](Figure quantity) {
      run(kStockOut, {{"CodProd", codprod},
                      {"CodCli", SoNumeros(items.FieldByName("codcli").ToString())},
                      {"Qt", quantity.Text()},
                      {"VLUNIT", ColumnText(items, "PUNIT")}});
    };
    rewrite(update, {});
    if (!stockMode) continue;
    const double quantity = items.FieldByName("qt").ToDouble();
    const double stock = product.FieldByName("qtestoque").ToDouble();
    // The stock read above may be outdated by another upload by now; the decrease itself is
    // the database's arithmetic, so no upload's decrease is lost.
    if (quantity <= stock) {
      decrease(ColumnText(items, "qt"));
    } else if (cutMode) {
      // The item is cut down to the stock, or deleted when there is none; what cannot be
      // served is recorded as a stock-out.
      const Figure asked = Figure::FromLongDouble(quantity);
      const Figure served = Figure::FromLongDouble(stock);
      if (served <= Figure()) {
        run("delete from pedidoitens \nwhere coditem=:coditem", {{"coditem", coditem}});
        stockOut(asked);
      } else {
        rewrite(cut, {{"S", served.Text()}, {"punit", ColumnText(items, "punit")}});
        decrease(served.Text());
        stockOut(Figure::FromUnits(asked.Units() - served.Units()));
      }
    }
  }

  // Phase 3.
  RecalculaTotais(orders);
}

}  // namespace velmora::orders
