/*
 * Uploads the items of one order with direct Connector/C calls, on a connection opened for that
 * upload and closed after it. RawItemUpload reads the settings, then in one transaction locks the
 * order and its products, inserts the items, reads them back, writes their figures, lowers the
 * stock and lets Totals renew the order's sums. Session sends the statements and returns cells as
 * text in a Result; Profit computes from such results without touching the server. Errors are
 * thrown, and since the commit comes last, closing the session then discards the transaction.
 */
#include "bench/order_upload_reference.h"

#include <mysql.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velmora::bench {
namespace {

// The statement texts must follow the handler's (orders/order_items_import.cc,
// orders/profit.cc, orders/order_totals.cc) character for character, with "?" where the
// handler names a parameter: the benchmark compares the texts both sides send.
constexpr const char* kSettings = "select PedidosOrcamentoAPP,  CortarEstoqueAPP from paramgerais";
// The casts turn the texts of qt, punit and vlliq into exact decimals, so no binary floating point
// comes between the given text and the column.
constexpr const char* kInsert =
    "insert into pedidoitens\n"
    "(codcli,numped,dtpedido,codprod,codfunc,qt,punit,vlliq,numitem,promocao)\n"
    " values \n"
    "(?,?,?,?,?,CAST(? AS DECIMAL(65,30)),"
    "CAST(? AS DECIMAL(65,30)),CAST(? AS DECIMAL(65,30)),?,?)";
constexpr const char* kLockOrders =
    "select numped from pedido\nwhere numped in (?)\norder by numped\nfor update";
// The order number is bound twice, once for each half of the union.
constexpr const char* kKnown =
    "select numped,numitem from velmora_itens_recebidos where numped in (?)\n"
    "union all\n"
    "select numped,numitem from pedidoitens where numped in (?)";
constexpr const char* kRecord =
    "insert into velmora_itens_recebidos (numped,numitem,coditem,recebido)\n"
    "values (?,?,?,NOW())";
// The key range finds the rows just inserted; the test on numped keeps out rows of other orders
// whose keys fall in between.
constexpr const char* kItems =
    "select * from pedidoitens\nwhere coditem between ? and ?\nand numped in (?)\n"
    "order by coditem";
constexpr const char* kProfitProduct = "select * from cadprod where codprod=?";
constexpr const char* kProfitSeller = "select * from cadfunc where codfunc=?";
// The parameters follow this text, not the field order of Figures: pcusto is second and vlcomissao
// comes after the profits. pcusto is bound as it is; the other figures go from four places to two
// here.
constexpr const char* kFigures =
    "update pedidoitens set \n"
    "percomissao=round(CAST(? AS DECIMAL(65,30)),2)\n"
    ",pcusto=?\n"
    ",vllucro= round(CAST(? AS DECIMAL(65,30)),2)\n"
    ",perlucro= round(CAST(? AS DECIMAL(65,30)),2)\n"
    ",vllucroreal=round(CAST(? AS DECIMAL(65,30)),2)\n"
    ",perlucroreal=round(CAST(? AS DECIMAL(65,30)),2)\n"
    ",vlcomissao=round(CAST(? AS DECIMAL(65,30)),2)\n"
    "where coditem=?";
// Subtracts from the row's current value in the server, so no quantity computed by the client
// overwrites it.
constexpr const char* kDecrease =
    "update cadprod set \nqtestoque=qtestoque-CAST(? AS DECIMAL(65,30))\nwhere codprod=?";
constexpr const char* kOrders = "select * from pedido\nwhere numped in (CAST(? AS DECIMAL(65,0)))";
// The inner join with its grouping yields no row for an order without items, despite the ifnull
// calls; Totals relies on that to recognise an empty order.
constexpr const char* kAggregate =
    " SELECT sum(pedidoitens.qt),\n"
    " ifnull((pedido.vldesconto),0) Desconto,\n"
    " ifnull(sum(pedidoitens.vlliq),0) TotalReal,\n"
    " ifnull(sum(pedidoitens.vlliq),0) - (ifnull((pedido.vldesconto),0)) TotalLiquido    ,\n"
    " ifnull(SUM(pedidoitens.vlcusto),0) vlcusto,\n"
    " ifnull(SUM(pedidoitens.vlcomissao),0) vlcomissao,\n"
    " ifnull(SUM(pedidoitens.QT*(pedidoitens.PUNIT-pedidoitens.VLLUCRO)),0) VLPCUSTOVENDA,\n"
    " ifnull(round( (((SUM(pedidoitens.vlliq))-SUM(pedidoitens.QT*(pedidoitens.PUNIT-"
    "pedidoitens.VLLUCRO)))*100)/(SUM(pedidoitens.vlliq)),3),0) PERLUCRO,\n"
    " ifnull(SUM(pedidoitens.PCUSTO*pedidoitens.qt),0) VLPCUSTOVENDAREAL,\n"
    " IFNULL(SUM(pedidoitens.VLLUCROREAL)-pedido.vldesconto*100/SUM(pedidoitens.vlliq),0) "
    "PERLUCROREAL\n"
    " FROM pedidoitens,pedido\n"
    " where pedido.numped=pedidoitens.numped\n"
    " and pedido.numped=?\n"
    " and pedidoitens.numped=?\n"
    " group by pedido.numped";
constexpr const char* kDeleteOrder = "delete from pedido  \n WHERE numped=      ?";
// Takes thirteen parameters, of which the seventh and eighth are the commission and net total of
// PercComiss. NULLIF turns a zero total into null and IFNULL turns that into 0: commission 5 on
// net 100 gives 5, on net 0 gives 0.
constexpr const char* kTotals =
    "UPDATE pedido SET   \n"
    " vltotal=           CAST(? AS DECIMAL(65,30))\n"
    ",vlliquido=         CAST(? AS DECIMAL(65,30))\n"
    ",vlorigin=          CAST(? AS DECIMAL(65,30))\n"
    ",vldesconto=        CAST(? AS DECIMAL(65,30))\n"
    ",vlcusto=           CAST(? AS DECIMAL(65,30))\n"
    ",vlcomissao=        CAST(? AS DECIMAL(65,30))\n"
    ",PercComiss=        IFNULL((CAST(? AS DECIMAL(65,30))*100)/"
    "NULLIF(CAST(? AS DECIMAL(65,30)),0),0)\n"
    ",perlucro=          CAST(? AS DECIMAL(65,30))\n"
    ",perlucroreal =     CAST(? AS DECIMAL(65,30))\n"
    ",vlpcustovenda=     CAST(? AS DECIMAL(65,30))\n"
    ",vlpcustovendareal= CAST(? AS DECIMAL(65,30))\n"
    " WHERE numped=      ?";

constexpr unsigned long kCellBuffer = 256;

// A bound parameter: an integer, a text or a date, as the layer binds each.
struct Value {
  // Decides which one of the fields below Execute binds; the other two are ignored.
  enum class Kind { kInteger, kText, kDate } kind = Kind::kText;
  long long integer = 0;
  std::string text;
  MYSQL_TIME date{};
};

Value Integer(long long v) {
  Value out;
  out.kind = Value::Kind::kInteger;
  out.integer = v;
  return out;
}
Value Text(std::string v) {
  Value out;
  out.text = std::move(v);
  return out;
}
// The local date at midnight, as the time fields keep the zeros they were initialised with. tm
// counts years from 1900 and months from 0, hence the two additions.
Value Today() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  Value out;
  out.kind = Value::Kind::kDate;
  out.date.year = local.tm_year + 1900;
  out.date.month = local.tm_mon + 1;
  out.date.day = local.tm_mday;
  out.date.time_type = MYSQL_TIMESTAMP_DATETIME;
  return out;
}

