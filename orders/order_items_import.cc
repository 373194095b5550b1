// Order items uploaded by the app (event PedidosItens): checked, then stored in one
// transaction with their figures, the stock they take, their stock-outs and their orders'
// totals, or not at all.
//
// A retried upload changes nothing twice: an item is known by its order and its ITM_COD,
// and every item an upload took (stored, cut or left out for want of stock) is recorded in
// the server's own table velmora_itens_recebidos in the same transaction. Items already
// recorded or stored are left as they are; only the new ones are stored and move stock.
//
// Concurrent uploads stay exact: the upload locks its orders, then its products' rows, each
// in ascending order of their keys, so two uploads never wait on each other in a circle,
// and it reads the stock it decides on under that lock. A conflict the database still
// reports runs the transaction again (platform/db/transaction.h).
//
// Every value reaches the database as a bound parameter. Quantities, prices and figures go
// as decimal text cast to DECIMAL, so that round(x,2) and qtestoque-x do the database's
// exact decimal arithmetic on the number the item holds, never on its nearest double.
#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/base64.h"
#include "formats/storage_json.h"
#include "orders/dm.h"
#include "orders/order_numbers.h"
#include "orders/text_routines.h"
#include "orders/upload_rows.h"
#include "platform/clock.h"
#include "platform/db/db_error.h"
#include "platform/db/transaction.h"
#include "platform/error.h"
#include "platform/metrics/service_metrics.h"
#include "platform/text/number_format.h"

namespace velmora::orders {
namespace {

constexpr std::string_view kItems = "DSPedidosItens";

// The record of the items uploads took, one row per order and ITM_COD; coditem is the item
// stored (it may have been deleted since, when the stock could serve none of it).
constexpr const char* kLedger = "velmora_itens_recebidos";
constexpr const char* kCreateLedger =
    "CREATE TABLE IF NOT EXISTS velmora_itens_recebidos (\n"
    "  numped VARCHAR(20) NOT NULL,\n"
    "  numitem INT NOT NULL,\n"
    "  coditem BIGINT,\n"
    "  recebido DATETIME NOT NULL,\n"
    "  PRIMARY KEY (numped, numitem)\n"
    ") ENGINE=InnoDB";
constexpr const char* kRecord =
    "insert into velmora_itens_recebidos (numped,numitem,coditem,recebido)\n"
    "values (:numped,:numitem,:coditem,NOW())";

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

constexpr const char* kDecrease =
    "update cadprod set \nqtestoque=qtestoque-CAST(:qt AS DECIMAL(65,30))\nwhere codprod=:codprod";
constexpr const char* kStockOut =
    "INSERT INTO ruptura (\n CodFilial\n,CodProd\n,CodCli\n,Qt\n,Data\n,Hora\n,CodUsur\n"
    ",Usuario\n,NumPed\n,VLUNIT\n) VALUES (\n1,\n:CodProd,\n:CodCli,\n"
    "CAST(:Qt AS DECIMAL(65,30)),\nCURRENT_DATE,\nCURRENT_TIME,\n0,\n'QUENRA',\n0,\n"
    "CAST(:VLUNIT AS DECIMAL(65,30)))";

// A column value as the statements take it: its text with a point as separator.
std::string ColumnText(const db::DataSet& row, std::string_view name) {
  return TrocaVirgula(row.FieldByName(name).ToString());
}

bool IsMissingLedger(const std::exception& e) {
  return db::IsMissingTable(e) && std::string_view(e.what()).find(kLedger) != std::string::npos;
}

// The distinct values of `key` over `rows`, ascending.
template <typename Key>
std::vector<Key> Distinct(const std::vector<const ItemRow*>& rows, Key ItemRow::*key) {
  std::set<Key> values;
  for (const ItemRow* row : rows) values.insert(row->*key);
  return {values.begin(), values.end()};
}

// A product of the upload's new items, as read under its lock, and what they take of it.
struct Product {
  Figure stock;
  std::string cost;  // pcusto, as the items get it
  Figure taken;
};

}  // namespace

// Counts an upload that ends with an error as refused (a refused row, a database failure),
// without catching it.
class RefusalCount {
 public:
  ~RefusalCount() {
    if (std::uncaught_exceptions() > unwinding_) metrics::OrderUploadsRefused().Add();
  }

