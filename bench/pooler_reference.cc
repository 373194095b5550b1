/*
 * Writes the same kinds of rows as the pooler's update requests, but straight through the MySQL C
 * API, to give a time to compare with. Both entry functions open their own connection with
 * autocommit off, prepare their statements once, run them for each row and end with a commit.
 * Nothing persists without that commit: an error thrown earlier closes the connection, and the
 * server rolls back what was still pending. Statements are declared after their connection, so
 * they are destroyed before it.
 */
#include "bench/pooler_reference.h"

#include <mysql.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace velmora::bench {
namespace {

struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
struct StmtCloser {
  void operator()(MYSQL_STMT* st) const { mysql_stmt_close(st); }
};
using Link = std::unique_ptr<MYSQL, MysqlCloser>;

Link Connect(const RawServer& server) {
  Link link(mysql_init(nullptr));
  if (!link) throw std::runtime_error("mysql_init");
  mysql_options(link.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Set before connecting, since on Unix the client library would otherwise use a local socket for
  // the host name localhost.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(link.get(), MYSQL_OPT_PROTOCOL, &protocol);
  if (!mysql_real_connect(link.get(), server.host.c_str(), server.user.c_str(),
                          server.password.c_str(), server.database.c_str(), server.port, nullptr,
                          0)) {
    throw std::runtime_error(mysql_error(link.get()));
  }
  // From here on, each caller must commit its own work.
  if (mysql_autocommit(link.get(), 0) != 0) throw std::runtime_error(mysql_error(link.get()));
  return link;
}

void Commit(MYSQL* m) {
  if (mysql_commit(m) != 0) throw std::runtime_error(mysql_error(m));
}

// A prepared statement whose parameters are texts and integers, bound anew for each run.
class Statement {
 public:
  Statement(MYSQL* m, const char* sql) : st_(mysql_stmt_init(m)) {
    if (!st_ || mysql_stmt_prepare(st_.get(), sql, std::strlen(sql)) != 0) {
      throw std::runtime_error(mysql_error(m));
    }
  }

  // Fills the placeholders by position, the texts first and then the integers, so the SQL must
  // list its columns in that order. Both vectors must match the placeholder count together, and
  // their data need only live until this call returns.
  void Run(const std::vector<std::string>& texts, const std::vector<long long>& integers) {
    std::vector<MYSQL_BIND> bind(texts.size() + integers.size());
    std::memset(bind.data(), 0, sizeof(MYSQL_BIND) * bind.size());
    // Sized up front because each bind keeps a pointer into it until the execute; growing it in
    // the loop could move the elements.
    std::vector<unsigned long> lengths(texts.size());
    size_t at = 0;
    for (size_t i = 0; i < texts.size(); ++i, ++at) {
      lengths[i] = texts[i].size();
      bind[at].buffer_type = MYSQL_TYPE_STRING;
      bind[at].buffer = const_cast<char*>(texts[i].data());
      bind[at].buffer_length = lengths[i];
      bind[at].length = &lengths[i];
    }
    for (size_t i = 0; i < integers.size(); ++i, ++at) {
      bind[at].buffer_type = MYSQL_TYPE_LONGLONG;
      bind[at].buffer = const_cast<long long*>(&integers[i]);
    }
    if ((!bind.empty() && mysql_stmt_bind_param(st_.get(), bind.data()) != 0) ||
        mysql_stmt_execute(st_.get()) != 0) {
      throw std::runtime_error(mysql_stmt_error(st_.get()));
    }
    // The rows of a select come over the wire whole, as the server's reads take them.
    if (mysql_stmt_field_count(st_.get()) > 0) {
      // Takes the whole result off the connection, which could not run another statement while
      // rows were still unread.
      if (mysql_stmt_store_result(st_.get()) != 0) {
        throw std::runtime_error(mysql_stmt_error(st_.get()));
      }
      mysql_stmt_free_result(st_.get());
    }
  }
  unsigned long long InsertId() { return mysql_stmt_insert_id(st_.get()); }

 private:
  std::unique_ptr<MYSQL_STMT, StmtCloser> st_;
};

}  // namespace

void RawInsertRows(const RawServer& server, const std::vector<PoolerRow>& rows, int commitEvery) {
  Link link = Connect(server);
  Statement insert(link.get(), "INSERT INTO bench_item (nome, qtd, codigo) VALUES (?, ?, ?)");
  int pending = 0;
  for (const PoolerRow& row : rows) {
    insert.Run({row.text}, {row.first, row.second});
    if (++pending == commitEvery) {
      Commit(link.get());
      pending = 0;
    }
  }
  // Commits the remainder: 250 rows with commitEvery 100 commit at 100 and 200 in the loop, and
  // the last 50 here. With an exact multiple this commit has no rows left to store.
  Commit(link.get());
}

void RawOrderWithItems(const RawServer& server, const std::string& cliente,
                       const std::vector<PoolerRow>& items) {
  Link link = Connect(server);
  // Each reflected row as the pooler writes it: the select that gives the row's columns (no
  // row, the key being null), the insert, and the stored row read back by its key.
  Statement orderShape(link.get(), "SELECT numped, cliente FROM bench_pedido WHERE numped IS NULL");
  Statement order(link.get(), "INSERT INTO bench_pedido (cliente) VALUES (?)");
  Statement orderStored(link.get(), "SELECT numped, cliente FROM bench_pedido WHERE numped = ?");
  orderShape.Run({}, {});
  order.Run({cliente}, {});
  // The key generated for the order, read before the items because each of them stores it as its
  // numped.
  const long long numped = static_cast<long long>(order.InsertId());
  orderStored.Run({}, {numped});
  Statement itemShape(link.get(),
                      "SELECT numped, numitem, produto, qtd FROM bench_pedidoitem WHERE numped IS "
                      "NULL AND numitem IS NULL");
  // Parameters bind texts first: produto, then numped, numitem, qtd.
  Statement item(
      link.get(),
      "INSERT INTO bench_pedidoitem (produto, numped, numitem, qtd) VALUES (?, ?, ?, ?)");
  Statement itemStored(link.get(),
                       "SELECT numped, numitem, produto, qtd FROM bench_pedidoitem WHERE numped = "
                       "? AND numitem = ?");
  for (const PoolerRow& row : items) {
    itemShape.Run({}, {});
    item.Run({row.text}, {numped, row.first, row.second});
    itemStored.Run({}, {numped, row.first});
  }
  Commit(link.get());
}

}  // namespace velmora::bench
