// TDM: the data module of the order service. The service creates one instance per
// request (and the window keeps one of its own); each instance owns its server-event list
// DWSEV with the 31 events the sales app calls.
#pragma once

#include <functional>
#include <memory>

#include "pipeline/data_module.h"
#include "pipeline/server_events.h"
#include "platform/db/connection.h"
#include "platform/db/mem_table.h"
#include "platform/db/query.h"
#include "pooler/pooler_db.h"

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

 private:
  void DBConnAfterConnect(db::TDBConnection& connection);
  void DBConnAfterDisconnect(db::TDBConnection& connection);
};

}  // namespace velmora::orders
