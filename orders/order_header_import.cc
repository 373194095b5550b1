// Order headers uploaded by the app, each row on its own (event Pedidos).
//
// Every row is checked before any is stored. A header the app uploads again (it retries when
// a reply is lost) is not stored twice: while today's header of the same app order (PED_COD,
// seller, CODTABLET) holds no items, the upload writes over it; once items are stored for
// it, a new upload is a new order, as the app means it then. Each row runs in a transaction
// of its own that finds and writes the header under a lock on its seller, so two uploads of
// the same header at once still leave one. A header without an app order number (PED_COD)
// cannot be found again and is always a new one.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "formats/base64.h"
#include "formats/storage_json.h"
#include "orders/dm.h"
#include "orders/upload_rows.h"
#include "platform/clock.h"
#include "platform/db/db_error.h"
#include "platform/db/transaction.h"
#include "platform/error.h"
#include "platform/text/number_format.h"

namespace velmora::orders {
namespace {

constexpr std::string_view kHeaders = "DSPedidos";

// The columns every header writes, and the value each takes: a parameter of the same name,
// amounts as decimal text cast to DECIMAL on the server, so that the database stores exactly
// the number the app sent, not its nearest double.
struct Column {
  const char* name;
  const char* value;
};
constexpr Column kColumns[] = {{"dtpedido", ":dtpedido"},
                               {"hrpedido", ":hrpedido"},
                               {"CodForma", ":CodForma"},
                               {"CodMoeda", ":CodMoeda"},
                               {"vlliquido", "CAST(:vlliquido AS DECIMAL(65,30))"},
                               {"vltotal", "CAST(:vltotal AS DECIMAL(65,30))"},
                               {"numpedtab", ":numpedtab"},
                               {"codfunc", ":codfunc"},
                               {"codclitab", ":codclitab"},
                               {"codcli", ":codcli"},
                               {"tipopedido", ":tipopedido"},
                               {"Estatistica", ":Estatistica"},
                               {"obs2", ":obs2"},
                               {"codtab", ":codtab"},
                               {"imprimir", ":imprimir"}};
constexpr Column kVehicleColumns[] = {{"status", ":status"},
                                      {"tipoos", ":tipoos"},
                                      {"placa", ":placa"},
                                      {"Marca", ":Marca"},
                                      {"ano", ":ano"},
                                      {"Cor", ":Cor"},
                                      {"modelo", ":modelo"},
                                      {"numchassi", ":numchassi"},
                                      {"AnoFabticacao", ":AnoFabticacao"},
                                      {"kilometragem", "CAST(:kilometragem AS DECIMAL(65,30))"},
                                      {"obsinterna", ":obsinterna"},
                                      {"osgarantia", ":osgarantia"},
                                      {"dtprevisao", ":dtprevisao"},
                                      {"HrPrevEntrega", ":HrPrevEntrega"},
                                      {"comanda", ":comanda"},
                                      {"coo", ":coo"},
                                      {"codfuncOrcamento", ":codfuncOrcamento"},
                                      {"codfuncTecnico", ":codfuncTecnico"},
                                      {"codGarantia", ":codGarantia"},
                                      {"tipoatendimento", ":tipoatendimento"}};

// The insert of a header and the statement that writes one over an earlier header.
std::pair<std::string, std::string> Statements(bool vehicle) {
  std::vector<Column> columns(std::begin(kColumns), std::end(kColumns));
  if (vehicle)
    columns.insert(columns.end(), std::begin(kVehicleColumns), std::end(kVehicleColumns));
  std::string names, values, assignments;
  for (const Column& c : columns) {
    const char* separator = names.empty() ? "" : ",";
    names += separator + std::string(c.name);
    values += separator + std::string(c.value);
    assignments += separator + std::string(c.name) + "=" + c.value + "\n";
  }
  return {"insert into pedido \n(" + names + ")\nvalues\n(" + values + ")",
          "update pedido set \n" + assignments + "where numped=:numped"};
}

// A header's typed values, checked: a whole number is never rounded and a text that is no
// number is refused; a null reads as 0, as the columns have always read it.
struct HeaderValues {
  int32_t CodForma = 0;
  int32_t CodMoeda = 0;
  int32_t codfunc = 0;
  int32_t codcli = 0;
  double total = 0;
};

HeaderValues ReadHeader(const db::TMemTable& table, size_t row, bool vehicle) {
  const UploadRowReader read(table, kHeaders, row);
  HeaderValues values;
  values.CodForma = read.Whole("PRZ_COD").value_or(0);
  values.CodMoeda = read.Whole("FPG_COD").value_or(0);
  values.total = read.Number("TOTAL").value_or(0);
  values.codfunc = read.Whole("VDD_COD").value_or(0);
  values.codcli = read.Whole("CLI_COD").value_or(0);
  // The text columns the insert reads, so that a missing one stores no header either.
  for (const char* column : {"PED_COD", "CODTABLET", "PED_NOTAS", "CODTAB"}) read.Value(column);
  if (vehicle) {
    for (const char* column : {"placa", "Marca", "ano", "Cor", "modelo", "numchassi",
                               "AnoFabticacao", "kilometragem", "obsinterna"}) {
      read.Value(column);
    }
  }
  return values;
}

// A number as the decimal text the statement casts.
Variant DecimalText(double value) { return Variant(text::FloatToStr(value, '.')); }

// The app's order type: 2 is a "B" order; 1, a missing or unreadable TPD_COD and any other
// value an "E" one.
std::string OrderType(const db::DataSet& row) {
  int column = row.FindField("TPD_COD");
  if (column < 0) return "E";
  try {
    return row.FieldValue(column).ToInt32() == 2 ? "B" : "E";
  } catch (const ConversionError&) {
    return "E";
  }
}

}  // namespace

void TDM::DWSEVEventsPedidosReplyEvent(formats::TDWParams& Params, std::string& Result) {
  db::TDBQuery settings(&DBConn);
  settings.SetSQL("select PedidosOrcamentoAPP,DadosVeiculoAPP from paramgerais where CodFilial=1");
  settings.Open();
  const bool quotation = settings.FieldByName("PedidosOrcamentoAPP").ToString() == "S";
  const bool vehicle = settings.FieldByName("DadosVeiculoAPP").ToString() == "S";

  formats::LoadFromJSONStorage(memPedido,
                               formats::Base64Decode(Params.ParamByName("DSPedidos").AsString()));
  // Every row is checked before any is stored.
  std::vector<HeaderValues> headers(memPedido.RecordCount());
  for (size_t row = 0; row < memPedido.RecordCount(); ++row) {
    if (!memPedido.RowDeleted(row)) headers[row] = ReadHeader(memPedido, row, vehicle);
  }

  const auto [insertSql, replaceSql] = Statements(vehicle);
  db::TDBQuery insert(&DBConn);
  insert.SetSQL(insertSql);
  db::TDBQuery replace(&DBConn);
  replace.SetSQL(replaceSql);
  auto set = [&insert](const char* name, Variant value) {
    insert.ParamByName(name).Value = std::move(value);
  };
  auto column = [this](const char* name) -> const Variant& { return memPedido.FieldByName(name); };
  for (memPedido.First(); !memPedido.Eof(); memPedido.Next()) {
    const size_t row = memPedido.RecNo();
    if (memPedido.RowDeleted(row)) continue;
    const double now = clock::Now();
    const double today = std::floor(now);
    set("dtpedido", Variant::DateTime(today));
    set("hrpedido", Variant::DateTime(now - today));
    const HeaderValues& values = headers[row];
    set("CodForma", values.CodForma);
    set("CodMoeda", values.CodMoeda);
    set("vlliquido", DecimalText(values.total));
    set("vltotal", DecimalText(values.total));
    set("numpedtab", column("PED_COD").ToString());
    set("codfunc", values.codfunc);
    set("codclitab", column("CODTABLET").ToString());
    set("codcli", values.codcli);
    set("obs2", column("PED_NOTAS").ToString());
    set("codtab", column("CODTAB").ToString());
    set("Estatistica", "S");
    set("imprimir", "S");
    if (vehicle) {
      for (const char* name : {"placa", "Marca", "Cor", "modelo", "numchassi", "obsinterna"}) {
        set(name, column(name).ToString());
      }
      for (const char* name : {"ano", "AnoFabticacao"}) {
        int32_t year = 0;
        if (!text::TryStrToInt32(column(name).ToString(), year)) year = 0;
        set(name, year);
      }
      double mileage = 0;
      if (!text::TryStrToFloat(column("kilometragem").ToString(), mileage)) mileage = 0;
      set("kilometragem", DecimalText(mileage));
      set("dtprevisao", Variant::DateTime(today + 3));
      set("HrPrevEntrega", Variant::DateTime(now - today));
      set("osgarantia", "N");
      set("status", "I");
      set("tipoos", "S");
      for (const char* name :
           {"comanda", "coo", "codfuncOrcamento", "codfuncTecnico", "codGarantia"}) {
        set(name, "0");
      }
      set("tipoatendimento", "I");
    }
    set("tipopedido", quotation ? "O" : OrderType(memPedido));
    // A header the database refuses is reported and skipped; the others are still stored,
    // on a new link when this one was lost.
    try {
      db::RunTransaction(DBConn, [&] { StoreHeader(insert, replace); });
    } catch (const Error& e) {
      Result = e.what();
      if (db::IsLostConnection(e)) DBConn.Close();
    }
  }
}

void TDM::StoreHeader(db::TDBQuery& insert, db::TDBQuery& replace) {
  db::TDBQuery query(&DBConn);
  auto lock = [&query](const char* sql, const Variant& key) {
    query.SetSQL(sql);
    query.ParamByName("key").Value = key;
    query.Open();
    return !query.IsEmpty();
  };
  // Without an app order number there is no order to find again: a new header, as designed.
  if (insert.ParamByName("numpedtab").Value.ToString().empty()) return InsertHeader(insert);
  // The seller's row, locked: uploads of one seller's headers take turns from here on. A
  // seller the shop does not know takes its turn on the branch's settings row instead.
  if (!lock("select codfunc from cadfunc where codfunc=:key for update",
            insert.ParamByName("codfunc").Value)) {
    lock("select CodFilial from paramgerais where CodFilial=:key for update", Variant(1));
  }
  // Today's header of the same app order. The transaction's first plain read, after the
  // lock: it sees every upload of this seller committed before the lock was granted.
  query.SetSQL(
      "select numped from pedido\n"
      "where numpedtab<=>:numpedtab and dtpedido=:dtpedido and codfunc<=>:codfunc\n"
      "and codclitab<=>:codclitab\n"
      "order by numped desc\nlimit 1");
  for (const char* name : {"numpedtab", "dtpedido", "codfunc", "codclitab"}) {
    query.ParamByName(name).Value = insert.ParamByName(name).Value;
  }
  query.Open();
  if (query.IsEmpty()) return InsertHeader(insert);
  // The header, locked as an item upload locks it, and whether it holds items by then: a
  // locking read sees the items of an upload committed after the read above. A header
  // deleted meanwhile (its items were all cut) is no header to write over.
  const Variant numped = query.FieldByName("numped");
  if (!lock("select numped from pedido where numped=:key for update", numped)) {
    return InsertHeader(insert);
  }
  if (lock("select coditem from pedidoitens where numped=:key limit 1 lock in share mode",
           Variant(numped.ToString()))) {
    return InsertHeader(insert);
  }
  for (db::QueryParam& p : replace.Params()) {
    p.Value = p.Name == "numped" ? numped : insert.ParamByName(p.Name).Value;
  }
  replace.ExecSQL();
}

void TDM::InsertHeader(db::TDBQuery& insert) {
  insert.ExecSQL();
  // A new order holds no items yet. Records of items under its number are those of an
  // order deleted before it (all its items cut), whose number the database gave again
  // (as a server may after a restart): they must not make this order's items look taken.
  db::TDBQuery forget(&DBConn);
  forget.SetSQL("delete from velmora_itens_recebidos where numped=:numped");
  forget.ParamByName("numped").Value = std::to_string(insert.LastInsertId());
  try {
    forget.ExecSQL();
  } catch (const std::exception& e) {
    if (!db::IsMissingTable(e)) throw;  // no item was ever recorded
  }
}

}  // namespace velmora::orders
