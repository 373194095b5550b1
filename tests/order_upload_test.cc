// Order items uploaded over HTTP against the demo shop: checks before anything is stored,
// figures, stock, stock-outs, order totals, retries, failures and concurrent uploads; and a
// seller's whole day.
#include <thread>

#include "formats/base64.h"
#include "platform/db/connection.h"
#include "platform/db/test_db.h"
#include "tests/upload_test.h"

namespace velmora::testing {
namespace {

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