// The rows of a result, every cell as the server's text; a result without rows reads as
// nulls, as the layer's does.
struct Result {
  std::vector<std::string> names;
  std::vector<std::vector<std::optional<std::string>>> rows;

  // A row past the end gives null before the column is looked up, so an unknown name throws only
  // when the row exists. Names match without regard to case and the first match wins. The null is
  // static because a reference to it is returned.
  const std::optional<std::string>& At(size_t row, const char* column) const {
    static const std::optional<std::string> none;
    if (row >= rows.size()) return none;
    for (size_t i = 0; i < names.size(); ++i) {
      if (strcasecmp(names[i].c_str(), column) == 0) return rows[row][i];
    }
    throw std::runtime_error(std::string("no column ") + column);
  }
  // Keeps null apart from zero, which lets Profit tell a missing rate from a rate of 0.
  std::optional<long double> Number(size_t row, const char* column) const {
    const std::optional<std::string>& text = At(row, column);
    if (!text) return std::nullopt;
    return std::strtold(text->c_str(), nullptr);
  }
  // Null becomes empty text, so a value passed on through Text is bound as an empty string, not as
  // null.
  std::string TextAt(size_t row, const char* column) const {
    const std::optional<std::string>& text = At(row, column);
    return text ? *text : std::string();
  }
};

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(what); }

