// Order headers and items uploaded over HTTP against the demo shop: figures, stock,
// stock-outs and order totals.
#include <chrono>
#include <cstdio>
#include <thread>

#include "formats/base64.h"
#include "formats/json_reader.h"
#include "platform/clock.h"
#include "platform/db/connection.h"
#include "platform/db/test_db.h"
#include "platform/text/date_time.h"
#include "platform/text/locale_settings.h"
#include "tests/shop_fixture.h"
#include "tests/upload_writer.h"

namespace velmora::testing {
namespace {

using Table = std::vector<std::vector<std::string>>;

const std::vector<UploadColumn> kHeaderColumns = {
    {"PED_COD", "AnsiString", 40}, {"PRZ_COD", "Int32"},       {"FPG_COD", "Int32"},
    {"TOTAL", "Double"},           {"VDD_COD", "Int32"},       {"CODTABLET", "AnsiString", 40},
    {"CLI_COD", "Int32"},          {"PED_NOTAS", "Memo", 200}, {"CODTAB", "AnsiString", 40},
    {"TPD_COD", "AnsiString", 10}};

// A header of customer 1542 and seller 1; values as JSON texts.
UploadRow Header(const std::string& pedCod, const std::string& tpdCod = "\"1\"",
                 const std::string& codtab = "P1") {
  return {Json(pedCod),        "3",          "2",   "1234.5", "1", "\"T77\"", "1542",
          "\"entregar cedo\"", Json(codtab), tpdCod};
}

const std::vector<UploadColumn>& kItemColumns = ItemUploadColumns();

// An item of customer 1542 sold by seller 1; values as JSON texts.
UploadRow Item(const std::string& order, const std::string& product, const std::string& qt,
               const std::string& punit, const std::string& total, const std::string& itm = "1") {
  return {"1542", Json(order), product, "1", qt, punit, total, itm, "\"N\""};
}

// The server's today moved by `days`, as the database writes a date: "yyyy-mm-dd".
std::string Day(int days) {
  text::DateTimeParts p = text::DecodeDateTime(clock::Today() + days);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", p.year, p.month, p.day);
  return out;
}

// The process's decimal separator, put back when the test ends.
class SeparatorScope {
 public:
  explicit SeparatorScope(char separator) : saved_(text::DecimalSeparator()) {
    text::SetDecimalSeparator(separator);
  }
  ~SeparatorScope() { text::SetDecimalSeparator(saved_); }

