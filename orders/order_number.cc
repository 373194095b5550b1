// The number the shop gave an order the app uploaded today (event GetNumPed).
#include "formats/dataset_json.h"
#include "orders/dm.h"
#include "platform/clock.h"

namespace velmora::orders {

void TDM::DWSEVEventsGetNumPedReplyEvent(formats::TDWParams& Params, std::string& Result) {
  DBQuery2.Close();
  DBQuery2.SetSQL("");
  const std::string appNumber = Params.ParamByName("numpedtab").AsString();
  if (!appNumber.empty()) {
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
  }

  // Whatever fails from here on is dropped: the app gets the out parameters as far as they
  // were set. Without an app number the empty statement fails at once and sets none.
  try {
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
  } catch (...) {
  }
}

}  // namespace velmora::orders