struct StmtCloser {
  void operator()(MYSQL_STMT* st) const { mysql_stmt_close(st); }
};
using Stmt = std::unique_ptr<MYSQL_STMT, StmtCloser>;

// One connection and the statements run on it.
class Session {
 public:
  Session(const RawServer& server, Preparing preparing) : preparing_(preparing) {
    mysql_ = mysql_init(nullptr);
    if (!mysql_) Fail("mysql_init");
    // Set before connecting, so the character set is agreed during the login and costs no
    // statement of its own.
    mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    unsigned timeout = 10;
    mysql_options(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
    if (!mysql_real_connect(mysql_, server.host.c_str(), server.user.c_str(),
                            server.password.c_str(), server.database.c_str(), server.port, nullptr,
                            CLIENT_MULTI_RESULTS)) {
      // Copied before the close, since the message lives in the connection's memory. The
      // destructor does not run when a constructor throws, so the handle must be closed here.
      std::string message = mysql_error(mysql_);
      mysql_close(mysql_);
      throw std::runtime_error(message);
    }
  }
  ~Session() {
    // Closing the link drops its statements on the server, as the layer's link pool drops
    // them when it resets a link: neither side sends a close for each.
    mysql_close(mysql_);
    // mysql_close has detached these statements from the connection, so closing them now just
    // frees client memory.
    prepared_.clear();
  }

  // A statement without parameters, through the text protocol as the layer sends one.
  Result Query(const char* sql) {
    if (mysql_real_query(mysql_, sql, std::strlen(sql)) != 0) Fail(mysql_error(mysql_));
    Result out;
    MYSQL_RES* res = mysql_store_result(mysql_);
    if (res) {
      unsigned n = mysql_num_fields(res);
      MYSQL_FIELD* fields = mysql_fetch_fields(res);
      for (unsigned i = 0; i < n; ++i) out.names.emplace_back(fields[i].name);
      while (MYSQL_ROW row = mysql_fetch_row(res)) {
        unsigned long* lengths = mysql_fetch_lengths(res);
        auto& cells = out.rows.emplace_back(n);
        for (unsigned i = 0; i < n; ++i) {
          if (row[i]) cells[i].emplace(row[i], lengths[i]);
        }
      }
      mysql_free_result(res);
    }
    // Further results must be read off before the connection accepts another command.
    while (mysql_next_result(mysql_) == 0) {
      if (MYSQL_RES* more = mysql_store_result(mysql_)) mysql_free_result(more);
    }
    return out;
  }

  // The transaction, as the layer starts and ends one.
  void Begin() {
    if (mysql_query(mysql_, "START TRANSACTION") != 0) Fail(mysql_error(mysql_));
  }
  void Commit() {
    if (mysql_commit(mysql_) != 0) Fail(mysql_error(mysql_));
  }

  // A prepared statement run once per parameter set; the rows of the last set. `keys` gets
  // the generated key of each set.
  Result Run(const char* sql, const std::vector<std::vector<Value>>& sets,
             std::vector<unsigned long long>* keys = nullptr) {
    Stmt owned;
    MYSQL_STMT* st = nullptr;
    if (preparing_ == Preparing::kOnce) {
      // Kept as the database layer keeps them: the most recently run last, the least
      // recently run closed first (at the end of the upload; it never runs 16 texts).
      auto at = std::find_if(prepared_.begin(), prepared_.end(),
                             [sql](const auto& kept) { return kept.first == sql; });
      // The entry is taken out and put back at the end, which keeps the list in order of use. The
      // search above compares addresses, not characters, so a caller gets its prepared statement
      // back by passing the same pointer.
      std::pair<const char*, Stmt> kept{sql, nullptr};
      if (at != prepared_.end()) {
        kept = std::move(*at);
        prepared_.erase(at);
      } else {
        kept.second = Prepare(sql);
      }
      prepared_.push_back(std::move(kept));
      st = prepared_.back().second.get();
    } else {
      // Prepared once per call, not per parameter set: inserting 100 items still prepares one
      // time. The statement is closed when this call returns.
      owned = Prepare(sql);
      st = owned.get();
    }
    Result out;
    for (const std::vector<Value>& values : sets) {
      out = Execute(st, values);
      // Read straight after the execution, because the next one replaces it; the keys thus line up
      // with the sets.
      if (keys) keys->push_back(mysql_stmt_insert_id(st));
    }
    return out;
  }
  Result Run(const char* sql, const std::vector<Value>& values) {
    return Run(sql, std::vector<std::vector<Value>>{values});
  }

 private:
  Stmt Prepare(const char* sql) {
    Stmt st(mysql_stmt_init(mysql_));
    if (!st) Fail(mysql_error(mysql_));
    if (mysql_stmt_prepare(st.get(), sql, std::strlen(sql)) != 0) Fail(mysql_stmt_error(st.get()));
    return st;
  }

  static Result Execute(MYSQL_STMT* st, const std::vector<Value>& values) {
    std::vector<MYSQL_BIND> binds(values.size());
    // Sized up front, because the binds point into this vector and into values, and both must stay
    // in place until the execution.
    std::vector<unsigned long> lengths(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const Value& v = values[i];
      MYSQL_BIND& b = binds[i];
      switch (v.kind) {
        case Value::Kind::kInteger:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = const_cast<long long*>(&v.integer);
          break;
        case Value::Kind::kDate:
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = const_cast<MYSQL_TIME*>(&v.date);
          break;
        case Value::Kind::kText:
          lengths[i] = v.text.size();
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = const_cast<char*>(v.text.data());
          b.buffer_length = lengths[i];
          b.length = &lengths[i];
          break;
      }
    }
    if (!values.empty() && mysql_stmt_bind_param(st, binds.data()) != 0) {
      Fail(mysql_stmt_error(st));
    }
    if (mysql_stmt_execute(st) != 0) Fail(mysql_stmt_error(st));
    Result out;
    MYSQL_RES* meta = mysql_stmt_result_metadata(st);
    // Without metadata the statement has no result columns, as with an insert or update.
    if (!meta) return out;
    const unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    for (unsigned i = 0; i < n; ++i) out.names.emplace_back(fields[i].name);
    mysql_free_result(meta);
    // Cells arrive as text into fixed buffers: longer ones (texts no figure needs) are cut.
    std::vector<char> buffers(n * kCellBuffer);
    std::vector<MYSQL_BIND> cells(n);
    std::vector<unsigned long> cellLengths(n);
    std::vector<my_bool> nulls(n), errors(n);
    for (unsigned i = 0; i < n; ++i) {
      cells[i].buffer_type = MYSQL_TYPE_STRING;
      cells[i].buffer = &buffers[i * kCellBuffer];
      cells[i].buffer_length = kCellBuffer;
      cells[i].length = &cellLengths[i];
      cells[i].is_null = &nulls[i];
      cells[i].error = &errors[i];
    }
    if (mysql_stmt_bind_result(st, cells.data()) != 0) Fail(mysql_stmt_error(st));
    if (mysql_stmt_store_result(st) != 0) Fail(mysql_stmt_error(st));
    for (;;) {
      int rc = mysql_stmt_fetch(st);
      if (rc == MYSQL_NO_DATA) break;
      // A cut cell gives a different code, MYSQL_DATA_TRUNCATED, which passes both tests and keeps
      // the row.
      if (rc == 1) Fail(mysql_stmt_error(st));
      auto& row = out.rows.emplace_back(n);
      for (unsigned i = 0; i < n; ++i) {
        // The reported length is that of the full value even if it was cut, so the copy is limited
        // to the buffer: a 300-byte text keeps its first 256 bytes.
        if (!nulls[i])
          row[i].emplace(&buffers[i * kCellBuffer], std::min(cellLengths[i], kCellBuffer));
      }
    }
    mysql_stmt_free_result(st);
    return out;
  }

  MYSQL* mysql_ = nullptr;
  Preparing preparing_;
  // By text (every text is one of the literals above), least recently run first.
  std::vector<std::pair<const char*, Stmt>> prepared_;
};

// The figures of an item: four places each, rounded (ties to even) where each is formed.
struct Figures {
  long double percomis = 0, vlcomis = 0, vllucro = 0, perclucro = 0, vllucroreal = 0,
              perclucroreal = 0;
};

// Ties go to even under the default rounding mode: 0.03125 scales to 312.5, rounds to 312 and
// gives 0.0312, while 0.09375 scales to 937.5, rounds to 938 and gives 0.0938.
long double Round4(long double v) { return std::nearbyint(v * 10000.0L) / 10000.0L; }

std::string FigureText(long double v) {
  char out[64];
  std::snprintf(out, sizeof out, "%.4Lf", v);
  return out;
}

// For values a cost cannot do without: null throws here, whereas the column helper in Profit reads
// it as 0.
long double Required(const Result& product, const char* column) {
  std::optional<long double> v = product.Number(0, column);
  if (!v) throw std::runtime_error(std::string("product without ") + column);
  return Round4(*v);
}

// The cost and commission are per unit, the two profits cover the whole quantity, and the two
// margins are percentages of the unit price.
Figures Profit(const Result& product, const Result& seller, const std::string& punit,
               const std::string& qt) {
  if (product.rows.empty()) throw std::runtime_error("product not found");
  auto column = [&product](const char* name) {
    return Round4(product.Number(0, name).value_or(0));
  };
  // Takes the rate as a percentage of prconcorrente and rounds it before it joins the sum: a rate
  // of 3 on 15.9 gives 0.477.
  auto tax = [&](const char* rate) { return Round4(column(rate) / 100 * column("prconcorrente")); };
  // The percent column is just a switch: null leaves the cost out, while a value adds the amount
  // held in the other column.
  auto costWhenSet = [&](const char* percent, const char* value) {
    return product.At(0, percent) ? Required(product, value) : 0;
  };
  const long double u = Round4(std::strtold(punit.c_str(), nullptr));
  const long double q = Round4(std::strtold(qt.c_str(), nullptr));
  Figures f;
  // A seller without a row reads as empty text and so takes PerComissExt. A null rate leaves
  // percomis and vlcomis at 0.
  const bool internal = seller.TextAt(0, "tipovendedor") == "I";
  if (std::optional<long double> rate = product.Number(0, internal ? "percomis" : "PerComissExt")) {
    f.percomis = Round4(*rate);
    f.vlcomis = Round4(f.percomis / 100 * u);
  }
  const long double cost = Round4(column("pcusto") + costWhenSet("percdebicms", "vldebicms") +
                                  tax("iss") + tax("percdebpiscofins") + f.vlcomis +
                                  tax("perinss") + costWhenSet("percustoop", "vlcustooperacional") +
                                  tax("perirpj") + tax("percsll") + tax("percofins"));
  const long double realCost = Required(product, "pcusto");
  // With u 15.9, q 2 and cost 10 this is 31.8 - 20 = 11.8, and perclucro below is 590 / 15.9 =
  // 37.1069.
  f.vllucro = Round4(u * q - cost * q);
  f.vllucroreal = Round4(u * q - realCost * q);
  // A zero price leaves both margins at 0 instead of dividing by it.
  if (u != 0) {
    f.perclucro = Round4((u - cost) * 100 / u);
    f.perclucroreal = Round4((u - realCost) * 100 / u);
  }
  return f;
}

// Must run after the items' figures are written, because kAggregate sums the stored vlcomissao and
// vllucro.
void Totals(Session& s, const std::string& numped) {
  Result orders = s.Run(kOrders, {Text(numped)});
  for (size_t i = 0; i < orders.rows.size(); ++i) {
    const std::string order = orders.TextAt(i, "numped");
    Result sums = s.Run(kAggregate, {Text(order), Text(order)});
    // An order without items is deleted, not given zero totals.
    if (sums.rows.empty()) {
      s.Run(kDeleteOrder, {Text(order)});
      continue;
    }
    const long double net = sums.Number(0, "TotalLiquido").value_or(0);
    const long double realCost = sums.Number(0, "VLPCUSTOVENDAREAL").value_or(0);
    char realProfit[64];
    // A net of 200 with a real cost of 150 gives 25; a net of 0 gives 0 without dividing.
    std::snprintf(realProfit, sizeof realProfit, "%.15Lg",
                  net == 0 ? 0 : (net - realCost) * 100 / net);
    // Passes the server's decimal texts back unconverted, so the sums pick up no rounding on the
    // client.
    auto v = [&sums](const char* name) { return Text(sums.TextAt(0, name)); };
    s.Run(kTotals,
          {v("TotalReal"), v("TotalLiquido"), v("TotalLiquido"), v("Desconto"), v("vlcusto"),
           v("vlcomissao"), v("vlcomissao"), v("TotalLiquido"), v("PERLUCRO"), Text(realProfit),
           v("VLPCUSTOVENDA"), v("VLPCUSTOVENDAREAL"), Text(order)});
  }
}

}  // namespace

