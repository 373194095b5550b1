// Order headers uploaded over HTTP against the demo shop: the orders they make, the checks
// before any is stored, and retries and copies that leave one order.
#include <thread>

#include "formats/base64.h"
#include "formats/json_reader.h"
#include "platform/db/connection.h"
#include "platform/db/test_db.h"
#include "tests/upload_test.h"

namespace velmora::testing {
namespace {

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

}  // namespace
}  // namespace velmora::testing
