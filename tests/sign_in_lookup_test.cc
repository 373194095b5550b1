// Sign-in, customer lookup, order number and print request against the demo shop: over HTTP,
// and sign-in's out parameters (which its pure JSON reply does not carry) through the event
// dispatch on a data module of the test's own.
#include <cstdio>

#include "orders/dm.h"
#include "pipeline/event_dispatch.h"
#include "platform/clock.h"
#include "platform/text/date_time.h"
#include "platform/text/strings.h"
#include "tests/shop_fixture.h"

namespace velmora::testing {
namespace {

// A moment of the server's clock as the database writes it: "yyyy-mm-dd hh:mm:ss".
std::string SqlMoment(double days) {
  // The fields are zero-padded and run from year to second, so two of these texts compare as
  // strings in time order. SignIn relies on that when it checks a logged moment with EXPECT_LE.
  text::DateTimeParts p = text::DecodeDateTime(days);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return out;
}

// The date `offset` days from the server's today: "yyyy-mm-dd".
std::string Day(int offset) { return SqlMoment(clock::Today() + offset).substr(0, 10); }

// Update statements the database has run so far, whoever ran them.
long Updates(Shop& shop) {
  // The counter belongs to the whole database server and keeps growing, so a single value says
  // nothing; callers subtract two readings. It counts statements, not changed rows, so an update
  // that matches no row still adds one, and reading it with a select adds none.
  return std::stol(
      shop.Value("select VARIABLE_VALUE from information_schema.GLOBAL_STATUS "
                 "where VARIABLE_NAME='COM_UPDATE'"));
}

// Checks both ways into the shop that the other tests depend on: the test's own connection to the
// database, and the running service over HTTP.
TEST_F(ShopTest, TheDemoShopIsLoaded) {
  EXPECT_EQ(shop().Value("select nome from cadfunc where codfunc=1"), "Ana Souza");
  EXPECT_EQ(shop().Call("getEstados", {}, "GET").status, 200);
}

// --- Configuracao ---------------------------------------------------------------------

struct SignInReply {
  int status = 0;
  std::string result;
  std::map<std::string, std::string> params;  // by upper-case name
};

// Configuracao run as the service runs it, on a data module of the test's own, so that the
// out parameters can be read.
SignInReply SignIn(const Fields& inputs) {
  // The request state is filled by hand with what an HTTP request would have brought: the method,
  // the event name and the parameters. All of it has to be in place before DispatchEvent, which
  // takes nothing but the data module and this state.
  orders::TDM dm;
  pipeline::RequestState state;
  state.requestType = formats::TRequestType::rtPost;
  state.uri.SetEventName("Configuracao");
  state.params = std::make_unique<formats::TDWParams>();
  for (const auto& [name, value] : inputs) state.params->CreateParam(name, value);
  pipeline::DispatchEvent(dm, state);
  SignInReply reply{state.status, state.resultText, {}};
  // After the dispatch the list is read whole, inputs as well as outputs, which is why a test can
  // also look up SENHA here. Upper-casing the names frees the lookups from the spelling a
  // parameter was created with.
  for (size_t i = 0; i < state.params->Count(); ++i) {
    formats::TJSONParam* p = state.params->GetRec(static_cast<int>(i));
    reply.params[text::UpperAscii(p->ParamName())] = p->AsString();
  }
  return reply;
}

TEST_F(ShopTest, SignIn) {
  // Settings of distinct letters, so that no two out parameters can be swapped unseen.
  const std::string kSettings =
      "update paramgerais set ExibeEstoqueAPP='E', ImportaCidadesAPP='I', "
      "CriticarEstoqueAPP='C', AlteraPrecoAPP='A', DescontoProdAPP='D', TipoTabelaAPP='T'";
  // ESPANHOL and the two versions are not set by kSettings, so their values here are those of the
  // demo shop. The single letters match the update above, for example ExibeEstoqueAPP='E' comes
  // back as EXIBEESTOQUE.
  const std::map<std::string, std::string> kOutSettings = {
      {"VERSAOATUAL", "2.4.1"}, {"VERSAOATUALSABLO", "1.0.7"}, {"EXIBEESTOQUE", "E"},
      {"ESPANHOL", "N"},        {"IMPORTACIDADE", "I"},        {"CRITICARESTOQUEAPP", "C"},
      {"ALTERAPRECOAPP", "A"},  {"DESCONTOPRODAPP", "D"},      {"TIPOTABELAAPP", "T"}};
  // A null pointer keeps "no log row" apart from "", which means a row was logged with an empty
  // usuario, as after a wrong password.
  constexpr const char* kNoRow = nullptr;
  // Two length rules show in the cases, both measured on trimmed text. An e-mail of 5 characters
  // is not looked up and leaves CODFUNC and LIBERADO empty, while one of 6 that matches nobody
  // gives 1000 and N. An iMei of 5 characters writes no log row and one of 6 does, stored with its
  // blanks. The rules are independent: the short e-mail cases still log a row, and the short iMei
  // cases still find the seller.
  struct Case {
    const char* name;
    const char* setup;
    const char* email;
    const char* senha;
    const char* imei;
    const char* result;
    const char* codFunc;
    const char* liberado;
    const char* logUser;  // usuario of the one log row; kNoRow: no log row
  } cases[] = {
      {"seller found", "", "ana@loja.com.br", "1234", "IMEI-0001", R"({"versao":"2.4.1"})", "1",
       "S", "Ana Souza"},
      {"disabled seller", "", "carla@loja.com.br", "senha", "IMEI-0001", R"({"versao":"2.4.1"})",
       "3", "N", "Carla Dias"},
      {"wrong password", "", "ana@loja.com.br", "4321", "IMEI-0001", R"({"versao":"2.4.1"})",
       "1000", "N", ""},
      {"quote in a stored password", "update cadfunc set SenhaVendedor='a''b' where codfunc=2",
       "bruno@loja.com.br", "a'b", "IMEI-0001", R"({"versao":"2.4.1"})", "2", "S", "Bruno Lima"},
      {"quote as an ordinary character", "", "ana@loja.com.br", "x' or '1'='1", "IMEI-0001",
       R"({"versao":"2.4.1"})", "1000", "N", ""},
      {"e-mail compared as sent", "", " ana@loja.com.br", "1234", "IMEI-0001",
       R"({"versao":"2.4.1"})", "1000", "N", ""},
      {"e-mail of 5 characters", "update cadfunc set Email='a@b.c' where codfunc=2", "a@b.c",
       "abcd", "IMEI-0001", R"({"versao":"2.4.1"})", "", "", ""},
      {"e-mail of 5 characters trimmed", "", " \ta@b.c  ", "abcd", "IMEI-0001",
       R"({"versao":"2.4.1"})", "", "", ""},
      {"e-mail of 6 characters", "", "ab@c.d", "abcd", "IMEI-0001", R"({"versao":"2.4.1"})", "1000",
       "N", ""},
      {"no e-mail", "", "", "", "IMEI-0001", R"({"versao":"2.4.1"})", "", "", ""},
      {"iMei of 5 characters", "", "ana@loja.com.br", "1234", "12345", R"({"versao":"2.4.1"})", "1",
       "S", kNoRow},
      {"iMei of 5 characters trimmed", "", "ana@loja.com.br", "1234", "  12345 ",
       R"({"versao":"2.4.1"})", "1", "S", kNoRow},
      {"iMei of 6 characters stored as sent", "", "ana@loja.com.br", "1234", " 123456",
       R"({"versao":"2.4.1"})", "1", "S", "Ana Souza"},
      {"no settings for branch 1", "update paramgerais set CodFilial=2", "ana@loja.com.br", "1234",
       "", R"({"versao":0})", "1", "S", kNoRow},
      {"version unescaped", R"(update paramgerais set VersaoApp='2.5"b')", "", "", "",
       R"({"versao":"2.5"b"})", "", "", kNoRow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh shop, because the setup statements change sellers and settings and
    // the previous case may have left a log row, which would break the check for exactly one.
    shop().Reset();
    // The common settings go in before the case's own setup, so that a setup can still override
    // them or move them to another branch.
    shop().Exec(kSettings);
    if (*c.setup) shop().Exec(c.setup);
    const std::string before = SqlMoment(clock::Now());
    SignInReply reply = SignIn({{"Email", c.email}, {"Senha", c.senha}, {"iMei", c.imei}});
    // Together with `before` this brackets the moment the log row may carry. The clock counts in
    // days, so 1.0 / 86400 adds one second, slack for a stored time that lands on the following
    // second.
    const std::string after = SqlMoment(clock::Now() + 1.0 / 86400);
    ASSERT_EQ(reply.status, 200) << reply.result;
    EXPECT_EQ(reply.result, c.result);
    // Indexing the map yields "" for a parameter that is absent, so an expected "" accepts both a
    // missing and an empty one.
    EXPECT_EQ(reply.params["CODFUNC"], c.codFunc);
    EXPECT_EQ(reply.params["LIBERADO"], c.liberado);
    // The password comes back exactly as sent in every case, also when no seller was looked up.
    EXPECT_EQ(reply.params["SENHA"], c.senha);
    std::map<std::string, std::string> settings;  // all empty without settings for branch 1
    // The expected version is read back from the table because one setup changes it to 2.5"b. When
    // the setup moves the settings to branch 2 no row is found, `settings` stays empty, and every
    // setting is then expected as "".
    auto version = shop().Rows("select VersaoApp from paramgerais where CodFilial=1");
    if (!version.empty()) {
      settings = kOutSettings;
      settings["VERSAOATUAL"] = version[0][0];
    }
    // The loop runs over the full list of names rather than over `settings`, so the case without
    // settings still checks each parameter for being empty.
    for (const auto& [name, value] : kOutSettings) {
      EXPECT_EQ(reply.params[name], settings[name]) << name;
    }

    auto log = shop().Rows(
        "select iMei, usuario, date_format(DtConexao,'%Y-%m-%d'), "
        "date_format(HrConexao,'%Y-%m-%d %H:%i:%s') from log_quenra");
    // This compares pointers, not texts: a case with "" goes on to the row checks below.
    if (c.logUser == kNoRow) {
      EXPECT_TRUE(log.empty());
      continue;
    }
    // An assertion rather than an expectation, since the lines below index the first row.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0][0], c.imei);
    EXPECT_EQ(log[0][1], c.logUser);
    EXPECT_EQ(log[0][2], before.substr(0, 10));
    // Plain string comparison is enough, as both sides have the same fixed-width form.
    EXPECT_LE(before, log[0][3]);
    EXPECT_LE(log[0][3], after);
  }
}

// The reply of the pure JSON event is the result text alone; the connection log takes its
// date from the server's clock, not from the database's.
TEST_F(ShopTest, SignInOverHttp) {
  // With the service's clock one day behind the database's, a date taken from the database would
  // differ from Day(0) below. The shift stays in force until the next Reset.
  clock::SetShiftForTests(-1);
  RawResponse reply = shop().Call(
      "Configuracao", {{"Email", "ana@loja.com.br"}, {"Senha", "1234"}, {"iMei", "IMEI-0001"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"versao":"2.4.1"})");
  // The middle column is the database's own comparison, "1" when true: the date and the time of
  // the log row name the same day. Day(0) is computed under the shift, so it is the shifted today.
  EXPECT_EQ(shop().Rows("select usuario, DtConexao = date(HrConexao), "
                        "date_format(DtConexao,'%Y-%m-%d') from log_quenra"),
            (std::vector<std::vector<std::string>>{{"Ana Souza", "1", Day(0)}}));

  // Without any settings row the version is the bare number 0, not a quoted text.
  shop().Exec("delete from paramgerais");
  EXPECT_EQ(shop().Call("Configuracao").body, R"({"versao":0})");
}

// --- NovoCliente ----------------------------------------------------------------------

TEST_F(ShopTest, CustomerLookup) {
  // Customers stored in the forms the odd cases look for: the company pattern of a
  // punctuated personal number, eleven zeros, a number stored as typed in Spanish, a short
  // number, and two customers sharing one number.
  const char* kCustomers =
      "insert into cadcliente (CODCLI, nome, cpf, cnpj) values "
      "(3001, 'Forma de empresa', NULL, '12.345.678/909-'), "
      "(3002, 'Sem documento', '000.000.000-00', NULL), "
      "(3003, 'Cliente espanhol', '12345678909', NULL), "
      "(3004, 'Numero curto', '123.456.789-0', NULL), "
      "(3005, 'Primeiro', '111.222.333-44', NULL), "
      "(3006, 'Segundo', NULL, '111.222.333-44')";
  // Switches the shop to comparing the trimmed number as typed, with no reformatting into a
  // personal or company pattern.
  const char* kSpanish = "update paramgerais set EspanholAPP='S'";
  // The length of the trimmed text as sent, punctuation included, picks the pattern: up to 12
  // characters the personal one, from 13 the company one. The digits alone are then poured into
  // it. So "12345678909" becomes 123.456.789-09 and finds 1542, but "123.456.789-09" has 14
  // characters, becomes 12.345.678/909- and finds 3001. Text without digits ends up as
  // 000.000.000-00, customer 3002.
  struct Case {
    const char* name;
    const char* setup;
    const char* sent;
    const char* codcli;
  } cases[] = {
      {"11 digits: personal form", "", "12345678909", "1542"},
      {"14 digits: company form", "", "12345678000195", "2001"},
      {"company number punctuated", "", "12.345.678/0001-95", "2001"},
      {"punctuated personal number: company pattern", "", "123.456.789-09", "3001"},
      {"12 characters: personal form", "", "123456789-09", "1542"},
      {"10 digits: the last group short", "", "1234567890", "3004"},
      {"13 characters: company form", "", "123.456789-09", "3001"},
      {"blanks trimmed before the length test", "", "  12345678909 \t", "1542"},
      {"empty: eleven zeros", "", "", "3002"},
      {"no digits: eleven zeros", "", "abc", "3002"},
      {"Spanish: the trimmed text as typed", kSpanish, " 12345678909 ", "3003"},
      {"Spanish: punctuation kept", kSpanish, "123.456.789-09", "1542"},
      {"the first row wins", "", "11122233344", "3005"},
      {"no customer: CODCLI untouched", "", "99999999999", ""},
      {"a quote is part of the number", kSpanish, "1' or '1'='1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reload drops the customers of the previous case, whose fixed codes are inserted again
    // below, and undoes the Spanish setting.
    shop().Reset();
    shop().Exec(kCustomers);
    if (*c.setup) shop().Exec(c.setup);
    RawResponse reply = shop().Call("NovoCliente", {{"CPF_CNPJ", c.sent}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    // For the cases that find nobody the expected "" also holds if the reply leaves CODCLI out,
    // because indexing the map creates an empty entry.
    EXPECT_EQ(OutParams(reply)["CODCLI"], c.codcli);
  }
}

// --- GetNumPed --------------------------------------------------------------------------

TEST_F(ShopTest, OrderNumber) {
  struct Order {
    int numped;
    const char* numpedtab;
    int day;  // days from today
    int codfunc;
  };
  // An expected numPedido of 0 means no order was found, and then the dataset must have no line.
  // In the case with clockShift -1, order 10 is dated yesterday by the real clock, which is the
  // service's today once the shift is set, so 10 is found and 11 is not.
  struct Case {
    const char* name;
    std::vector<Order> orders;
    Fields fields;
    double clockShift;
    int numPedido;
  } cases[] = {
      {"uploaded today", {{10, "77", 0, 1}}, {{"numpedtab", "77"}, {"codfunc", "1"}}, 0, 10},
      {"uploaded yesterday", {{10, "77", -1, 1}}, {{"numpedtab", "77"}, {"codfunc", "1"}}, 0, 0},
      {"two uploads today: the higher number",
       {{10, "77", 0, 1}, {12, "77", 0, 1}, {11, "77", 0, 1}},
       {{"numpedtab", "77"}, {"codfunc", "1"}},
       0,
       12},
      {"another seller, another app number",
       {{10, "77", 0, 2}, {11, "78", 0, 1}},
       {{"numpedtab", "77"}, {"codfunc", "1"}},
       0,
       0},
      {"the app's date is ignored",
       {{10, "77", 0, 1}, {11, "77", -1, 1}},
       {{"numpedtab", "77"}, {"codfunc", "1"}, {"dtpedido", "01/02/2020"}},
       0,
       10},
      {"today is the server's clock's",
       {{10, "77", -1, 1}, {11, "77", 0, 1}},
       {{"numpedtab", "77"}, {"codfunc", "1"}},
       -1,
       10},
      {"a quote is part of the app number",
       {{10, "7' or '1'='1", 0, 1}, {11, "77", 0, 1}},
       {{"numpedtab", "7' or '1'='1"}, {"codfunc", "1"}},
       0,
       10},
  };
  // The fixed opening of the dataset text, compared character by character, blanks included. It
  // stops inside the "lines" array, which the check at the end of the loop fills and closes.
  const std::string kFields =
      R"({"ObjectType":"toDataset", "Direction":"odINOUT", "Encoded":"true", )"
      R"("ValueType":"ovDataSet", "cliente":[{"fields":[{"Field":"numped", "Type":"ftAutoInc", )"
      R"("Primary":"S", "Required":"N", "Size":0, "Precision":0, "ReadOnly":"S", )"
      R"("Autogeneration":"S"}], "buildside":"D"}, {"lines":[)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shop().Reset();
    for (const Order& o : c.orders) {
      // The app number goes into a quoted SQL text, so its quotes are doubled: 7' or '1'='1 is
      // written as 7'' or ''1''=''1 and stored in its original form.
      shop().Exec("insert into pedido (numped, numpedtab, dtpedido, codfunc) values (" +
                  std::to_string(o.numped) + ", '" + text::ReplaceAll(o.numpedtab, "'", "''") +
                  "', '" + Day(o.day) + "', " + std::to_string(o.codfunc) + ")");
    }
    // Set only after the inserts, because Day reads the same clock: shifting earlier would move
    // the order dates along and the case would prove nothing.
    clock::SetShiftForTests(c.clockShift);
    RawResponse reply = shop().Call("GetNumPed", c.fields);
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto out = OutParams(reply);
    EXPECT_EQ(out["NUMPEDIDO"], std::to_string(c.numPedido));
    // For order 10 this is {"line0":[10]}; with no order it is empty and the array closes at once.
    const std::string lines =
        c.numPedido ? R"({"line0":[)" + std::to_string(c.numPedido) + "]}" : "";
    EXPECT_EQ(out["DATASETNUMPED"], kFields + lines + "]}]}");
  }
}

// codfunc is read as an integer only when there is an app number to look up; without one
// the out parameters stay as the pipeline built them. A statement the database refuses is
// an error reply, never "no such order".
TEST_F(ShopTest, OrderNumberFailures) {
  // An order that fits seller 1 and app number 77 today exists throughout, so an empty answer
  // below comes from the missing app number and not from a lack of orders. The cases only read,
  // hence no reload between them.
  shop().Exec("insert into pedido (numpedtab, dtpedido, codfunc) values ('77', '" + Day(0) +
              "', 1)");
  struct Case {
    const char* name;
    Fields fields;
    int status;
  } cases[] = {
      {"no app number", {{"numpedtab", ""}, {"codfunc", "1"}}, 200},
      {"no app number, codfunc not read", {{"numpedtab", ""}, {"codfunc", "abc"}}, 200},
      {"codfunc not an integer", {{"numpedtab", "77"}, {"codfunc", "abc"}}, 500},
      {"codfunc a fraction", {{"numpedtab", "77"}, {"codfunc", "1.5"}}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawResponse reply = shop().Call("GetNumPed", c.fields);
    ASSERT_EQ(reply.status, c.status) << reply.body;
    // A failed call must not carry the envelope at all, so the out parameters cannot be mistaken
    // for "not found".
    if (c.status != 200) {
      EXPECT_EQ(reply.body.find("PARAMS"), std::string::npos) << reply.body;
      continue;
    }
    auto out = OutParams(reply);
    // Presence has to be checked before the value, since indexing the map would itself add the
    // entry.
    EXPECT_EQ(out.count("NUMPEDIDO"), 1u);
    EXPECT_EQ(out["NUMPEDIDO"], "");
    EXPECT_EQ(out["DATASETNUMPED"], "");
  }
  // Hiding the table makes the lookup statement itself fail. The name is put back right after the
  // call and before the checks, so the shop is whole again whatever they find.
  shop().Exec("RENAME TABLE pedido TO pedido_fora");
  RawResponse reply = shop().Call("GetNumPed", {{"numpedtab", "77"}, {"codfunc", "1"}});
  shop().Exec("RENAME TABLE pedido_fora TO pedido");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "Table 'beleza.pedido' doesn't exist");
}

// --- ImprimirPedido ---------------------------------------------------------------------

TEST_F(ShopTest, PrintRequest) {
  // `printed` holds one letter for each of the orders 500, 501 and 502, starting as S, N, S; a
  // request turns its order's letter to N, so order 500 gives NNS. Several numbers would hit order
  // 500 if read loosely: 18446744073709552116 is 2^64 + 500, and 0x1F4 is 500 in hexadecimal. The
  // expected SNS shows that neither does.
  struct Case {
    const char* name;
    Fields fields;
    int status;
    const char* printed;  // impresso of orders 500, 501 and 502 afterwards
    bool statement;       // whether an update ran
  } cases[] = {
      {"no number", {{"NumPed", ""}}, 200, "SNS", false},
      {"no parameter", {}, 200, "SNS", false},
      {"a printed order", {{"NumPed", "500"}}, 200, "NNS", true},
      {"an order not yet printed", {{"NumPed", "501"}}, 200, "SNS", true},
      {"blanks around the number", {{"NumPed", " 502 "}}, 200, "SNN", true},
      {"spelled numped", {{"numped", "502"}}, 200, "SNN", true},
      {"a deleted order", {{"NumPed", "503"}}, 200, "SNS", true},
      {"a negative number", {{"NumPed", "-500"}}, 200, "SNS", true},
      {"beyond 64 bits", {{"NumPed", "18446744073709552116"}}, 200, "SNS", true},
      {"a condition", {{"NumPed", "1 or 1=1"}}, 500, "SNS", false},
      {"a second statement", {{"NumPed", "500;update pedido set impresso='N'"}}, 500, "SNS", false},
      {"a fraction", {{"NumPed", "500.5"}}, 500, "SNS", false},
      {"a hexadecimal number", {{"NumPed", "0x1F4"}}, 500, "SNS", false},
      {"blanks only", {{"NumPed", "  "}}, 500, "SNS", false},
      {"a sign alone", {{"NumPed", "-"}}, 500, "SNS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shop().Reset();
    shop().Exec(
        "insert into pedido (numped, numpedtab, dtpedido, codfunc, impresso) values "
        "(500, '1', '2024-05-02', 1, 'S'), (501, '2', '2024-05-02', 1, 'N'), "
        "(502, '3', '2024-05-02', 1, 'S'), (503, '4', '2024-05-02', 1, 'S')");
    // Order 503 is created and then removed, so its number is well formed but matches no row: the
    // update still runs and the reply is still OK.
    shop().Exec("delete from pedido where numped=503");
    // Read after the setup and right before the call, so that the difference covers little besides
    // the call itself.
    const long updates = Updates(shop());
    RawResponse reply = shop().Call("ImprimirPedido", c.fields);
    EXPECT_EQ(Updates(shop()) - updates, c.statement ? 1 : 0);
    ASSERT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      // The body is the same whether or not an update ran, so only the counter tells an ignored
      // empty number from an accepted one.
      EXPECT_EQ(reply.body, R"({"MESSAGE":"OK",  "RESULT":"OK"})");
    } else {
      // The message repeats the value as sent, blanks included. Indexing the first field holds
      // because each case that expects an error sends one.
      EXPECT_EQ(reply.body, "NumPed is not a whole number: \"" + c.fields[0].second + "\"");
    }
    std::string printed;
    // Sorting by number fixes which letter belongs to which order.
    for (const auto& row : shop().Rows("select impresso from pedido order by numped")) {
      printed += row[0];
    }
    EXPECT_EQ(printed, c.printed);
  }
}

}  // namespace
}  // namespace velmora::testing
