// CalculaLucro against the test database: products and sellers of the test's own, the
// figures of one item case by case, and the failures that reach the caller.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orders/db_settings.h"
#include "orders/dm.h"
#include "platform/db/test_db.h"
#include "platform/error.h"
#include "platform/text/locale_settings.h"

namespace velmora::orders {
namespace {

// Column values of a product row as texts; nullopt is NULL.
using Columns = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Sellers and product take codes from 9000 to 9099, the range SetUp clears, so a new test code has
// to stay inside it. Seller 9001 and product 9001 do not clash, as they live in separate tables.
constexpr int kInternal = 9001;     // tipovendedor "I"
constexpr int kExternal = 9002;     // tipovendedor "E"
constexpr int kUnknownKind = 9003;  // tipovendedor NULL
// Inside the cleared range but never inserted, so looking it up finds no row; the same holds for
// kNoProduct.
constexpr int kNoSeller = 9099;
constexpr int kProduct = 9001;
constexpr int kNoProduct = 9099;

// Every column the calculation reads, as a product with cost 20, reference price 40, an
// internal commission of 10 % and nothing else. A case overrides some of them.
const Columns kBaseProduct = {
    {"pcusto", "20"},    {"prconcorrente", "40"},  {"percomis", "10"}, {"PerComissExt", {}},
    {"iss", {}},         {"perinss", {}},          {"percsll", {}},    {"perirpj", {}},
    {"percofins", {}},   {"percdebpiscofins", {}}, {"percustoop", {}}, {"vlcustooperacional", {}},
    {"percdebicms", {}}, {"vldebicms", {}},
};

// Gives each test a new TDM and the same three sellers, and leaves the product row to the test
// because the cases differ in it. The connection settings and the decimal separator outlive the
// fixture, so they are saved when it is constructed and put back in TearDown.
class CalculaLucroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DATABASE();
    settings_.host = "127.0.0.1";
    settings_.port = std::getenv("VELMORA_TEST_DB_PORT");
    if (const char* pw = std::getenv("VELMORA_DB_PASSWORD")) settings_.password = pw;
    // The case texts, such as "50.00", are written with a point, and CalculaLucro reads prices and
    // quantities with the separator in force.
    text::SetDecimalSeparator('.');
    dm_ = std::make_unique<TDM>();
    // Clearing before the test rather than after it also removes what an aborted run left behind.
    // Such rows could collide with the inserts or be found in place of the new ones.
    Exec("delete from cadprod where codprod between 9000 and 9099");
    Exec("delete from cadfunc where codfunc between 9000 and 9099");
    Exec(
        "insert into cadfunc (codfunc, nome, tipovendedor) values "
        "(9001, 'Interna', 'I'), (9002, 'Externa', 'E'), (9003, 'Sem tipo', NULL)");
  }
  void TearDown() override {
    // The TDM goes first, so that none is alive when the settings change back. If SetUp ended
    // before creating one, the reset does nothing.
    dm_.reset();
    text::SetDecimalSeparator(savedSeparator_);
    settings_ = savedSettings_;
  }

  // Runs on the connection CalculaLucro itself uses, so the calculation sees these changes without
  // depending on another session's commit.
  void Exec(const std::string& sql) { dm_->DBConn.ExecSQL(sql); }

  // The base product with `changes` applied, stored under kProduct.
  void AddProduct(const Columns& changes) {
    // A copy, so one case's changes do not carry over into the next.
    Columns row = kBaseProduct;
    for (const auto& [name, value] : changes) {
      for (auto& column : row) {
        // Names must match kBaseProduct exactly, case included: "percomissext" would change
        // nothing. A column the base row lacks has to be added there before a case can set it.
        if (column.first == name) column.second = value;
      }
    }
    // Both lists grow from the same row, which keeps columns and parameters in step:
    // "codprod,pcusto" goes with ":codprod,:pcusto".
    std::string names = "codprod", params = ":codprod";
    for (const auto& column : row) {
      names += "," + column.first;
      params += ",:" + column.first;
    }
    db::TDBQuery insert(&dm_->DBConn);
    insert.SetSQL("insert into cadprod (" + names + ") values (" + params + ")");
    insert.ParamByName("codprod").Value = kProduct;
    for (const auto& [name, value] : row) {
      // Figures are bound as texts and left to the database to convert; nullopt becomes a real
      // NULL, which the calculation treats differently from "0".
      insert.ParamByName(name).Value = value ? Variant(*value) : Variant::Null();
    }
    insert.ExecSQL();
  }