 private:
  const int unwinding_ = std::uncaught_exceptions();
};

void TDM::DWSEVEventsPedidosItensReplyEvent(formats::TDWParams& Params, std::string& /*Result*/) {
  RefusalCount refused;
  db::TDBQuery settings(&DBConn);
  settings.SetSQL("select PedidosOrcamentoAPP,  CortarEstoqueAPP from paramgerais");
  try {
    settings.Open();
  } catch (const Error&) {
    // Opened again below, where a failure ends the upload.
  }
  formats::LoadFromJSONStorage(
      memPedidoItens, formats::Base64Decode(Params.ParamByName("DSPedidosItens").AsString()));
  // Every value is checked before anything is stored.
  if (memPedidoItens.RecordCount() == 0) throw Error("DSPedidosItens holds no items");
  const std::vector<ItemRow> items = ReadItemRows(memPedidoItens);
  if (items.empty()) return;  // every row deleted: nothing to store
  if (!settings.Active()) settings.Open();
  StockRules rules;
  rules.stockMode = settings.FieldByName("PedidosOrcamentoAPP").ToString() == "N";
  rules.cutMode = settings.FieldByName("CortarEstoqueAPP").ToString() == "S";

  // A transaction run again after a conflict tallies anew: only the committed run counts.
  StoreTally tally;
  auto store = [&] { tally = StoreItems(items, rules); };
  try {
    db::RunTransaction(DBConn, store);
  } catch (const std::exception& e) {
    // The record of uploads is the server's own table: made where the shop's database does
    // not have it yet (the statement commits by itself, so it runs between transactions).
    if (!IsMissingLedger(e)) throw;
    DBConn.ExecSQL(kCreateLedger);
    db::RunTransaction(DBConn, store);
  }
  (tally.storedNew ? metrics::OrderUploadsStored() : metrics::OrderUploadsRetried()).Add();
  metrics::StockCuts().Add(tally.cuts);
  metrics::StockOuts().Add(tally.stockOuts);
}

TDM::StoreTally TDM::StoreItems(const std::vector<ItemRow>& uploaded, const StockRules& rules) {
  StoreTally tally;
  db::TDBQuery query(&DBConn);
  std::vector<const ItemRow*> all;
  for (const ItemRow& item : uploaded) all.push_back(&item);

  // The upload's orders, locked: an upload of the same order waits here until this one ends.
  // The numbers are bound as integers, so that the lock takes the orders' rows by their key
  // and no other row (a number no order has locks only the gap it would sit in, until the
  // upload is refused); a number beyond 64 bits names no order.
  const std::vector<std::string> orders = Distinct(all, &ItemRow::numped);
  std::vector<int64_t> numbers;
  for (const std::string& order : orders) {
    int64_t number = 0;
    if (text::TryStrToInt64(order, number)) numbers.push_back(number);
  }
  std::set<std::string> found;
  if (!numbers.empty()) {
    query.SetSQL("select numped from pedido\nwhere numped in " +
                 InList("o", numbers.size(), false) + "\norder by numped\nfor update");
    BindList(query, "o", numbers);
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      found.insert(query.FieldByName("numped").ToString());
    }
  }

  // The products, locked in the order of their codes when the items move stock: all that
  // the upload names, so that nothing the upload decides on is locked after its snapshot
  // (below) was taken.
  const std::vector<int32_t> codes = Distinct(all, &ItemRow::codprod);
  query.SetSQL("select codprod,qtestoque,pcusto from cadprod\nwhere codprod in " +
               InList("p", codes.size(), false) + "\norder by codprod" +
               (rules.stockMode ? "\nfor update" : ""));
  BindList(query, "p", codes);
  query.Open();
  std::map<int32_t, Product> products;
  for (query.First(); !query.Eof(); query.Next()) {
    products[query.FieldByName("codprod").ToInt32()] =
        Product{Figure::FromLongDouble(query.FieldByName("qtestoque").ToDouble()),
                ColumnText(query, "pcusto"), Figure()};
  }