// numped must be numeric text naming an existing order, and items must not be empty: the product
// list would become "in ()", which the server rejects.
void RawItemUpload(const RawServer& server, const std::string& numped,
                   const std::vector<RawItem>& items, Preparing preparing) {
  Session s(server, preparing);
  Result settings = s.Query(kSettings);
  const bool stockMode = settings.TextAt(0, "PedidosOrcamentoAPP") == "N";
  const bool cutMode = settings.TextAt(0, "CortarEstoqueAPP") == "S";

  s.Begin();
  // The order, locked; its products, locked in the order of their codes; the items it holds
  // already (none: every upload is a fresh order).
  if (s.Run(kLockOrders, {Integer(std::stoll(numped))}).rows.size() != 1) {
    throw std::runtime_error("no order " + numped);
  }
  // The map drops repeated products and sorts the codes, so items of 101, 102 and 101 give two
  // placeholders. It later tallies the units to take from each product.
  std::map<int, long double> taken;
  for (const RawItem& item : items) taken[item.codprod] = 0;
  std::string lockProducts = "select codprod,qtestoque,pcusto from cadprod\nwhere codprod in (";
  std::vector<Value> codes;
  for (const auto& [code, units] : taken) {
    lockProducts += codes.empty() ? "?" : ",?";
    codes.push_back(Integer(code));
  }
  lockProducts += ")\norder by codprod";
  // Outside stock mode no quantity is changed, so the products are read without locking them.
  if (stockMode) lockProducts += "\nfor update";
  Result products = s.Run(lockProducts.c_str(), codes);
  // Keyed by the code as text, the form in which the stored items return it. pcusto also stays
  // text and reaches kFigures unconverted.
  std::map<std::string, std::pair<long double, std::string>> stock;  // qtestoque, pcusto
  for (size_t i = 0; i < products.rows.size(); ++i) {
    stock[products.TextAt(i, "codprod")] = {products.Number(i, "qtestoque").value_or(0),
                                            products.TextAt(i, "pcusto")};
  }
  if (!s.Run(kKnown, {Text(numped), Text(numped)}).rows.empty()) {
    throw std::runtime_error("the reference uploads into an order without items");
  }

  std::vector<std::vector<Value>> sets;
  // Taken once, so the items share one date even if midnight passes during the upload.
  const Value today = Today();
  for (const RawItem& item : items) {
    sets.push_back({Integer(item.codcli), Text(numped), today, Integer(item.codprod),
                    Integer(item.codfunc), Text(item.qt), Text(item.punit), Text(item.vlliq),
                    Integer(item.numitem), Text(item.promocao)});
  }
  std::vector<unsigned long long> keys;
  s.Run(kInsert, sets, &keys);
  sets.clear();
  for (size_t i = 0; i < items.size(); ++i) {
    sets.push_back(
        {Text(numped), Integer(items[i].numitem), Integer(static_cast<long long>(keys[i]))});
  }
  s.Run(kRecord, sets);

  // Reading the rows back makes the figures follow the quantities and prices as the table stored
  // them, not as they were sent.
  Result stored = s.Run(kItems, {Integer(static_cast<long long>(keys.front())),
                                 Integer(static_cast<long long>(keys.back())), Text(numped)});
  for (size_t i = 0; i < stored.rows.size(); ++i) {
    const std::string codprod = stored.TextAt(i, "codprod");
    const std::string qt = stored.TextAt(i, "qt");
    // Product and seller are read again for each item, even when they repeat: 100 items run these
    // two statements 100 times each.
    Result profitProduct = s.Run(kProfitProduct, {Text(codprod)});
    Result seller = s.Run(kProfitSeller, {Text(stored.TextAt(i, "codfunc"))});
    const Figures f = Profit(profitProduct, seller, stored.TextAt(i, "punit"), qt);
    // A reference into the map, so what one item takes is gone for the next: with 5 in stock, an
    // item of 3 leaves 2, and a second item of 3 no longer fits.
    auto& [units, cost] = stock.at(codprod);
    s.Run(kFigures, {Text(FigureText(f.percomis)), Text(cost), Text(FigureText(f.vllucro)),
                     Text(FigureText(f.perclucro)), Text(FigureText(f.vllucroreal)),
                     Text(FigureText(f.perclucroreal)), Text(FigureText(f.vlcomis)),
                     Text(stored.TextAt(i, "coditem"))});
    if (!stockMode) continue;
    const long double asked = stored.Number(i, "qt").value_or(0);
    // An item beyond the stock takes nothing: it throws in cut mode, and otherwise stays in the
    // order without lowering the stock.
    if (asked <= units) {
      units -= asked;
      taken[std::stoi(codprod)] += asked;
    } else if (cutMode) {
      throw std::runtime_error("the reference leaves out the cut of items beyond the stock");
    }
  }
  // One update per product, in code order, with the units of its items summed: items of 1, 2 and 3
  // send "6.0000". Outside stock mode the tallies are zero, so nothing is sent.
  for (const auto& [code, units] : taken) {
    if (units == 0) continue;
    s.Run(kDecrease, {Text(FigureText(units)), Text(std::to_string(code))});
  }
  Totals(s, numped);
  s.Commit();
}

}  // namespace velmora::bench
