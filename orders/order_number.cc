// The number the shop gave an order the app uploaded today (event GetNumPed).
#include "formats/dataset_json.h"
#include "orders/dm.h"
#include "platform/clock.h"

namespace velmora::orders {

void TDM::DWSEVEventsGetNumPedReplyEvent(formats::TDWParams& Params, std::string& /*Result*/) {
  DBQuery2.Close();
  DBQuery2.SetSQL("");
  // Without an app number there is nothing to look for: the out parameters stay as the
  // pipeline built them.
  const std::string appNumber = Params.ParamByName("numpedtab").AsString();
  if (appNumber.empty()) return;
  // Orders are stored with the server's date of their upload, so the server's today finds
  // the order uploaded on this working day; the date the app sends is not used.
  DBQuery2.SetSQL(
      "select numped from pedido where numpedtab=:numpedtab\n"
      "and dtpedido=:dtpedido\n"
      "and codfunc=:codfunc\n"
      "order by numped desc\n"
      "limit 1");
  DBQuery2.ParamByName("numpedtab").Value = appNumber;
  DBQuery2.ParamByName("dtpedido").Value = Variant::DateTime(clock::Today());
  DBQuery2.ParamByName("codfunc").Value = Params.ParamByName("codfunc").AsInteger();

  // A database that cannot answer is an error the app sees, never an order that seems not
  // to exist (which would make it upload the header again).
  DBQuery2.Open();
  formats::TJSONValue rows;
  rows.SetEncoding(Encoding);
  formats::DatasetJsonOptions options;
  options.tableName = "cliente";
  options.mode = Params.JsonMode();
  options.encodedValue = true;
  formats::LoadFromDataset(rows, DBQuery2, options);
  Params.ParamByName("DataSetNumPed").SetAsString(rows.ToJSON());
  Params.ParamByName("NumPedido")
      .SetAsInteger(DBQuery2.IsEmpty() ? 0 : DBQuery2.FieldByName("numped").ToInt32());
}

}  // namespace velmora::orders
