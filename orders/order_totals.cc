// The totals of orders recomputed from their items, the last phase of an item upload.
//
// The aggregate's values go back into the order as decimal text cast to DECIMAL, so the
// order gets exactly the sums the database computed. The aggregate also names the items'
// order number as the text they store it in (the upload's canonical digits), so that the
// items are found by their index: joined to the order's number alone, the text column is
// compared as a number, and every item of the shop is read while the upload holds its locks.
//
// An order is deleted when it holds no items any more (all of them cut for want of stock).
// An order whose items are worth nothing (free samples) keeps its header with totals of 0:
// deleting it would leave its items and the stock they took without an order.
#include <algorithm>
#include <vector>

#include "orders/dm.h"
#include "orders/order_numbers.h"
#include "orders/text_routines.h"
#include "platform/error.h"
#include "platform/text/number_format.h"

namespace velmora::orders {
namespace {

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
    " and pedido.numped=:N\n"
    " and pedidoitens.numped=:T\n"
    " group by pedido.numped";

// An order whose net total is 0 while its items are worth something (a discount as large
// as the items) gets commission and real profit percentages of 0: the division by the net
// total is left out rather than failing the upload.
constexpr const char* kUpdate =
    "UPDATE pedido SET   \n"
    " vltotal=           CAST(:TotalReal AS DECIMAL(65,30))\n"
    ",vlliquido=         CAST(:TotalLiquido AS DECIMAL(65,30))\n"
    ",vlorigin=          CAST(:TotalLiquido AS DECIMAL(65,30))\n"
    ",vldesconto=        CAST(:Desconto AS DECIMAL(65,30))\n"
    ",vlcusto=           CAST(:vlcusto AS DECIMAL(65,30))\n"
    ",vlcomissao=        CAST(:vlcomissao AS DECIMAL(65,30))\n"
    ",PercComiss=        IFNULL((CAST(:vlcomissao AS DECIMAL(65,30))*100)/"
    "NULLIF(CAST(:TotalLiquido AS DECIMAL(65,30)),0),0)\n"
    ",perlucro=          CAST(:PERLUCRO AS DECIMAL(65,30))\n"
    ",perlucroreal =     CAST(:R AS DECIMAL(65,30))\n"
    ",vlpcustovenda=     CAST(:VLPCUSTOVENDA AS DECIMAL(65,30))\n"
    ",vlpcustovendareal= CAST(:VLPCUSTOVENDAREAL AS DECIMAL(65,30))\n"
    " WHERE numped=      :N";

}  // namespace

void TDM::RecalculaTotais(const std::vector<std::string>& orders) {
  db::TDBQuery list(&DBConn);
  SetOrderList(list, "select * from pedido\nwhere numped in ", orders);
  list.Open();

  db::TDBQuery aggregate(&DBConn);
  aggregate.SetSQL(kAggregate);
  db::TDBQuery change(&DBConn);
  for (list.First(); !list.Eof(); list.Next()) {
    const std::string order = SoNumeros(list.FieldByName("NUMPED").ToString());
    aggregate.ParamByName("N").Value = order;
    aggregate.ParamByName("T").Value = order;
    aggregate.Open();  // its failure ends the upload with the database's own message
    auto text = [&aggregate](const char* name) {
      return TrocaVirgula(aggregate.FieldByName(name).ToString());
    };
    if (aggregate.IsEmpty()) {
      change.SetSQL("delete from pedido  \n WHERE numped=      :N");
      change.ParamByName("N").Value = order;
      change.ExecSQL();
      continue;
    }
    const double net = aggregate.FieldByName("TotalLiquido").ToDouble();
    const double realCost = aggregate.FieldByName("VLPCUSTOVENDAREAL").ToDouble();
    const double realProfit = net == 0 ? 0 : (net - realCost) * 100 / net;
    change.SetSQL(kUpdate);
    for (const char* name : {"TotalReal", "TotalLiquido", "Desconto", "vlcusto", "vlcomissao",
                             "PERLUCRO", "VLPCUSTOVENDA", "VLPCUSTOVENDAREAL"}) {
      change.ParamByName(name).Value = text(name);
    }
    change.ParamByName("R").Value = text::FloatToStr(realProfit, '.');
    change.ParamByName("N").Value = order;
    change.ExecSQL();
  }
}

}  // namespace velmora::orders