  // The items these orders hold already, recorded or stored by other means. This is the
  // transaction's first plain read, after the locks above: it sees every upload committed
  // before they were granted.
  const std::string list = InList("o", orders.size(), false);
  query.SetSQL("select numped,numitem from velmora_itens_recebidos where numped in " + list +
               "\nunion all\nselect numped,numitem from pedidoitens where numped in " + list);
  BindList(query, "o", orders);
  query.Open();
  std::set<std::pair<std::string, std::string>> known;
  for (query.First(); !query.Eof(); query.Next()) {
    known.emplace(query.FieldByName("numped").ToString(), query.FieldByName("numitem").ToString());
  }
  std::vector<const ItemRow*> items;
  for (const ItemRow* item : all) {
    if (known.count({item->numped, std::to_string(item->numitem)})) continue;
    if (!found.count(item->numped)) {
      Refuse(kItems, item->row, "PED_COD_CENTRAL", "order " + item->numped + " does not exist");
    }
    if (!products.count(item->codprod)) {
      Refuse(kItems, item->row, "PRO_COD",
             "product " + std::to_string(item->codprod) + " does not exist");
    }
    items.push_back(item);
  }
  if (items.empty()) return tally;  // a retry: everything it holds was taken before
  tally.storedNew = true;

  // The new items, stored and recorded.
  query.SetSQL(kInsert);
  for (db::QueryParam& p : query.Params()) p.ArrayValues.clear();
  const Variant today = Variant::DateTime(clock::Today());
  for (const ItemRow* item : items) {
    auto add = [&query](const char* name, Variant value) {
      query.ParamByName(name).ArrayValues.push_back(std::move(value));
    };
    add("codcli", item->codcli);
    add("numped", item->numped);
    add("dtpedido", today);
    add("codprod", item->codprod);
    add("codfunc", item->codfunc);
    add("qt", item->qt);
    add("punit", item->punit);
    add("vlliq", item->vlliq);
    add("numitem", item->numitem);
    add("promocao", item->promocao);
  }
  try {
    query.Execute(items.size());
  } catch (const db::DatabaseError& e) {
    // The database names its statement's one row; the app's row is the one that failed.
    std::string message = e.what();
    if (size_t at = message.rfind(" at row "); at != std::string::npos) message.resize(at);
    const size_t failed = std::min(query.InsertIds().size(), items.size() - 1);
    throw db::DatabaseError(
        std::string(kItems) + " row " + std::to_string(items[failed]->row) + ": " + message,
        e.Code());
  }
  const std::vector<uint64_t> keys = query.InsertIds();
  std::map<uint64_t, const ItemRow*> byKey;
  for (size_t i = 0; i < items.size(); ++i) byKey[keys[i]] = items[i];
  query.SetSQL(kRecord);
  for (db::QueryParam& p : query.Params()) p.ArrayValues.clear();
  for (size_t i = 0; i < items.size(); ++i) {
    query.ParamByName("numped").ArrayValues.push_back(items[i]->numped);
    query.ParamByName("numitem").ArrayValues.push_back(items[i]->numitem);
    query.ParamByName("coditem").ArrayValues.push_back(Variant(static_cast<int64_t>(keys[i])));
  }
  query.Execute(items.size());

