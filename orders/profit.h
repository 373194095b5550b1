// The figures of one order item that CalculaLucro (a routine of TDM, dm.h) works out from
// the product's cost and tax data and the seller's kind.
#pragma once

#include "orders/figure.h"

namespace velmora::orders {

struct TCalculoLucro {
  Figure percomis;       // commission percentage applied to the item
  Figure vlcomis;        // commission value per unit
  Figure vlcusto;        // full unit cost: purchase cost, taxes, commission, operating cost
  Figure vlcustoreal;    // purchase unit cost (pcusto)
  Figure vllucro;        // (unit price - vlcusto) x quantity
  Figure perclucro;      // profit percentage on the unit price, from vlcusto
  Figure vllucroreal;    // (unit price - vlcustoreal) x quantity
  Figure perclucroreal;  // profit percentage on the unit price, from vlcustoreal
};

}  // namespace velmora::orders
