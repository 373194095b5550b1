// The fixture of the upload tests (order headers and items over HTTP against the demo shop):
// the documents the app writes, uploads of them, and reads of what the shop holds after.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/text/date_time.h"
#include "platform/text/locale_settings.h"
#include "tests/shop_fixture.h"
#include "tests/upload_writer.h"

namespace velmora::testing {

using Table = std::vector<std::vector<std::string>>;

inline const std::vector<UploadColumn> kHeaderColumns = {
    {"PED_COD", "AnsiString", 40}, {"PRZ_COD", "Int32"},       {"FPG_COD", "Int32"},
    {"TOTAL", "Double"},           {"VDD_COD", "Int32"},       {"CODTABLET", "AnsiString", 40},
    {"CLI_COD", "Int32"},          {"PED_NOTAS", "Memo", 200}, {"CODTAB", "AnsiString", 40},
    {"TPD_COD", "AnsiString", 10}};

// A header of customer 1542 and seller 1; values as JSON texts.
inline UploadRow Header(const std::string& pedCod, const std::string& tpdCod = "\"1\"",
                        const std::string& codtab = "P1") {
  return {Json(pedCod),        "3",          "2",   "1234.5", "1", "\"T77\"", "1542",
          "\"entregar cedo\"", Json(codtab), tpdCod};
}

inline const std::vector<UploadColumn>& kItemColumns = ItemUploadColumns();

// An item of customer 1542 sold by seller 1; values as JSON texts.
inline UploadRow Item(const std::string& order, const std::string& product, const std::string& qt,
                      const std::string& punit, const std::string& total,
                      const std::string& itm = "1") {
  return {"1542", Json(order), product, "1", qt, punit, total, itm, "\"N\""};
}

// The server's today moved by `days`, as the database writes a date: "yyyy-mm-dd".
inline std::string Day(int days) {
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

}  // namespace velmora::testing