 private:
  char saved_;
};

class UploadTest : public ShopTest {
 protected:
  static RawResponse UploadHeaders(const std::vector<UploadRow>& rows,
                                   const std::vector<UploadColumn>& columns = kHeaderColumns,
                                   UploadShape shape = {}) {
    return shop().Call("Pedidos", {{"DSPedidos", UploadParameter(columns, rows, shape)}});
  }
  static RawResponse UploadItems(const std::vector<UploadRow>& rows,
                                 const std::vector<UploadColumn>& columns = kItemColumns,
                                 UploadShape shape = {}) {
    return shop().Call("PedidosItens", {{"DSPedidosItens", UploadParameter(columns, rows, shape)}});
  }
  static void Settings(const std::string& assignments) {
    shop().Exec("update paramgerais set " + assignments);
  }
  // A product without taxes or operating costs.
  static void Product(int code, const std::string& stock, const std::string& pcusto,
                      const std::string& percomis) {
    shop().Exec(
        "insert into cadprod (codprod,descricao,qtestoque,pcusto,prconcorrente,percomis,"
        "PerComissExt) values (" +
        std::to_string(code) + ",'teste'," + stock + "," + pcusto + ",0," + percomis + ",0)");
  }
  // One header uploaded, order 1 of the emptied shop.
  static void OrderOne() { ASSERT_EQ(UploadHeaders({Header("A1")}).status, 200); }
  static std::string Stock(int code) {
    return shop().Value("select CAST(qtestoque AS CHAR) from cadprod where codprod=" +
                        std::to_string(code));
  }
};

// A seller's day: sign in, find the customer, upload the order's header, learn its number,
// upload its items (one of them more than the stock: cut down), ask for printing.
TEST_F(UploadTest, ASellersDay) {
  EXPECT_EQ(shop()
                .Call("Configuracao",
                      {{"Email", "ana@loja.com.br"}, {"Senha", "1234"}, {"iMei", "IMEI-0001"}})
                .body,
            R"({"versao":"2.4.1"})");
  RawResponse customer = shop().Call("NovoCliente", {{"CPF_CNPJ", "12345678909"}});
  ASSERT_EQ(OutParams(customer)["CODCLI"], "1542") << customer.body;
  ASSERT_EQ(UploadHeaders({Header("77")}).status, 200);
  RawResponse number = shop().Call("GetNumPed", {{"numpedtab", "77"}, {"codfunc", "1"}});
  const std::string numped = OutParams(number)["NUMPEDIDO"];
  ASSERT_EQ(numped, shop().Value("select max(numped) from pedido")) << number.body;
  RawResponse items = UploadItems(
      {Item(numped, "101", "3", "15.9", "47.7"), Item(numped, "104", "5", "24", "120", "2")});
  ASSERT_EQ(items.status, 200) << items.body;
  ASSERT_EQ(shop().Call("ImprimirPedido", {{"NumPed", numped}}).status, 200);

  EXPECT_EQ(shop().Rows("select numped,CONCAT_WS(' ',vltotal,vlliquido,vlcusto,vlcomissao),"
                        "impresso from pedido"),
            (Table{{numped, "143.70 143.70 48.00 1.76", "N"}}));
  EXPECT_EQ(shop().Rows("select codprod,qt,vlliq,percomissao from pedidoitens order by numitem"),
            (Table{{"101", "3", "47.7", "5"}, {"104", "4", "96", "4"}}));
  EXPECT_EQ(Stock(101) + " " + Stock(104), "117.000 0.000");
  EXPECT_EQ(shop().Rows("select CodProd,Qt from ruptura"), (Table{{"104", "1"}}));
}

// Every shape the app writes its documents in: with and without the outer wrapper, rows as
// Inserted with current values or Unchanged with original ones.
TEST_F(UploadTest, UploadDocumentShapes) {
  for (bool wrapper : {true, false}) {
    for (bool inserted : {true, false}) {
      SCOPED_TRACE(std::string(wrapper ? "wrapper, " : "no wrapper, ") +
                   (inserted ? "Inserted" : "Unchanged"));
      shop().Reset();
      const UploadShape shape{wrapper, inserted};
      ASSERT_EQ(UploadHeaders({Header("S1")}, kHeaderColumns, shape).status, 200);
      ASSERT_EQ(UploadItems({Item("1", "101", "2", "15.9", "31.8")}, kItemColumns, shape).status,
                200);
      EXPECT_EQ(shop().Rows("select numpedtab,vltotal from pedido"), (Table{{"S1", "31.8"}}));
      EXPECT_EQ(Stock(101), "118.000");
    }
  }
}

// --- Pedidos ----------------------------------------------------------------------------

// Every header of the upload becomes an order of its own, dated by the server's clock, with
// the app's values and the fixed texts; the same app order twice gives two orders.
TEST_F(UploadTest, HeadersBecomeOrdersDatedByTheServersClock) {
  clock::SetShiftForTests(-1);
  RawResponse reply = UploadHeaders({Header("A1"), Header("A1")});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Table expected = {{"1", "A1", Day(0), "3", "2", "1234.50", "1234.50", "1", "T77", "1542",
                           "E", "S", "entregar cedo", "P1", "S", "", "", "", ""},
                          {"2", "A1", Day(0), "3", "2", "1234.50", "1234.50", "1", "T77", "1542",
                           "E", "S", "entregar cedo", "P1", "S", "", "", "", ""}};
  EXPECT_EQ(shop().Rows("select numped,numpedtab,DATE_FORMAT(dtpedido,'%Y-%m-%d'),CodForma,"
                        "CodMoeda,CAST(vlliquido AS CHAR),CAST(vltotal AS CHAR),codfunc,"
                        "codclitab,codcli,tipopedido,Estatistica,obs2,codtab,imprimir,status,"
                        "placa,dtprevisao,HrPrevEntrega from pedido order by numped"),
            expected);
  EXPECT_EQ(shop().Value("select count(*) from pedido where hrpedido is null"), "0");
}

// The order type: "O" for every header of a quotation branch; otherwise 2 gives "B", and 1,
// a missing, unreadable or other TPD_COD gives "E" (each row on its own, never the previous
// row's type).
TEST_F(UploadTest, OrderTypeFollowsTheBranchAndTPD_COD) {
  const std::vector<UploadRow> rows = {
      Header("2", "\"2\""), Header("3", "\"3\""), Header("x", "\"x\""), Header("2b", "\"2\""),
      Header("n", "null"),  Header("1", "\"1\""), Header("0", "\"0\""), Header("-2", "\"-2\"")};
  std::vector<UploadColumn> withoutType(kHeaderColumns.begin(), kHeaderColumns.end() - 1);
  struct Case {
    const char* quotation;
    bool typeColumn;
    std::string types;  // tipopedido of the rows, in order
  } cases[] = {{"N", true, "BEEBEEEE"}, {"N", false, "EEEEEEEE"}, {"S", true, "OOOOOOOO"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.quotation) + (c.typeColumn ? " with TPD_COD" : " without"));
    shop().Reset();
    Settings(std::string("PedidosOrcamentoAPP='") + c.quotation + "'");
    ASSERT_EQ(UploadHeaders(rows, c.typeColumn ? kHeaderColumns : withoutType).status, 200);
    std::string types;
    for (const auto& row : shop().Rows("select tipopedido from pedido order by numped")) {
      types += row[0];
    }
    EXPECT_EQ(types, c.types);
  }
}

// Vehicle mode: the service-order columns, years that are not whole numbers stored as 0 and
// the mileage read in the server's regional number format (0 when it is not a number).
TEST_F(UploadTest, VehicleModeStoresTheServiceOrderColumns) {
  SeparatorScope comma(',');
  Settings("DadosVeiculoAPP='S'");
  std::vector<UploadColumn> columns = kHeaderColumns;
  for (const char* name : {"placa", "Marca", "ano", "Cor", "modelo", "numchassi", "AnoFabticacao",
                           "kilometragem", "obsinterna"}) {
    columns.push_back({name, "AnsiString", 40});
  }
  struct Case {
    std::string ano, fabricacao, km;  // as uploaded
    std::string stored;               // ano, AnoFabticacao, kilometragem as stored
  } cases[] = {{"2015", "2014", "12345,6", "2015 2014 12345.60"},
               {"20x5", "", "12345.6", "0 0 0.00"},
               {"2016,5", "abc", "muito", "0 0 0.00"},
               {" 2017", "-1", "-7,125", "2017 -1 -7.13"}};
  std::vector<UploadRow> rows;
  for (const Case& c : cases) {
    UploadRow row = Header("V1");
    for (const std::string& v : {std::string("ABC1D23"), std::string("Fiat"), c.ano,
                                 std::string("prata"), std::string("Uno"), std::string("9BD1"),
                                 c.fabricacao, c.km, std::string("revisar freios")}) {
      row.push_back(Json(v));
    }
    rows.push_back(row);
  }
  ASSERT_EQ(UploadHeaders(rows, columns).status, 200);
  Table stored = shop().Rows(
      "select CONCAT_WS(' ',ano,AnoFabticacao,CAST(kilometragem AS CHAR)) from pedido "
      "order by numped");
  ASSERT_EQ(stored.size(), std::size(cases));
  for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i][0], cases[i].stored) << i;
  const Table fixed = {{"I", "S", "ABC1D23", "Fiat", "prata", "Uno", "9BD1", "revisar freios", "N",
                        "0", "0", "0", "0", "0", "I", "3", "1"}};
  EXPECT_EQ(shop().Rows("select status,tipoos,placa,Marca,Cor,modelo,numchassi,obsinterna,"
                        "osgarantia,comanda,coo,codfuncOrcamento,codfuncTecnico,codGarantia,"
                        "tipoatendimento,DATEDIFF(dtprevisao,dtpedido),HrPrevEntrega=hrpedido "
                        "from pedido where numped=1"),
            fixed);
}

