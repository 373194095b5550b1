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
  // Everything an upload may change: items, orders, stock, stock-outs and the service's
  // record of the items it took.
  static std::string State() {
    std::string state;
    for (const char* sql :
         {"select * from pedidoitens order by coditem", "select * from pedido order by numped",
          "select codprod,qtestoque from cadprod order by codprod",
          "select * from ruptura order by id",
          "select numped,numitem,coditem from velmora_itens_recebidos order by numped,numitem"}) {
      for (const auto& row : shop().Rows(sql)) {
        for (const std::string& value : row) state += value + "|";
        state += "\n";
      }
      state += "--\n";
    }
    return state;
  }
  // Waits until `count` statements like `pattern` are running in other sessions, for at
  // most a minute: a watchdog that turns a hang into a failure, not a measure. Never throws.
  static bool WaitForStatements(const std::string& pattern, int count) {
    try {
      for (int tries = 0; tries < 6000; ++tries) {
        if (shop().Value("select count(*) from information_schema.processlist where info like '" +
                         pattern + "'") == std::to_string(count)) {
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } catch (const std::exception&) {
    }
    return false;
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
// the app's values and the fixed texts.
TEST_F(UploadTest, HeadersBecomeOrdersDatedByTheServersClock) {
  clock::SetShiftForTests(-1);
  RawResponse reply = UploadHeaders({Header("A1"), Header("A2")});
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Table expected = {{"1", "A1", Day(0), "3", "2", "1234.50", "1234.50", "1", "T77", "1542",
                           "E", "S", "entregar cedo", "P1", "S", "", "", "", ""},
                          {"2", "A2", Day(0), "3", "2", "1234.50", "1234.50", "1", "T77", "1542",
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
    UploadRow row = Header("V" + std::to_string(rows.size()));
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

// An upload whose document or values cannot be read ends with its message before any header
// is stored: a value is read as its column's type, never rounded or guessed.
TEST_F(UploadTest, HeaderUploadErrorsStoreNothing) {
  std::vector<UploadColumn> withoutCodtab = kHeaderColumns;
  withoutCodtab.erase(withoutCodtab.begin() + 8);
  std::vector<UploadColumn> textTerm = kHeaderColumns;
  textTerm[1].dataType = "AnsiString";
  UploadRow badTerm = Header("B2");
  badTerm[1] = "\"trinta\"";
  std::vector<UploadColumn> floatCustomer = kHeaderColumns;
  floatCustomer[6].dataType = "Double";
  UploadRow fraction = Header("B2");
  fraction[6] = "1542.5";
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
       "DSPedidos row 2, PRZ_COD: \"trinta\" is not a whole number", ""},
      {"a customer code with a fraction", UploadParameter(floatCustomer, {Header("B1"), fraction}),
       "DSPedidos row 2, CLI_COD: \"1542", ""},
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

// A header the app uploads again (its reply was lost) writes over today's header of the same
// app order while that holds no items, and answers as the first upload did; once items are
// stored for it, the next upload is a new order, and GetNumPed gives the newer. Another
// seller, another tablet customer or another day makes another order.
TEST_F(UploadTest, ARetriedHeaderIsStoredOnce) {
  auto number = [] {
    return OutParams(
        shop().Call("GetNumPed", {{"numpedtab", "A1"}, {"codfunc", "1"}}))["NUMPEDIDO"];
  };
  auto orders = [] {
    return shop().Rows(
        "select numped,numpedtab,codfunc,codclitab,CAST(vltotal AS CHAR) "
        "from pedido order by numped");
  };
  RawResponse first = UploadHeaders({Header("A1")});
  ASSERT_EQ(first.status, 200) << first.body;
  UploadRow changed = Header("A1");
  changed[3] = "99.9";  // TOTAL
  RawResponse retry = UploadHeaders({changed});
  EXPECT_EQ(retry.body, first.body);
  EXPECT_EQ(orders(), (Table{{"1", "A1", "1", "T77", "99.90"}}));
  EXPECT_EQ(number(), "1");

  UploadRow otherSeller = Header("A1");
  otherSeller[4] = "2";
  UploadRow otherCustomer = Header("A1");
  otherCustomer[5] = "\"T78\"";
  ASSERT_EQ(UploadHeaders({otherSeller, otherCustomer, otherCustomer}).status, 200);
  ASSERT_EQ(UploadItems({Item("1", "101", "1", "15.9", "15.9")}).status, 200);
  ASSERT_EQ(UploadHeaders({Header("A1")}).status, 200);
  EXPECT_EQ(number(), "4");
  clock::SetShiftForTests(1);
  ASSERT_EQ(UploadHeaders({Header("A1")}).status, 200);
  EXPECT_EQ(orders(), (Table{{"1", "A1", "1", "T77", "15.90"},
                             {"2", "A1", "2", "T77", "1234.50"},
                             {"3", "A1", "1", "T78", "1234.50"},
                             {"4", "A1", "1", "T77", "1234.50"},
                             {"5", "A1", "1", "T77", "1234.50"}}));
  // Without an app order number a header cannot be found again: each is a new order.
  ASSERT_EQ(UploadHeaders({Header(""), Header("")}).status, 200);
  EXPECT_EQ(shop().Value("select count(*) from pedido where numpedtab=''"), "2");
}

// The same header uploaded by several requests at once (retries that overtook each other)
// leaves one order, each request answered as the first would be. The test holds the row the
// uploads take turns on (the seller's, or for a seller the shop does not know the branch's
// settings) until every upload waits for it, so that all of them run at the same moment.
TEST_F(UploadTest, ConcurrentUploadsOfAHeaderLeaveOneOrder) {
  constexpr int kUploads = 6;
  struct Case {
    const char* seller;
    const char* lock;     // the row the uploads wait for
    const char* waiting;  // their statement while they wait
  } cases[] = {{"1", "select codfunc from cadfunc where codfunc=1 for update",
                "select codfunc from cadfunc%"},
               {"77", "select CodFilial from paramgerais where CodFilial=1 for update",
                "select CodFilial from paramgerais%"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seller);
    shop().Reset();
    const std::string answer = UploadHeaders({}).body;
    UploadRow header = Header("C1");
    header[4] = c.seller;
    db::TDBConnection lock;
    db::testing::Configure(lock);
    lock.Open();
    lock.StartTransaction();
    lock.ExecSQL(c.lock);
    RawResponse replies[kUploads];
    std::vector<std::thread> uploads;
    for (int i = 0; i < kUploads; ++i) {
      uploads.emplace_back([&replies, &header, i] {
        try {
          replies[i] = UploadHeaders({header});
        } catch (const std::exception& e) {
          replies[i].body = e.what();
        }
      });
    }
    const bool allWaiting = WaitForStatements(c.waiting, kUploads);
    lock.Commit();
    for (std::thread& t : uploads) t.join();
    ASSERT_TRUE(allWaiting);
    for (const RawResponse& reply : replies) {
      EXPECT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(reply.body, answer);
    }
    EXPECT_EQ(shop().Value("select count(*) from pedido"), "1");
  }
}

// A header uploaded again while an item upload of its order is storing items: the header
// waits for the order, sees the items once they are committed, and is a new order then;
// the order with the items keeps its values. The test stands in for the item upload.
TEST_F(UploadTest, AHeaderUploadedAgainWhileItemsAreStoredIsANewOrder) {
  OrderOne();
  db::TDBConnection items;
  db::testing::Configure(items);
  items.Open();
  items.StartTransaction();
  items.ExecSQL("select numped from pedido where numped=1 for update");
  items.ExecSQL(
      "insert into pedidoitens (numped,numitem,codprod,qt,vlliq) values ('1',1,101,1,15.9)");
  UploadRow again = Header("A1");
  again[3] = "99.9";  // TOTAL
  RawResponse reply;
  std::thread upload([&reply, &again] {
    try {
      reply = UploadHeaders({again});
    } catch (const std::exception& e) {
      reply.body = e.what();
    }
  });
  const bool waiting = WaitForStatements("select numped from pedido where numped=%", 1);
  items.Commit();
  upload.join();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(shop().Rows("select numped,CAST(vltotal AS CHAR) from pedido order by numped"),
            (Table{{"1", "1234.50"}, {"2", "99.90"}}));
}

// A link lost in the middle of a header upload fails that header (its message is the result
// text); the headers after it are stored on a new link.
TEST_F(UploadTest, AHeaderUploadGoesOnOnANewLinkWhenItsLinkIsLost) {
  shop().Exec(
      "CREATE TRIGGER velmora_falha BEFORE INSERT ON pedido FOR EACH ROW "
      "IF NEW.numpedtab='H1' THEN DO SLEEP(30); END IF");
  RawResponse reply;
  std::thread upload([&reply] {
    try {
      reply = UploadHeaders({Header("H1"), Header("H2")});
    } catch (const std::exception& e) {
      reply.body = e.what();
    }
  });
  const bool sleeping = WaitForStatements("DO SLEEP%", 1);  // the trigger's statement
  std::string error;
  try {
    for (const auto& row : shop().Rows("select id from information_schema.processlist where "
                                       "info like 'DO SLEEP%'")) {
      shop().Exec("KILL CONNECTION " + row[0]);
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  upload.join();
  shop().Exec("DROP TRIGGER IF EXISTS velmora_falha");
  ASSERT_TRUE(sleeping);
  ASSERT_EQ(error, "");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(ResultText(reply).find("connection"), std::string::npos) << reply.body;
  EXPECT_EQ(shop().Rows("select numpedtab from pedido"), (Table{{"H2"}}));
}

// --- PedidosItens: refusals before anything is stored ------------------------------------

// An order number that is not a whole number would decide which orders are completed and
// recomputed: the upload ends naming its row, and stores nothing.
TEST_F(UploadTest, AnItemUploadWithAnOrderNumberThatIsNotAWholeNumberStoresNothing) {
  for (const char* hostile : {"0) or (1=1", "", "12a", "1 2", "--1", "1.0", "0x1F"}) {
    SCOPED_TRACE(hostile);
    RawResponse reply =
        UploadItems({Item("1", "101", "1", "15.9", "15.9"), Item(hostile, "102", "1", "9", "9")});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "DSPedidosItens row 2, PED_COD_CENTRAL: \"" + std::string(hostile) +
                              "\" is not a whole number");
    EXPECT_EQ(shop().Value("select count(*) from pedidoitens"), "0");
    EXPECT_EQ(shop().Value("select qtestoque from cadprod where codprod=101"), "120");
  }
}

// An upload without rows is refused; one whose rows the app all deleted stores nothing and
// succeeds.
TEST_F(UploadTest, AnItemUploadWithoutRowsIsRefused) {
  RawResponse reply = UploadItems({});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "DSPedidosItens holds no items");
  OrderOne();
  UploadShape deleted;
  deleted.deleted = {0};
  reply = UploadItems({Item("1", "101", "1", "15.9", "15.9")}, kItemColumns, deleted);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(shop().Value("select count(*) from pedidoitens"), "0");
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

// A later upload for an order adds its new items; the earlier ones keep their quantities,
// figures and stock effects, and the totals cover all of them. An item the order holds
// already (the same ITM_COD) is not stored again, rows the app marked as deleted are not
// stored at all, and order numbers are stored in their canonical digits.
TEST_F(UploadTest, ALaterUploadLeavesTheEarlierItemsAlone) {
  OrderOne();
  ASSERT_EQ(UploadItems({Item("1", "104", "3", "24", "72")}).status, 200);
  auto items = [] {
    return shop().Rows(
        "select numped,numitem,codprod,CONCAT_WS(' ',qt,vlliq,percomissao) "
        "from pedidoitens order by coditem");
  };
  const Table first = items();
  UploadShape withDeleted;
  withDeleted.deleted = {2};
  RawResponse later = UploadItems(
      {Item(" +01 ", "101", "1", "15.9", "15.9", "2"), Item("01", "104", "1", "24", "24", "1"),
       Item("abc", "999", "-1", "-5", "0", "3")},
      kItemColumns, withDeleted);
  ASSERT_EQ(later.status, 200) << later.body;
  EXPECT_EQ(first, (Table{{"1", "1", "104", "3.000 72.00 4.00"}}));
  Table expected = first;
  expected.push_back({"1", "2", "101", "1.000 15.90 5.00"});
  EXPECT_EQ(items(), expected);
  EXPECT_EQ(Stock(104) + " " + Stock(101), "1.000 119.000");
  EXPECT_EQ(shop().Value("select count(*) from ruptura"), "0");
  EXPECT_EQ(shop().Value("select CAST(vltotal AS CHAR) from pedido"), "87.90");
}

// The app uploads the same items again when a reply is lost: the retry answers as the first
// upload did and changes nothing, whether the stock served the item, cut it, or could serve
// none of it (the item and then its order were deleted, and the retry still succeeds).
TEST_F(UploadTest, ARetriedItemUploadChangesNothing) {
  struct Case {
    const char* name;
    const char* stock;
    const char* stockAfter;
    const char* stockOuts;  // their Qt
  } cases[] = {{"served", "10", "7.000", ""},
               {"cut", "2", "0.000", "1.000"},
               {"none served", "0", "0.000", "3.000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shop().Reset();
    Product(900, c.stock, "7.3333", "10");
    OrderOne();
    const std::vector<UploadRow> rows = {Item("1", "900", "3", "10", "30")};
    RawResponse first = UploadItems(rows);
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string stored = State();
    RawResponse retry = UploadItems(rows);
    EXPECT_EQ(retry.status, 200) << retry.body;
    EXPECT_EQ(retry.body, first.body);
    EXPECT_EQ(State(), stored);
    EXPECT_EQ(Stock(900), c.stockAfter);
    std::string stockOuts;
    for (const auto& row : shop().Rows("select CAST(Qt AS CHAR) from ruptura")) stockOuts += row[0];
    EXPECT_EQ(stockOuts, c.stockOuts);
  }
}

// The totals of an order from its items (one item: 4 x 25.00 = 100.00, cost price 15, 5%
// commission) and the discount the shop gave.
TEST_F(UploadTest, OrderTotals) {
  struct Case {
    const char* name;
    const char* discount;
    const char* punit;
    // vltotal vlliquido vlorigin vldesconto vlcusto vlcomissao PercComiss perlucro
    // perlucroreal vlpcustovenda vlpcustovendareal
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
      // Free items: the order keeps its header with totals of 0, so that its items and the
      // stock they took still belong to an order.
      {"items without value", "NULL", "0",
       "0.00 0.00 0.00 0.00 0.00 0.00 0.00 0.00 0.00 240.00 60.00"},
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
              c.totals);
  }
}

// An item upload that fails changes nothing: refused while its values are read, refused
// when an order or a product does not exist, or failing inside the database, its earlier
// items included (here one item served, one cut down to the stock). The order's items,
// totals, stock and stock-outs stay as the first upload left them.
TEST_F(UploadTest, ItemUploadErrorsChangeNothing) {
  std::vector<UploadColumn> noOrder = kItemColumns;
  noOrder.erase(noOrder.begin() + 1);
  std::vector<UploadColumn> noProduct = kItemColumns;
  noProduct.erase(noProduct.begin() + 2);
  std::vector<UploadColumn> texts = kItemColumns;
  for (UploadColumn& c : texts) c = {c.name, "AnsiString", 40};
  const std::vector<UploadRow> good = {Item("1", "102", "2", "17.5", "35", "2"),
                                       Item("1", "104", "9", "24", "216", "3")};
  auto with = [&good](UploadRow bad) {
    std::vector<UploadRow> rows = good;
    rows.push_back(std::move(bad));
    return rows;
  };
  auto without = [](UploadRow row, size_t column) {
    row.erase(row.begin() + static_cast<std::ptrdiff_t>(column));
    return row;
  };
  auto quoted = [](UploadRow row) {
    for (std::string& value : row) {
      if (value.front() != '"') value = Json(value);
    }
    return row;
  };
  UploadRow fraction = quoted(Item("1", "101", "1", "15.9", "15.9", "4"));
  fraction[2] = "\"101.5\"";
  UploadRow customer = quoted(Item("1", "101", "1", "15.9", "15.9", "4"));
  customer[0] = "\"abc\"";
  UploadRow quantity = quoted(Item("1", "101", "muito", "15.9", "15.9", "4"));
  UploadRow promotion = quoted(Item("1", "101", "1", "15.9", "15.9", "4"));
  promotion[8] = Json("PROMOCAO DO MES");
  struct Case {
    const char* name;
    std::string parameter;
    const char* message;  // the start of the reply
  } cases[] = {
      {"broken document", formats::Base64Encode("{\"Manager\": {\"TableList\": [{"), "[FDBS]"},
      {"bad base64", "%%%%!!", "[FDBS]"},
      {"no PED_COD_CENTRAL", UploadParameter(noOrder, {without(good[0], 1)}),
       "Field 'PED_COD_CENTRAL' not found"},
      {"no PRO_COD", UploadParameter(noProduct, {without(good[0], 2)}),
       "Field 'PRO_COD' not found"},
      {"a product code with a fraction", UploadParameter(texts, with(fraction)),
       "DSPedidosItens row 3, PRO_COD: \"101.5\" is not a whole number"},
      {"a customer code that is no number", UploadParameter(texts, with(customer)),
       "DSPedidosItens row 3, CLI_COD: \"abc\" is not a whole number"},
      {"an unreadable quantity", UploadParameter(texts, with(quantity)),
       "DSPedidosItens row 3, ITM_QUANTIDADE: \"muito\" is not a number"},
      {"a negative quantity",
       UploadParameter(kItemColumns, with(Item("1", "101", "-2", "15.9", "-31.8", "4"))),
       "DSPedidosItens row 3, ITM_QUANTIDADE: -2 is not above 0"},
      {"an order that does not exist",
       UploadParameter(kItemColumns, with(Item("999", "101", "1", "15.9", "15.9", "4"))),
       "DSPedidosItens row 3, PED_COD_CENTRAL: order 999 does not exist"},
      {"a negative order",
       UploadParameter(kItemColumns, with(Item("-1", "101", "1", "15.9", "15.9", "4"))),
       "DSPedidosItens row 3, PED_COD_CENTRAL: order -1 does not exist"},
      {"an order number of 25 digits",
       UploadParameter(kItemColumns,
                       with(Item("1234567890123456789012345", "101", "1", "15.9", "15.9", "4"))),
       "DSPedidosItens row 3, PED_COD_CENTRAL: order 1234567890123456789012345 does not exist"},
      {"a product that does not exist",
       UploadParameter(kItemColumns, with(Item("1", "999", "1", "5", "5", "4"))),
       "DSPedidosItens row 3, PRO_COD: product 999 does not exist"},
      {"the same item twice",
       UploadParameter(kItemColumns, with(Item("+1", "101", "1", "15.9", "15.9", "2"))),
       "DSPedidosItens row 3, ITM_COD: 2 repeats row 1 of order 1"},
      {"a product without a cost price",
       UploadParameter(kItemColumns, with(Item("1", "905", "1", "5", "5", "4"))),
       "Product 905: pcusto is null"},
      {"a promotion longer than its column", UploadParameter(texts, with(promotion)),
       "DSPedidosItens row 3: Data too long for column 'promocao'"},
      {"a quantity beyond its column",
       UploadParameter(kItemColumns, with(Item("1", "101", "1e12", "1", "1", "4"))),
       "DSPedidosItens row 3: Out of range value for column 'qt'"},
      {"a quantity its column stores as 0",
       UploadParameter(kItemColumns, with(Item("1", "101", "0.0004", "1", "1", "4"))),
       "DSPedidosItens row 3, ITM_QUANTIDADE: 0.0004 is stored as 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shop().Reset();
    shop().Exec("insert into cadprod (codprod,descricao,qtestoque,pcusto) values (905,'x',5,NULL)");
    OrderOne();
    ASSERT_EQ(UploadItems({Item("1", "101", "1", "15.9", "15.9")}).status, 200);
    const std::string before = State();
    RawResponse reply = shop().Call("PedidosItens", {{"DSPedidosItens", c.parameter}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.rfind(c.message, 0), 0u) << reply.body;
    EXPECT_EQ(State(), before);
  }
}

// The database refusing any one statement of an upload, here with a trigger that raises on
// it, rolls the whole upload back: its items, their figures, cuts and deletions, the stock,
// the stock-outs, the record of items taken and the orders' totals stay as they were. The
// upload holds an item served, one cut down to the stock and, in a second order, one that
// the stock cannot serve (deleted, and its order with it). Without a trigger it succeeds.
TEST_F(UploadTest, AFailureAtAnyStatementChangesNothing) {
  struct Case {
    const char* statement;
    const char* trigger;  // "BEFORE ... ON table" and the condition on NEW or OLD
  } cases[] = {
      {"the insert of the last item", "BEFORE INSERT ON pedidoitens FOR EACH ROW IF NEW.numitem=4"},
      {"the record of the last item",
       "BEFORE INSERT ON velmora_itens_recebidos FOR EACH ROW IF NEW.numitem=4"},
      {"the figures of the last item",
       "BEFORE UPDATE ON pedidoitens FOR EACH ROW IF NEW.numitem=4"},
      {"the cut of an item", "BEFORE UPDATE ON pedidoitens FOR EACH ROW IF NEW.qt<OLD.qt"},
      {"the deletion of an item", "BEFORE DELETE ON pedidoitens FOR EACH ROW IF TRUE"},
      {"the second stock-out", "BEFORE INSERT ON ruptura FOR EACH ROW IF NEW.CodProd=201"},
      {"the stock of the second product",
       "BEFORE UPDATE ON cadprod FOR EACH ROW IF NEW.codprod=104"},
      {"an order's totals", "BEFORE UPDATE ON pedido FOR EACH ROW IF TRUE"},
      {"the deletion of an order", "BEFORE DELETE ON pedido FOR EACH ROW IF TRUE"},
      {"nothing", ""},
  };
  const std::vector<UploadRow> upload = {
      Item("1", "102", "2", "17.5", "35", "2"), Item("1", "104", "9", "24", "216", "3"),
      Item("1", "103", "1", "39.9", "39.9", "4"), Item("2", "201", "1", "60", "60", "1")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    shop().Reset();
    ASSERT_EQ(UploadHeaders({Header("A1"), Header("A2")}).status, 200);
    ASSERT_EQ(UploadItems({Item("1", "101", "1", "15.9", "15.9")}).status, 200);
    const std::string before = State();
    if (*c.trigger) {
      shop().Exec(std::string("CREATE TRIGGER velmora_falha ") + c.trigger +
                  " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT='injected'; END IF");
    }
    RawResponse reply = UploadItems(upload);
    shop().Exec("DROP TRIGGER IF EXISTS velmora_falha");
    if (!*c.trigger) {
      ASSERT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(Stock(102) + " " + Stock(103) + " " + Stock(104), "78.000 14.000 0.000");
      EXPECT_EQ(shop().Rows("select CodProd,CAST(Qt AS CHAR) from ruptura order by id"),
                (Table{{"104", "5.000"}, {"201", "1.000"}}));
      EXPECT_EQ(shop().Rows("select numped,CAST(vltotal AS CHAR) from pedido"),
                (Table{{"1", "186.80"}}));
      continue;
    }
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.substr(reply.body.size() - 8), "injected") << reply.body;
    EXPECT_EQ(State(), before);
  }
}

// Two uploads for the same product at the same time never serve more than its stock, and
// lose no decrease. The test holds the product's row until both uploads wait for it, so
// both would read the same stock if they read it before their lock; the one that comes
// second sees what the first left, and is cut.
TEST_F(UploadTest, ConcurrentUploadsNeverServeMoreThanTheStock) {
  ASSERT_EQ(UploadHeaders({Header("A1"), Header("A2")}).status, 200);
  db::TDBConnection lock;
  db::testing::Configure(lock);
  lock.Open();
  lock.StartTransaction();
  lock.ExecSQL("select qtestoque from cadprod where codprod=104 for update");
  RawResponse replies[2];
  std::thread uploads[2];
  for (int i = 0; i < 2; ++i) {
    uploads[i] = std::thread([&replies, i] {
      try {
        replies[i] = UploadItems({Item(std::to_string(i + 1), "104", "3", "24", "72")});
      } catch (const std::exception& e) {
        replies[i].body = e.what();
      }
    });
  }
  const bool bothWaiting = WaitForStatements("select codprod,qtestoque,pcusto from cadprod%", 2);
  lock.Commit();
  for (std::thread& t : uploads) t.join();
  ASSERT_TRUE(bothWaiting);
  EXPECT_EQ(replies[0].status, 200) << replies[0].body;
  EXPECT_EQ(replies[1].status, 200) << replies[1].body;
  EXPECT_EQ(Stock(104), "0.000");
  EXPECT_EQ(shop().Rows("select CAST(qt AS CHAR) from pedidoitens order by qt"),
            (Table{{"1.000"}, {"3.000"}}));
  EXPECT_EQ(shop().Rows("select CAST(Qt AS CHAR) from ruptura"), (Table{{"2.000"}}));
}

// Copies of one item upload at the same moment (retries that overtook the first try) store
// its item once and move the stock once; each is answered as the first. The test holds the
// order until both wait for it.
TEST_F(UploadTest, ConcurrentCopiesOfAnItemUploadStoreItOnce) {
  OrderOne();
  db::TDBConnection lock;
  db::testing::Configure(lock);
  lock.Open();
  lock.StartTransaction();
  lock.ExecSQL("select numped from pedido where numped=1 for update");
  RawResponse replies[2];
  std::thread uploads[2];
  for (int i = 0; i < 2; ++i) {
    uploads[i] = std::thread([&replies, i] {
      try {
        replies[i] = UploadItems({Item("1", "104", "3", "24", "72")});
      } catch (const std::exception& e) {
        replies[i].body = e.what();
      }
    });
  }
  const bool bothWaiting = WaitForStatements("select numped from pedido%", 2);
  lock.Commit();
  for (std::thread& t : uploads) t.join();
  ASSERT_TRUE(bothWaiting);
  EXPECT_EQ(replies[0].status, 200) << replies[0].body;
  EXPECT_EQ(replies[1].body, replies[0].body);
  EXPECT_EQ(shop().Value("select count(*) from pedidoitens"), "1");
  EXPECT_EQ(Stock(104), "1.000");
}

// An order whose items were all cut is deleted; should the database give its number to a
// new order (as a server may after a restart), the new order's items are its own, not
// retries of the deleted order's.
TEST_F(UploadTest, ANumberGivenAgainIsANewOrder) {
  Product(900, "0", "7.3333", "10");
  OrderOne();
  ASSERT_EQ(UploadItems({Item("1", "900", "3", "10", "30")}).status, 200);
  ASSERT_EQ(shop().Value("select count(*) from pedido"), "0");
  shop().Exec("ALTER TABLE pedido AUTO_INCREMENT=1");
  ASSERT_EQ(UploadHeaders({Header("B1")}).status, 200);
  ASSERT_EQ(shop().Value("select numped from pedido"), "1");
  ASSERT_EQ(UploadItems({Item("1", "101", "2", "15.9", "31.8")}).status, 200);
  EXPECT_EQ(shop().Rows("select numped,codprod from pedidoitens"), (Table{{"1", "101"}}));
  EXPECT_EQ(Stock(101), "118.000");
}

// A deadlock between an upload and another session rolls the upload's transaction back; the
// upload runs it again and succeeds, storing its item once. The test's session holds product
// 104 and has written many rows, so that the database chooses the upload (which has locked
// 101 and waits for 104) as the deadlock's victim when the session asks for 101.
TEST_F(UploadTest, AnUploadThatLosesADeadlockRunsAgain) {
  OrderOne();
  db::TDBConnection other;
  db::testing::Configure(other);
  other.Open();
  other.StartTransaction();
  other.ExecSQL("insert into ruptura (CodProd,Qt) select 1,seq from seq_1_to_2000");
  other.ExecSQL("select qtestoque from cadprod where codprod=104 for update");
  RawResponse reply;
  std::thread upload([&reply] {
    try {
      reply = UploadItems(
          {Item("1", "101", "1", "15.9", "15.9", "1"), Item("1", "104", "1", "24", "24", "2")});
    } catch (const std::exception& e) {
      reply.body = e.what();
    }
  });
  const bool waiting = WaitForStatements("select codprod,qtestoque,pcusto from cadprod%", 1);
  std::string error;
  try {
    if (waiting) other.ExecSQL("select qtestoque from cadprod where codprod=101 for update");
  } catch (const std::exception& e) {
    error = e.what();  // the session itself chosen as the victim: the test proves nothing
  }
  other.Rollback();
  upload.join();
  ASSERT_TRUE(waiting);
  ASSERT_EQ(error, "");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(shop().Rows("select codprod,CAST(qt AS CHAR) from pedidoitens order by codprod"),
            (Table{{"101", "1.000"}, {"104", "1.000"}}));
  EXPECT_EQ(Stock(101) + " " + Stock(104), "119.000 3.000");
}

}  // namespace
}  // namespace velmora::testing