  // The eight figures in one line, so that a case reads as its expectation.
  static std::string Show(const TCalculoLucro& r) {
    // The order and spelling here must match the expected strings of the cases, which are compared
    // as a whole. Trailing zeros do not appear: 3.5, not 3.5000.
    return "percomis=" + r.percomis.Text() + " vlcomis=" + r.vlcomis.Text() +
           " vlcusto=" + r.vlcusto.Text() + " vlcustoreal=" + r.vlcustoreal.Text() +
           " vllucro=" + r.vllucro.Text() + " perclucro=" + r.perclucro.Text() +
           " vllucroreal=" + r.vllucroreal.Text() + " perclucroreal=" + r.perclucroreal.Text();
  }

  std::unique_ptr<TDM> dm_;

 private:
  // A reference, so what SetUp assigns reaches the shared settings. It has to be declared before
  // savedSettings_, because members are initialized in declaration order and the copy is read
  // through it.
  DbSettings& settings_ = DatabaseSettings();
  const DbSettings savedSettings_ = settings_;
  const char savedSeparator_ = text::DecimalSeparator();
};

// The first case shows the arithmetic: commission 10 % of 50 is 5, so the cost is 20 + 5 = 25, the
// profit 50 - 25 = 25, and that is 50 % of the price. Without the commission the cost is 20, which
// gives 30 and 60 %.
TEST_F(CalculaLucroTest, FiguresOfAnItem) {
  struct Case {
    const char* name;
    // Only the differences from kBaseProduct; an empty list means the base product itself.
    Columns product;
    int seller;
    // Price and quantity stay texts because parsing and rounding them is part of what is tested:
    // 50.00004 becomes 50 and 2.00006 becomes 2.0001, so the profit is 30 x 2.0001 = 60.003.
    const char* price;
    const char* quantity;
    // Percentages are rounded as well: with a price of 900000000000000 and a cost of 20 the exact
    // value lies just below 100 and shows as 100.
    const char* figures;
  } cases[] = {
      {"internal seller: the product's percomis of the unit price",
       {},
       kInternal,
       "50.00",
       "1",
       "percomis=10 vlcomis=5 vlcusto=25 vlcustoreal=20 vllucro=25 perclucro=50 "
       "vllucroreal=30 perclucroreal=60"},
      {"external seller: PerComissExt, not percomis",
       {{"PerComissExt", "7"}},
       kExternal,
       "50",
       "1",
       "percomis=7 vlcomis=3.5 vlcusto=23.5 vlcustoreal=20 vllucro=26.5 perclucro=53 "
       "vllucroreal=30 perclucroreal=60"},
      {"seller without a kind counts as external",
       {{"PerComissExt", "7"}},
       kUnknownKind,
       "50",
       "1",
       "percomis=7 vlcomis=3.5 vlcusto=23.5 vlcustoreal=20 vllucro=26.5 perclucro=53 "
       "vllucroreal=30 perclucroreal=60"},
      {"missing seller counts as external",
       {{"PerComissExt", "7"}},
       kNoSeller,
       "50",
       "1",
       "percomis=7 vlcomis=3.5 vlcusto=23.5 vlcustoreal=20 vllucro=26.5 perclucro=53 "
       "vllucroreal=30 perclucroreal=60"},
      {"external seller, null PerComissExt: no commission, the rest computed",
       {},
       kExternal,
       "50",
       "2",
       "percomis=0 vlcomis=0 vlcusto=20 vlcustoreal=20 vllucro=60 perclucro=60 "
       "vllucroreal=60 perclucroreal=60"},
      {"internal seller, null percomis: no commission",
       {{"percomis", {}}, {"PerComissExt", "7"}},
       kInternal,
       "50",
       "2",
       "percomis=0 vlcomis=0 vlcusto=20 vlcustoreal=20 vllucro=60 perclucro=60 "
       "vllucroreal=60 perclucroreal=60"},
      {"cost 20, no taxes, commission 0, price 50, quantity 2",
       {{"percomis", "0"}},
       kInternal,
       "50",
       "2",
       "percomis=0 vlcomis=0 vlcusto=20 vlcustoreal=20 vllucro=60 perclucro=60 "
       "vllucroreal=60 perclucroreal=60"},
      {"iss 5 of the reference price 40 adds 2, at price 50",
       {{"percomis", "0"}, {"iss", "5"}},
       kInternal,
       "50",
       "1",
       "percomis=0 vlcomis=0 vlcusto=22 vlcustoreal=20 vllucro=28 perclucro=56 "
       "vllucroreal=30 perclucroreal=60"},
      {"iss 5 of the reference price 40 adds 2, at price 7",
       {{"percomis", "0"}, {"iss", "5"}},
       kInternal,
       "7",
       "1",
       "percomis=0 vlcomis=0 vlcusto=22 vlcustoreal=20 vllucro=-15 perclucro=-214.2857 "
       "vllucroreal=-13 perclucroreal=-185.7143"},
      {"every tax and cost adds up: 20+3.25+2+0.2+5+0.4+1.5+1.2+0.8+1.6",
       {{"iss", "5"},
        {"perinss", "1"},
        {"percsll", "2"},
        {"perirpj", "3"},
        {"percofins", "4"},
        {"percdebpiscofins", "0.5"},
        {"percustoop", "10"},
        {"vlcustooperacional", "1.5"},
        {"percdebicms", "18"},
        {"vldebicms", "3.25"}},
       kInternal,
       "50",
       "2",
       "percomis=10 vlcomis=5 vlcusto=35.95 vlcustoreal=20 vllucro=28.1 perclucro=28.1 "
       "vllucroreal=60 perclucroreal=60"},
      {"null reference price: taxes of 0",
       {{"percomis", "0"}, {"prconcorrente", {}}, {"iss", "5"}, {"percofins", "4"}},
       kInternal,
       "50",
       "1",
       "percomis=0 vlcomis=0 vlcusto=20 vlcustoreal=20 vllucro=30 perclucro=60 "
       "vllucroreal=30 perclucroreal=60"},
      {"operating cost and ICMS count only with their percentage",
       {{"percomis", "0"}, {"vlcustooperacional", "1.5"}, {"vldebicms", "3.25"}},
       kInternal,
       "50",
       "1",
       "percomis=0 vlcomis=0 vlcusto=20 vlcustoreal=20 vllucro=30 perclucro=60 "
       "vllucroreal=30 perclucroreal=60"},
      {"a percentage of 0 still counts its value",
       {{"percomis", "0"},
        {"percustoop", "0"},
        {"vlcustooperacional", "1.5"},
        {"percdebicms", "0"},
        {"vldebicms", "3.25"}},
       kInternal,
       "50",
       "1",
       "percomis=0 vlcomis=0 vlcusto=24.75 vlcustoreal=20 vllucro=25.25 perclucro=50.5 "
       "vllucroreal=30 perclucroreal=60"},
      {"a commission beyond the figure's range: no commission either",
       {{"percomis", "99999.99"}},
       kInternal,
       "900000000000000",
       "1",
       "percomis=0 vlcomis=0 vlcusto=20 vlcustoreal=20 vllucro=899999999999980 perclucro=100 "
       "vllucroreal=899999999999980 perclucroreal=100"},
      {"unit price 0: profit percentages 0",
       {{"iss", "5"}},
       kInternal,
       "0",
       "3",
       "percomis=10 vlcomis=0 vlcusto=22 vlcustoreal=20 vllucro=-66 perclucro=0 "
       "vllucroreal=-60 perclucroreal=0"},
      // 0.5 x 0.0625 = 0.03125 and 0.5 x 0.1875 = 0.09375 are exact ties of the fifth place.
      {"tie rounds down to the even neighbour",
       {{"pcusto", "0"}, {"percomis", "0"}},
       kInternal,
       "0.5",
       "0.0625",
       "percomis=0 vlcomis=0 vlcusto=0 vlcustoreal=0 vllucro=0.0312 perclucro=100 "
       "vllucroreal=0.0312 perclucroreal=100"},
      {"tie rounds up to the even neighbour",
       {{"pcusto", "0"}, {"percomis", "0"}},
       kInternal,
       "0.5",
       "0.1875",
       "percomis=0 vlcomis=0 vlcusto=0 vlcustoreal=0 vllucro=0.0938 perclucro=100 "
       "vllucroreal=0.0938 perclucroreal=100"},
      {"price and quantity are rounded to four places first",
       {{"percomis", "0"}},
       kInternal,
       "50.00004",
       "2.00006",
       "percomis=0 vlcomis=0 vlcusto=20 vlcustoreal=20 vllucro=60.003 perclucro=60 "
       "vllucroreal=60.003 perclucroreal=60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The literal is kProduct. The previous case's row has to go before AddProduct stores the same
    // code again.
    Exec("delete from cadprod where codprod = 9001");
    AddProduct(c.product);
    // A mismatch does not end the loop, so the remaining cases still run, and the trace above
    // names the one that failed.
    EXPECT_EQ(Show(dm_->CalculaLucro(std::to_string(kProduct), c.price, c.quantity,
                                     std::to_string(c.seller))),
              c.figures);
  }
}

TEST_F(CalculaLucroTest, CodesAreLookedUpByTheirDigits) {
  // With 10 % for internal and 7 % for external sellers, the commission on a price of 50 tells
  // which seller was found: 5 or 3.5.
  AddProduct({{"PerComissExt", "7"}});
  // Punctuation around the digits finds the same product and seller; a product text
  // without digits looks up "00000000000" and finds none.
  EXPECT_EQ(dm_->CalculaLucro(" 9.001-", "50", "1", "v9001").vlcomis.Text(), "5");
  EXPECT_EQ(dm_->CalculaLucro("9001", "50", "1", "9.002").vlcomis.Text(), "3.5");
  // The eleven zeros match no product, so the required cost price is missing and the call throws.
  EXPECT_THROW(dm_->CalculaLucro("PRODUTO", "50", "1", "9001"), Error);
  // A code longer than any integer column is no statement error, just no product.
  const std::string longCode = "9001" + std::string(40, '0') + "1";
  try {
    // The missing product is reported only after both rows have been looked up, so the long code
    // is tried as a seller code too. Being all digits, it comes back unchanged in the message.
    dm_->CalculaLucro(longCode, "50", "1", longCode);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), "Product " + longCode + " not found");
  }
}