  // Each new item as stored (its columns' own rounding), in the order stored: its figures,
  // then what the stock can serve of it. Earlier items keep theirs.
  const std::vector<std::string> touched = Distinct(items, &ItemRow::numped);
  db::TDBQuery stored(&DBConn);
  stored.SetSQL(
      "select * from pedidoitens\nwhere coditem between :first and :last\nand numped in " +
      InList("o", touched.size(), false) + "\norder by coditem");
  stored.ParamByName("first").Value = Variant(static_cast<int64_t>(keys.front()));
  stored.ParamByName("last").Value = Variant(static_cast<int64_t>(keys.back()));
  BindList(stored, "o", touched);
  stored.Open();
  const std::string update = std::string("update pedidoitens set \n") + kFiguresHead + kFiguresTail;
  const std::string cut =
      std::string("update pedidoitens set \n") + kCut + kFiguresHead + kCost + kFiguresTail;
  db::TDBQuery change(&DBConn);
  using Values = std::vector<std::pair<const char*, std::string>>;
  auto run = [&change](const std::string& sql, const Values& values) {
    change.SetSQL(sql);
    for (const auto& [name, value] : values) change.ParamByName(name).Value = value;
    change.ExecSQL();
  };
  for (stored.First(); !stored.Eof(); stored.Next()) {
    const std::string coditem = SoNumeros(stored.FieldByName("coditem").ToString());
    const auto mine = byKey.find(std::stoull(coditem));
    if (mine == byKey.end()) continue;
    const std::string codprod = stored.FieldByName("codprod").ToString();
    Product& product = products.at(stored.FieldByName("codprod").ToInt32());
    const TCalculoLucro figures =
        CalculaLucro(codprod, stored.FieldByName("punit").ToString(),
                     stored.FieldByName("qt").ToString(), stored.FieldByName("codfunc").ToString());
    auto rewrite = [&](const std::string& sql, Values values) {
      values.insert(values.end(), {{"P", figures.percomis.Text()},
                                   {"pcusto", product.cost},
                                   {"V", figures.vllucro.Text()},
                                   {"PL", figures.perclucro.Text()},
                                   {"VR", figures.vllucroreal.Text()},
                                   {"PR", figures.perclucroreal.Text()},
                                   {"C", figures.vlcomis.Text()},
                                   {"coditem", coditem}});
      run(sql, values);
    };
    auto stockOut = [&](Figure quantity) {
      ++tally.stockOuts;
      run(kStockOut, {{"CodProd", codprod},
                      {"CodCli", SoNumeros(stored.FieldByName("codcli").ToString())},
                      {"Qt", quantity.Text()},
                      {"VLUNIT", ColumnText(stored, "PUNIT")}});
    };
    const Figure asked = Figure::FromLongDouble(stored.FieldByName("qt").ToDouble());
    if (asked <= Figure()) {
      Refuse(kItems, mine->second->row, "ITM_QUANTIDADE",
             mine->second->qt + " is stored as " + ColumnText(stored, "qt"));
    }
    if (!rules.stockMode || asked <= product.stock) {
      rewrite(update, {});
      if (rules.stockMode) {
        product.stock = Figure::FromUnits(product.stock.Units() - asked.Units());
        product.taken = Figure::FromUnits(product.taken.Units() + asked.Units());
      }
    } else if (!rules.cutMode) {
      rewrite(update, {});  // more than the stock, and no cut: the stock does not move
    } else if (product.stock <= Figure()) {
      // Nothing to serve: the item goes, and all of it is a stock-out.
      run("delete from pedidoitens \nwhere coditem=:coditem", {{"coditem", coditem}});
      ++tally.cuts;
      stockOut(asked);
    } else {
      // Cut down to the stock; what cannot be served is a stock-out. The figures stay those
      // of the quantity asked for.
      const Figure served = product.stock;
      rewrite(cut, {{"S", served.Text()}, {"punit", ColumnText(stored, "punit")}});
      ++tally.cuts;
      stockOut(Figure::FromUnits(asked.Units() - served.Units()));
      product.stock = Figure();
      product.taken = Figure::FromUnits(product.taken.Units() + served.Units());
    }
  }
  // The stock each product gave, taken with the database's own arithmetic.
  for (const auto& [code, product] : products) {
    if (product.taken == Figure()) continue;
    run(kDecrease, {{"qt", product.taken.Text()}, {"codprod", std::to_string(code)}});
  }

  RecalculaTotais(touched);
  return tally;
}

}  // namespace velmora::orders