// A header the database refuses is skipped and its message is the result text (the last
// refusal's); the other headers are stored.
TEST_F(UploadTest, AHeaderTheDatabaseRefusesIsReportedAndTheOthersStored) {
  RawResponse reply = UploadHeaders({Header("ok1"), Header("ok2", "\"1\"", "a-code-too-long"),
                                     Header("ok3"), Header(std::string(30, 'n')), Header("ok5")});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(formats::ParseJSONValue(ResultText(reply)).AsText(),
            "Data too long for column 'numpedtab' at row 1");
  EXPECT_EQ(shop().Rows("select numpedtab from pedido order by numped"),
            (Table{{"ok1"}, {"ok3"}, {"ok5"}}));
}

// Errors outside the insert end the upload with their message; headers stored before stay.
TEST_F(UploadTest, HeaderUploadErrorsEndItAndKeepWhatWasStored) {
  std::vector<UploadColumn> withoutCodtab = kHeaderColumns;
  withoutCodtab.erase(withoutCodtab.begin() + 8);
  std::vector<UploadColumn> textTerm = kHeaderColumns;
  textTerm[1].dataType = "AnsiString";
  UploadRow badTerm = Header("B2");
  badTerm[1] = "\"trinta\"";
  struct Case {
    const char* name;
    std::string parameter;
    const char* message;  // the start of the reply
    const char* stored;   // numpedtab of the orders stored
  } cases[] = {
      {"broken document", formats::Base64Encode("{\"FDBS\": {\"Version\": 15, \"Manager\": ["),
       "[FDBS]", ""},
      {"bad base64", "%%%%!!", "[FDBS]", ""},
      {"missing column", UploadParameter(withoutCodtab, {Header("B1")}), "Field 'CODTAB' not found",
       ""},
      {"unreadable term", UploadParameter(textTerm, {Header("B1"), badTerm, Header("B3")}),
       "'trinta' is not a valid integer value", "B1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shop().Reset();
    RawResponse reply = shop().Call("Pedidos", {{"DSPedidos", c.parameter}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.rfind(c.message, 0), 0u) << reply.body;
    std::string stored;
    for (const auto& row : shop().Rows("select numpedtab from pedido")) stored += row[0];
    EXPECT_EQ(stored, c.stored);
  }
}

TEST_F(UploadTest, AHeaderUploadWithoutRowsStoresNothing) {
  RawResponse reply = UploadHeaders({});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, UploadHeaders({Header("A1")}).body);  // the same empty result text
  EXPECT_EQ(shop().Value("select count(*) from pedido"), "1");
}

// --- PedidosItens: refusals before anything is stored ------------------------------------

// An order number that is not a whole number would decide which orders are completed and
// recomputed: the upload ends naming it, and stores nothing.
TEST_F(UploadTest, AnItemUploadWithAnOrderNumberThatIsNotAWholeNumberStoresNothing) {
  for (const char* hostile : {"0) or (1=1", "", "12a", "1 2", "--1", "1.0", "0x1F"}) {
    SCOPED_TRACE(hostile);
    RawResponse reply =
        UploadItems({Item("1", "101", "1", "15.9", "15.9"), Item(hostile, "102", "1", "9", "9")});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "PED_COD_CENTRAL is not a whole number: \"" + std::string(hostile) + "\"");
    EXPECT_EQ(shop().Value("select count(*) from pedidoitens"), "0");
    EXPECT_EQ(shop().Value("select qtestoque from cadprod where codprod=101"), "120");
  }
}