TEST_F(CalculaLucroTest, ReadsPricesInTheRegionalFormat) {
  AddProduct({});
  text::SetDecimalSeparator(',');
  // 50.5 x 1.5 - 20 x 1.5 = 75.75 - 30 = 45.75. The separator governs the reading only; Text still
  // writes a point.
  EXPECT_EQ(dm_->CalculaLucro("9001", "50,5", "1,5", "9001").vllucroreal.Text(), "45.75");
  // With a comma in force the point is refused, not skipped, so "50.5" cannot pass as 505.
  EXPECT_THROW(dm_->CalculaLucro("9001", "50.5", "1", "9001"), ConversionError);
}

// Checks the exact message of each failure. Price and quantity are parsed before the product's
// required columns are read, so the cases about the product need valid texts, or the parse error
// would come first.
TEST_F(CalculaLucroTest, FailuresReachTheCaller) {
  struct Case {
    const char* name;
    Columns product;  // nullopt columns of the base product; no row for product kNoProduct
    // The code asked for, not the one stored: AddProduct stores kProduct in every case, and the
    // missing product comes from asking for kNoProduct.
    int codprod;
    const char* price;
    const char* quantity;
    const char* message;
  } cases[] = {
      {"missing product", {}, kNoProduct, "50", "1", "Product 9099 not found"},
      {"null cost price", {{"pcusto", {}}}, kProduct, "50", "1", "Product 9001: pcusto is null"},
      {"price text that is no number",
       {},
       kProduct,
       "abc",
       "1",
       "'abc' is not a valid floating point value"},
      {"quantity text that is no number",
       {},
       kProduct,
       "50",
       "2x",
       "'2x' is not a valid floating point value"},
      {"empty price", {}, kProduct, "", "1", "'' is not a valid floating point value"},
      {"operating cost null where its percentage is set",
       {{"percustoop", "10"}},
       kProduct,
       "50",
       "1",
       "Product 9001: vlcustooperacional is null"},
      {"ICMS null where its percentage is set",
       {{"percdebicms", "18"}},
       kProduct,
       "50",
       "1",
       "Product 9001: vldebicms is null"},
      {"price beyond the figure's range",
       {},
       kProduct,
       "1e300",
       "1",
       "'1E300' is not a valid four-place decimal value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("delete from cadprod where codprod = 9001");
    AddProduct(c.product);
    try {
      // Seller 9001 is internal and the base product has a rate for that kind, so the commission
      // plays no part in these failures.
      dm_->CalculaLucro(std::to_string(c.codprod), c.price, c.quantity, "9001");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
      // Conversion failures must arrive as a kind of Error too, since another type would pass this
      // handler by.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace velmora::orders
