// The references of bench/pooler_bench: the rows of an update batch and of a master and
// detail cache written directly with Connector/C, on a connection of their own that each
// call opens and closes (as each pooler request's data module does). Statements are prepared
// once per call and executed per row. Raises std::runtime_error with the server's message
// when a statement fails. One call per thread at a time.
#pragma once

#include <string>
#include <vector>

#include "bench/raw_server.h"

namespace velmora::bench {

// A row of the batch table and of the detail table: a text and two integers.
struct PoolerRow {
  std::string text;
  int first = 0;
  int second = 0;
};

// INSERT INTO bench_item (nome, qtd, codigo) VALUES (?, ?, ?) for every row, committed
// every `commitEvery` rows and after the last.
void RawInsertRows(const RawServer& server, const std::vector<PoolerRow>& rows, int commitEvery);

// In one transaction, the statements the pooler sends for a reflected master row and its
// reflected detail rows: for each row the select of its columns (no row), the insert and
// the select of the stored row by its key; the master insert INSERT INTO bench_pedido
// (cliente) VALUES (?), then INSERT INTO bench_pedidoitem (produto, numped, numitem, qtd)
// VALUES (?, ?, ?, ?) for every detail row with the key the master insert generated
// (numitem = first, qtd = second).
void RawOrderWithItems(const RawServer& server, const std::string& cliente,
                       const std::vector<PoolerRow>& items);

}  // namespace velmora::bench