TEST_F(UploadTest, AnItemUploadWithoutRowsIsRefused) {
  RawResponse reply = UploadItems({});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "DSPedidosItens holds no items");
}

// --- PedidosItens: figures, stock and stock-outs ------------------------------------------

// Each item gets its figures; in stock mode the stock moves, and in cut mode an item with
// more than the stock is cut down to it (or deleted when there is none), the rest recorded
// as a stock-out. A price of 10.0725 makes the cut item's value a tie, 20.145.
TEST_F(UploadTest, StockRules) {
  struct Case {
    const char* name;
    const char* settings;
    const char* stock;
    const char* qt;
    const char* item;  // qt vlliq vlcusto percomissao of the stored item; "" when deleted
    const char* stockAfter;
    const char* stockOut;          // Qt of the stock-out row; "" for none
    const char* otherBranch = "";  // settings of a branch listed before branch 1
  } cases[] = {
      {"enough stock", "CortarEstoqueAPP='S'", "5", "3", "3.000 30.22 0.00 10.00", "2.000", ""},
      {"as much as the stock", "CortarEstoqueAPP='S'", "5", "5", "5.000 50.36 0.00 10.00", "0.000",
       ""},
      {"cut", "CortarEstoqueAPP='S'", "2", "5", "2.000 20.15 14.67 10.00", "0.000", "3.000"},
      {"cut to a fraction", "CortarEstoqueAPP='S'", "1.25", "2.5", "1.250 12.59 9.17 10.00",
       "0.000", "1.250"},
      {"no stock", "CortarEstoqueAPP='S'", "0", "5", "", "0.000", "5.000"},
      {"negative stock", "CortarEstoqueAPP='S'", "-1", "5", "", "-1.000", "5.000"},
      {"no cut mode", "CortarEstoqueAPP='N'", "2", "5", "5.000 50.36 0.00 10.00", "2.000", ""},
      {"no cut mode, enough", "CortarEstoqueAPP='N'", "5", "3", "3.000 30.22 0.00 10.00", "2.000",
       ""},
      {"quotation", "CortarEstoqueAPP='S', PedidosOrcamentoAPP='S'", "2", "5",
       "5.000 50.36 0.00 10.00", "2.000", ""},
      {"quotation, enough", "PedidosOrcamentoAPP='S'", "5", "3", "3.000 30.22 0.00 10.00", "5.000",
       ""},
      {"another order mode", "PedidosOrcamentoAPP=''", "5", "3", "3.000 30.22 0.00 10.00", "5.000",
       ""},
      {"the first branch listed decides", "CortarEstoqueAPP='S'", "5", "3",
       "3.000 30.22 0.00 10.00", "5.000", "", "'S', 'S'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shop().Reset();
    Settings(c.settings);
    if (*c.otherBranch) {
      shop().Exec(std::string("insert into paramgerais (CodFilial, PedidosOrcamentoAPP, "
                              "CortarEstoqueAPP) values (0, ") +
                  c.otherBranch + ")");
    }
    Product(900, c.stock, "7.3333", "10");
    OrderOne();
    const std::string total = std::to_string(std::stod(c.qt) * 10.0725);
    RawResponse reply = UploadItems({Item("1", "900", c.qt, "10.0725", total)});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(shop().Value("select CONCAT_WS(' ',qt,vlliq,vlcusto,percomissao) from pedidoitens"),
              *c.item ? c.item : "<no row>");
    EXPECT_EQ(Stock(900), c.stockAfter);
    const Table stockOuts = shop().Rows(
        "select CodFilial,CodProd,CodCli,CAST(Qt AS CHAR),Data=CURRENT_DATE,"
        "Hora is not null,CodUsur,Usuario,NumPed,CAST(VLUNIT AS CHAR) from ruptura");
    if (*c.stockOut) {
      EXPECT_EQ(stockOuts,
                (Table{{"1", "900", "1542", c.stockOut, "1", "1", "0", "QUENRA", "0", "10.0725"}}));
    } else {
      EXPECT_EQ(stockOuts, Table{});
    }
    // An order left without items is deleted with them.
    EXPECT_EQ(shop().Value("select count(*) from pedido"), *c.item ? "1" : "0");
  }
}

// Figures reach the database as exact decimals: round(x,2) of a figure that ends in 5 at the
// third place rounds up, as it does for the number written out (a double just below would
// round down). The server's regional separator is a comma here, so the texts of the item's
// and the product's numbers come back with one and must be given a point.
TEST_F(UploadTest, FiguresAreRoundedAsExactDecimals) {
  SeparatorScope comma(',');
  Product(901, "50", "8.7655", "0.5");
  OrderOne();
  ASSERT_EQ(UploadItems({Item("1", "901", "1", "10", "10")}).status, 200);
  // vlcomis 0.05; vlcusto 8.8155; vllucro 1.1845; perclucro 11.845; vllucroreal 1.2345;
  // perclucroreal 12.345.
  EXPECT_EQ(shop().Rows("select CONCAT_WS(' ',percomissao,vlcomissao,pcusto,vllucro,perlucro,"
                        "vllucroreal,perlucroreal) from pedidoitens"),
            (Table{{"0.50 0.05 8.7655 1.18 11.85 1.23 12.35"}}));
  EXPECT_EQ(Stock(901), "49.000");
}

// A second upload for an order adds its items, and every item of that order is completed
// again, the earlier upload's included (their stock decreased again, as designed); an order
// that the second upload does not name is left alone.
TEST_F(UploadTest, ASecondUploadForAnOrderRevisitsAllItsItems) {
  ASSERT_EQ(UploadHeaders({Header("A1"), Header("A2")}).status, 200);
  ASSERT_EQ(
      UploadItems({Item("1", "101", "3", "15.9", "47.7"), Item("2", "103", "1", "39.9", "39.9")})
          .status,
      200);
  EXPECT_EQ(Stock(101), "117.000");
  ASSERT_EQ(UploadItems({Item(" 1 ", "102", "2", "17.5", "35", "2")}).status, 200);
  EXPECT_EQ(Stock(101), "114.000");
  EXPECT_EQ(Stock(102), "78.000");
  EXPECT_EQ(Stock(103), "14.000");
  EXPECT_EQ(shop().Rows("select numped,vltotal from pedido order by numped"),
            (Table{{"1", "82.7"}, {"2", "39.9"}}));
  EXPECT_EQ(shop().Value("select count(*) from pedidoitens where percomissao=0"), "0");
}

// The totals of an order from its items (one item: 4 x 25.00 = 100.00, cost price 15, 5%
// commission) and the discount the shop gave.
TEST_F(UploadTest, OrderTotals) {
  struct Case {
    const char* name;
    const char* discount;
    const char* punit;
    // vltotal vlliquido vlorigin vldesconto vlcusto vlcomissao PercComiss perlucro
    // perlucroreal vlpcustovenda vlpcustovendareal; "" when the order is deleted
    const char* totals;
  } cases[] = {
      {"no discount", "NULL", "25",
       "100.00 100.00 100.00 0.00 0.00 1.25 1.25 140.00 40.00 -40.00 60.00"},
      {"discount", "10", "25", "100.00 90.00 90.00 10.00 0.00 1.25 1.39 140.00 33.33 -40.00 60.00"},
      // No net total to divide by: both percentages 0.
      {"discount as large as the items", "100", "25",
       "100.00 0.00 0.00 100.00 0.00 1.25 0.00 140.00 0.00 -40.00 60.00"},
      {"discount larger than the items", "150", "25",
       "100.00 -50.00 -50.00 150.00 0.00 1.25 -2.50 140.00 220.00 -40.00 60.00"},
      {"items without value", "NULL", "0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shop().Reset();
    Product(902, "100", "15", "5");
    OrderOne();
    shop().Exec(std::string("update pedido set vldesconto=") + c.discount);
    const std::string total = std::to_string(4 * std::stod(c.punit));
    ASSERT_EQ(UploadItems({Item("1", "902", "4", c.punit, total)}).status, 200);
    EXPECT_EQ(shop().Value("select CONCAT_WS(' ',vltotal,vlliquido,vlorigin,vldesconto,vlcusto,"
                           "vlcomissao,PercComiss,perlucro,perlucroreal,vlpcustovenda,"
                           "vlpcustovendareal) from pedido"),
              *c.totals ? c.totals : "<no row>");
  }
}

// Item uploads that fail: with the payload's error before anything is stored, or in the
// completion, where the items stored and completed before stay as they are, later ones stay
// without figures and the order's totals are not recomputed.
TEST_F(UploadTest, ItemUploadErrorsKeepWhatWasStored) {
  std::vector<UploadColumn> textQuantity = kItemColumns;
  textQuantity[4].dataType = "AnsiString";
  UploadRow unreadable = Item("1", "102", "\"muito\"", "17.5", "17.5", "2");
  std::vector<UploadColumn> noProduct = kItemColumns;
  noProduct.erase(noProduct.begin() + 2);
  UploadRow withoutProduct = Item("1", "101", "1", "15.9", "15.9");
  withoutProduct.erase(withoutProduct.begin() + 2);
  std::vector<UploadColumn> noOrder = kItemColumns;
  noOrder.erase(noOrder.begin() + 1);
  UploadRow withoutOrder = Item("1", "101", "1", "15.9", "15.9");
  withoutOrder.erase(withoutOrder.begin() + 1);
  struct Case {
    const char* name;
    std::string parameter;
    const char* message;  // the start of the reply
    const char* items;    // codprod qt vlliq numitem percomissao of each stored item
    const char* stock;    // of products 101 and 102
  } cases[] = {
      {"broken document", formats::Base64Encode("{\"Manager\": {\"TableList\": [{"), "[FDBS]", "",
       "120.000 80.000"},
      {"bad base64", "%%%%!!", "[FDBS]", "", "120.000 80.000"},
      {"no PED_COD_CENTRAL", UploadParameter(noOrder, {withoutOrder}),
       "Field 'PED_COD_CENTRAL' not found", "", "120.000 80.000"},
      {"a product that does not exist",
       UploadParameter(kItemColumns,
                       {Item("1", "101", "1", "15.9", "15.9"), Item("1", "999", "1", "5", "5", "2"),
                        Item("1", "102", "1", "17.5", "17.5", "3")}),
       "Product 999 not found",
       "101 1.000 15.90 1 5.00; 999 1.000 5.00 2 0.00; 102 1.000 17.50 3 0.00", "119.000 80.000"},
      {"an unreadable quantity",
       UploadParameter(textQuantity, {Item("1", "101", "\"1\"", "15.9", "15.9"), unreadable}),
       "'' is not a valid floating point value", "101 1.000 15.90 1 5.00; 102 - - - 0.00",
       "119.000 80.000"},
      {"no PRO_COD", UploadParameter(noProduct, {withoutProduct}),
       "'' is not a valid floating point value", "- - - - 0.00", "120.000 80.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shop().Reset();
    OrderOne();
    RawResponse reply = shop().Call("PedidosItens", {{"DSPedidosItens", c.parameter}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.rfind(c.message, 0), 0u) << reply.body;
    std::string items;
    for (const auto& row :
         shop().Rows("select CONCAT_WS(' ',IFNULL(codprod,'-'),IFNULL(qt,'-'),IFNULL(vlliq,'-'),"
                     "IFNULL(numitem,'-'),percomissao) from pedidoitens order by coditem")) {
      items += (items.empty() ? "" : "; ") + row[0];
    }
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(Stock(101) + " " + Stock(102), c.stock);
    EXPECT_EQ(shop().Value("select vltotal from pedido"), "1234.5");
  }
}

// Two uploads for the same product at the same time both decrease its stock. The test holds
// the product's row locked until both uploads wait for it, after each has read the stock, so
// a decrease computed from the stock read would lose one of them.
TEST_F(UploadTest, ConcurrentUploadsLoseNoStockDecrease) {
  ASSERT_EQ(UploadHeaders({Header("A1"), Header("A2")}).status, 200);
  db::TDBConnection lock;
  db::testing::Configure(lock);
  lock.Open();
  lock.StartTransaction();
  lock.ExecSQL("update cadprod set descricao=descricao where codprod=101");
  RawResponse replies[2];
  std::thread uploads[2];
  for (int i = 0; i < 2; ++i) {
    uploads[i] = std::thread([&replies, i] {
      replies[i] =
          UploadItems({Item(std::to_string(i + 1), "101", std::to_string(3 + i), "15.9", "50")});
    });
  }
  // Both wait for the lock: a watchdog, not a measure, turns a hang into a failure. Nothing
  // here may throw while the uploads run.
  bool bothWaiting = false;
  std::string error;
  try {
    for (int tries = 0; tries < 6000 && !bothWaiting; ++tries) {
      bothWaiting = shop().Value(
                        "select count(*) from information_schema.processlist "
                        "where info like 'update cadprod%'") == "2";
      if (!bothWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  lock.Commit();
  for (std::thread& t : uploads) t.join();
  ASSERT_TRUE(bothWaiting) << error;
  EXPECT_EQ(replies[0].status, 200) << replies[0].body;
  EXPECT_EQ(replies[1].status, 200) << replies[1].body;
  EXPECT_EQ(Stock(101), "113.000");
}

}  // namespace
}  // namespace velmora::testing