// TDM: the data module of the order service. The service creates one instance per
// request (and the window keeps one of its own); each instance owns its server-event list
// DWSEV with the 31 events the sales app calls, the handlers of six of them, and the
// routines they share. Every handler works on its own instance's connection and objects.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/dw_params.h"
#include "orders/profit.h"
#include "orders/upload_rows.h"
#include "pipeline/data_module.h"
#include "pipeline/server_events.h"
#include "platform/db/connection.h"
#include "platform/db/mem_table.h"
#include "platform/db/query.h"
#include "pooler/pooler_db.h"
#include "pooler/rest_driver_mysql.h"

namespace velmora::orders {

class TDM : public pipeline::TServerMethodDataModule {
 public:
  TDM();
  ~TDM() override;

  // Told whether a data module's connection opened (true) or closed (false); the window
  // shows it. Set once at start-up, before the service starts; called on any thread.
  static std::function<void(bool connected)>& OnConnectionState();

  // Components, in creation order.
  pooler::TRESTPoolerDB& DWPDB;
  pooler::TRESTDriverMySQL& DWDRV;
  db::TDBConnection DBConn;
  pipeline::TDWServerEvents& DWSEV;
  db::TDBQuery qryImpessao;
  db::TMemTable memPedido;
  db::TMemTable memPedidoItens;
  db::TDBQuery DBQuery2;

  // The handlers of the app's events (dm.cc attaches them to DWSEV). Each reads its inputs
  // from and writes its outputs into the request's parameter list; Result is the reply's
  // result text. Errors they do not catch reach the pipeline's error reply.
  void DWSEVEventsConfiguracaoReplyEvent(formats::TDWParams& Params, std::string& Result);
  void DWSEVEventsNovoClienteReplyEvent(formats::TDWParams& Params, std::string& Result);
  void DWSEVEventsGetNumPedReplyEvent(formats::TDWParams& Params, std::string& Result);
  void DWSEVEventsPedidosReplyEvent(formats::TDWParams& Params, std::string& Result);
  void DWSEVEventsPedidosItensReplyEvent(formats::TDWParams& Params, std::string& Result);
  void DWSEVEventsImprimirPedidoReplyEvent(formats::TDWParams& Params, std::string& Result);

  // The figures of one item: product code, unit price, quantity and seller code as texts.
  // Reads the product and the seller on DBConn.
  TCalculoLucro CalculaLucro(const std::string& CodigoProduto, const std::string& Punitario,
                             const std::string& Qt, const std::string& CodFunc);

 private:
  // The totals of every order of the list (whole numbers) recomputed from their items; an
  // order left without value is deleted. The last phase of PedidosItens.
  void RecalculaTotais(const std::vector<std::string>& orders);

  // The branch's stock rules for uploaded items: whether they move stock, and whether an
  // item beyond the stock is cut down to it.
  struct StockRules {
    bool stockMode = false;
    bool cutMode = false;
  };
  // What one run of StoreItems did, for the metrics once its transaction has committed.
  struct StoreTally {
    bool storedNew = false;  // false: every item had been taken before (a retry)
    uint64_t cuts = 0;       // items cut down to the stock, or to nothing
    uint64_t stockOuts = 0;  // stock-outs recorded
  };
  // The work of one item upload's transaction: the items not taken before stored, recorded,
  // completed, their stock taken and their orders' totals recomputed. REQUIRES: a transaction
  // open on DBConn; raises the refusal of an item whose order or product does not exist.
  StoreTally StoreItems(const std::vector<ItemRow>& items, const StockRules& rules);
  // The work of one header's transaction (event Pedidos): the header stored, or written over
  // the same app order's header of today while that holds no items.
  void StoreHeader(db::TDBQuery& insert, db::TDBQuery& replace);
  // Runs the header's insert, and forgets the records of items an earlier order with the same
  // number left.
  void InsertHeader(db::TDBQuery& insert);

  void DBConnAfterConnect(db::TDBConnection& connection);
  void DBConnAfterDisconnect(db::TDBConnection& connection);
};

}  // namespace velmora::orders
