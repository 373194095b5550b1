// The reference of bench/order_upload_bench: the statements of one item upload (event
// PedidosItens) sent directly with Connector/C, in the handler's order and the way the
// database layer sends them, in one transaction on a connection of its own that it opens
// and closes.
// Not thread-safe beyond one call per thread; raises std::runtime_error with the server's
// message when a statement fails.
#pragma once

#include <string>
#include <vector>

#include "bench/raw_server.h"

namespace velmora::bench {

// One uploaded item as the app sends it; quantities and prices as decimal texts.
struct RawItem {
  int codcli = 0;
  int codprod = 0;
  int codfunc = 0;
  std::string qt;
  std::string punit;
  std::string vlliq;
  int numitem = 0;
  std::string promocao;
};

enum class Preparing {
  kEveryRun,  // prepare, execute, close for every run
  kOnce,      // as the database layer: each text prepared once per upload and run again
};

// Stores `items` into the order `numped` with their figures, stock and the order's totals.
// REQUIRES: items are not empty and the order holds none yet; in stock mode, the stock of
// every item's product covers it (the reference leaves out the cut of an item beyond the
// stock and raises instead).
void RawItemUpload(const RawServer& server, const std::string& numped,
                   const std::vector<RawItem>& items, Preparing preparing);

}  // namespace velmora::bench
