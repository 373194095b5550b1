// Sellers on a bad day: several sellers upload orders at once over HTTP for a few shared
// products with small stock (which the shop restocks now and then), while the database's
// connections are killed at random moments and replies are lost on the way back. Each seller
// retries every step until it gets a success, as the app does. Afterwards the whole shop is
// checked: every order stored once, every item once, stock conserved, stock-outs equal to what was
// cut, no negative stock, and every order's totals equal to its items.
//
// Bounded: the sellers start new orders for VELMORA_CHAOS_SECONDS (20 by default), then
// finish the ones they hold. VELMORA_CHAOS_SEED repeats a run; the seed is printed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/db/test_db.h"
#include "tests/shop_fixture.h"
#include "tests/upload_writer.h"

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSellers = 6;
constexpr int kFirstSeller = 11;
// Shared products: code, stock at the start (units), unit price.
struct Product {
  int code;
  int stock;
  const char* price;
};
constexpr Product kProducts[] = {{801, 40, "10.5"},
                                 {802, 30, "7.25"},
                                 {803, 20, "3"},
                                 {804, 12, "99.9"},
                                 {805, 30, "0"}};  // 805: a free sample
// A step that has not succeeded after this many tries fails the test instead of hanging it.
constexpr int kMaxTries = 200;

const std::vector<UploadColumn> kHeaderColumns = {
    {"PED_COD", "AnsiString", 20}, {"PRZ_COD", "Int32"},       {"FPG_COD", "Int32"},
    {"TOTAL", "Double"},           {"VDD_COD", "Int32"},       {"CODTABLET", "AnsiString", 20},
    {"CLI_COD", "Int32"},          {"PED_NOTAS", "Memo", 200}, {"CODTAB", "AnsiString", 10}};

struct Item {
  int numitem;
  int product;
  int qt;
  std::string price;
};

// An order as its seller uploaded it, and the shop's number for it.
struct Order {
  int seller;
  std::string appNumber;
  std::vector<Item> items;
  std::string numped;
};

// What the run did and what went wrong in it, shared by the sellers.
struct Tally {
  std::mutex mu;
  std::vector<Order> orders;        // guarded by mu
  std::vector<std::string> errors;  // guarded by mu
  std::atomic<int> attempts{0};
  std::atomic<int> lostReplies{0};
  std::atomic<int> failedReplies{0};
  std::atomic<int> kills{0};
  std::atomic<int> restocked[std::size(kProducts)] = {};

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    if (errors.size() < 20) errors.push_back(what);
  }
};

class Seller {
 public:
  // `stored`: the reply to a header upload that stored every header.
  Seller(Shop& shop, Tally& run, int code, unsigned seed, std::string stored)
      : shop_(shop), run_(run), code_(code), random_(seed), stored_(std::move(stored)) {}

  // Orders until the deadline, each one whole.
  void Work(Clock::time_point deadline) {
    for (int k = 1; Clock::now() < deadline; ++k) {
      if (!PlaceOrder(k)) return;
    }
  }

 private:
  bool PlaceOrder(int k) {
    Order order;
    order.seller = code_;
    order.appNumber = "S" + std::to_string(code_) + "-" + std::to_string(k);
    const int count = std::uniform_int_distribution<int>(1, 4)(random_);
    for (int i = 1; i <= count; ++i) {
      const Product& p =
          kProducts[std::uniform_int_distribution<size_t>(0, std::size(kProducts) - 1)(random_)];
      order.items.push_back(
          {i, p.code, std::uniform_int_distribution<int>(1, 5)(random_), p.price});
    }
    const std::string header = shop_.Request(
        "Pedidos",
        {{"DSPedidos", UploadParameter(kHeaderColumns,
                                       {{Json(order.appNumber), "3", "2", "100",
                                         std::to_string(code_), Json("T" + std::to_string(code_)),
                                         "1542", Json("caos"), Json("P1")}})}});
    // A header's per-row failures come back in a 200 reply's result text: only the reply of
    // a stored header counts.
    if (!Until(
            "Pedidos " + order.appNumber, header,
            [&](const RawResponse& r) { return r.status == 200 && r.body == stored_; }, false)) {
      return false;
    }
    const std::string number = shop_.Request(
        "GetNumPed", {{"numpedtab", order.appNumber}, {"codfunc", std::to_string(code_)}});
    if (!Until("GetNumPed " + order.appNumber, number, [&](const RawResponse& r) {
          if (r.status != 200) return false;
          order.numped = OutParams(r)["NUMPEDIDO"];
          return true;
        })) {
      return false;
    }
    if (order.numped.empty() || order.numped == "0") {
      run_.Fail("GetNumPed found no order for the stored header " + order.appNumber);
      return false;
    }
    std::vector<UploadRow> rows;
    for (const Item& i : order.items) {
      char total[32];
      std::snprintf(total, sizeof total, "%.2f", i.qt * std::stod(i.price));
      rows.push_back({"1542", Json(order.numped), std::to_string(i.product), std::to_string(code_),
                      std::to_string(i.qt), i.price, total, std::to_string(i.numitem), "\"N\""});
    }
    const std::string items = shop_.Request(
        "PedidosItens", {{"DSPedidosItens", UploadParameter(ItemUploadColumns(), rows)}});
    if (!Until("PedidosItens " + order.appNumber, items,
               [](const RawResponse& r) { return r.status == 200; })) {
      return false;
    }
    std::lock_guard<std::mutex> lock(run_.mu);
    run_.orders.push_back(std::move(order));
    return true;
  }

  // Sends `request` until `done` accepts a reply. One reply in ten is lost on its way back:
  // the seller reads it and never sees it. Where `mayHangUp`, one in ten more is lost
  // because the seller hangs up right after sending, so that its next try may reach the
  // server before the first one has run. (Not for a header: a header the server receives
  // only after the app has gone on to the order's items is, by the rule that keeps headers
  // from being stored twice, a new upload of that order.) Then it sends the same again.
  template <typename Done>
  bool Until(const std::string& step, const std::string& request, Done done,
             bool mayHangUp = true) {
    for (int tries = 0; tries < kMaxTries; ++tries) {
      ++run_.attempts;
      const int fate = std::uniform_int_distribution<int>(0, 9)(random_);
      try {
        Connection c(shop_.Port());
        c.Send(request);
        if (fate == 0 && mayHangUp) {
          ++run_.lostReplies;
          continue;  // hung up before the reply
        }
        std::optional<RawResponse> reply = c.Read(std::chrono::seconds(60));
        if (!reply) {
          run_.Fail(step + ": no reply within a minute");
          return false;
        }
        if (fate == 1) {
          ++run_.lostReplies;
          continue;  // the reply never reached the seller
        }
        if (done(*reply)) return true;
        ++run_.failedReplies;
      } catch (const std::exception& e) {
        run_.Fail(step + ": " + e.what());
        return false;
      }
    }
    run_.Fail(step + ": no success in " + std::to_string(kMaxTries) + " tries");
    return false;
  }

  Shop& shop_;
  Tally& run_;
  int code_;
  std::minstd_rand random_;
  std::string stored_;
};

using OrderChaos = ShopTest;

// The shop's own system restocking now and then: twenty units of a product at a time. Its
// connection works from another database, so that the killer leaves it alone and every
// restock is known to have happened.
void Restock(Tally& run, std::atomic<bool>& stop, unsigned seed) {
  std::minstd_rand random(seed);
  db::TDBConnection shop;
  db::testing::Configure(shop, "mysql");
  while (!stop) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 40)(random)));
    const size_t k = std::uniform_int_distribution<size_t>(0, std::size(kProducts) - 1)(random);
    shop.ExecSQL("update beleza.cadprod set qtestoque=qtestoque+20 where codprod=" +
                 std::to_string(kProducts[k].code));
    run.restocked[k] += 20;
  }
}

// Kills the shop database's connections but its own at random moments until told to stop.
void KillConnections(Tally& run, std::atomic<bool>& stop, unsigned seed) {
  std::minstd_rand random(seed);
  db::TDBConnection killer;
  db::testing::Configure(killer);
  db::TDBQuery list(&killer);
  list.SetSQL(
      "select id from information_schema.processlist where db='beleza' and id<>CONNECTION_ID()");
  while (!stop) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 60)(random)));
    try {
      list.Open();
      if (list.IsEmpty()) continue;
      list.SetRecNo(std::uniform_int_distribution<size_t>(0, list.RecordCount() - 1)(random));
      killer.ExecSQL("KILL CONNECTION " + list.FieldByName("id").ToString());
      ++run.kills;
    } catch (const std::exception&) {
      // The connection ended by itself in the meantime.
    }
  }
}

std::string Texts(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (const std::string& v : row) out += v + " ";
    out += "; ";
  }
  return out;
}

TEST_F(OrderChaos, EveryOrderOnceStockConservedTotalsRight) {
  const char* secondsText = std::getenv("VELMORA_CHAOS_SECONDS");
  const int seconds = secondsText ? std::atoi(secondsText) : 20;
  const char* seedText = std::getenv("VELMORA_CHAOS_SEED");
  const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                                 : std::random_device{}();
  std::printf("order chaos: seed %u (VELMORA_CHAOS_SEED), %d s\n", seed, seconds);
  for (int s = 0; s < kSellers; ++s) {
    shop().Exec("insert into cadfunc (codfunc,nome,ativo,tipovendedor) values (" +
                std::to_string(kFirstSeller + s) + ",'vendedor','S','I')");
  }
  for (const Product& p : kProducts) {
    shop().Exec(
        "insert into cadprod (codprod,descricao,qtestoque,pcusto,prconcorrente,percomis,"
        "PerComissExt) values (" +
        std::to_string(p.code) + ",'caos'," + std::to_string(p.stock) + ",1,0,5,0)");
  }

  const std::string headerStored =
      shop().Call("Pedidos", {{"DSPedidos", UploadParameter(kHeaderColumns, {})}}).body;
  Tally run;
  std::atomic<bool> stop{false};
  const Clock::time_point start = Clock::now();
  std::thread killer(KillConnections, std::ref(run), std::ref(stop), seed);
  std::thread restocker(Restock, std::ref(run), std::ref(stop), seed);
  std::vector<std::thread> sellers;
  for (int s = 0; s < kSellers; ++s) {
    sellers.emplace_back([&run, &headerStored, s, seed, start, seconds] {
      Seller(shop(), run, kFirstSeller + s, seed + 1 + static_cast<unsigned>(s), headerStored)
          .Work(start + std::chrono::seconds(seconds));
    });
  }
  for (std::thread& t : sellers) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  killer.join();
  restocker.join();

  ASSERT_TRUE(run.errors.empty()) << run.errors.front() << " (" << run.errors.size() << " errors)";
  const size_t uploads = run.orders.size() * 2;  // a header and its items each
  std::printf(
      "order chaos: %zu orders (%zu uploads) by %d sellers in %.1f s: %.1f uploads/s stored; "
      "%d requests, %d replies lost, %d failures answered, %d connections killed\n",
      run.orders.size(), uploads, kSellers, elapsed, static_cast<double>(uploads) / elapsed,
      run.attempts.load(), run.lostReplies.load(), run.failedReplies.load(), run.kills.load());
  std::printf("order chaos: %s orders kept, %s items stored, %s stock-outs\n",
              shop().Value("select count(*) from pedido").c_str(),
              shop().Value("select count(*) from pedidoitens").c_str(),
              shop().Value("select count(*) from ruptura").c_str());
  ASSERT_GT(run.orders.size(), size_t{kSellers});
  EXPECT_GT(run.kills.load(), 0);

  // Every order once: one header per app order, every item of its upload taken once (stored
  // or left out for want of stock), none stored twice. An order whose items the stock could
  // serve none of is deleted with them, as designed.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> headers;
  for (const auto& row : shop().Rows("select numpedtab,codfunc,numped from pedido")) {
    headers[{row[0], row[1]}].push_back(row[2]);
  }
  std::map<std::string, std::vector<std::vector<std::string>>> stored;  // numitem codprod qt
  for (const auto& row : shop().Rows("select numped,numitem,codprod,CAST(qt AS CHAR) from "
                                     "pedidoitens order by numped,numitem")) {
    stored[row[0]].push_back({row[1], row[2], row[3]});
  }
  std::map<std::string, std::string> recorded;
  for (const auto& row :
       shop().Rows("select numped,count(*) from velmora_itens_recebidos group by numped")) {
    recorded[row[0]] = row[1];
  }
  std::vector<std::string> wrong;
  auto check = [&wrong](bool ok, const std::string& what) {
    if (!ok) wrong.push_back(what);
  };
  std::map<int, int> asked;  // units by product
  std::set<std::string> numbers;
  for (const Order& o : run.orders) {
    const std::string name = o.appNumber + " (" + o.numped + "): ";
    check(numbers.insert(o.numped).second, name + "a number another app order got too");
    const std::vector<std::string>& header = headers[{o.appNumber, std::to_string(o.seller)}];
    const std::vector<std::vector<std::string>>& items = stored[o.numped];
    check(recorded[o.numped] == std::to_string(o.items.size()),
          name + "items recorded " + recorded[o.numped]);
    check(header == (items.empty() ? std::vector<std::string>{} : std::vector{o.numped}),
          name + std::to_string(header.size()) + " headers for " + std::to_string(items.size()) +
              " items");
    size_t at = 0;
    for (const Item& i : o.items) {
      asked[i.product] += i.qt;
      if (at < items.size() && items[at][0] == std::to_string(i.numitem)) {
        check(items[at][1] == std::to_string(i.product) && std::stod(items[at][2]) <= i.qt,
              name + "item " + items[at][0] + " is not what was uploaded");
        ++at;
      }
    }
    check(at == items.size(), name + "items stored that were not uploaded, or twice");
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " faults, the first: " << wrong.front();
  EXPECT_EQ(shop().Value("select count(*) from pedido"),
            shop().Value("select count(distinct numped) from pedidoitens"));

  // Stock conserved: each product's stock is its start and what was restocked, less what its
  // stored items hold; stock-outs hold what was asked for and not stored; no stock below 0.
  for (size_t k = 0; k < std::size(kProducts); ++k) {
    const Product& p = kProducts[k];
    SCOPED_TRACE(p.code);
    const std::string code = std::to_string(p.code);
    const double stock =
        std::stod(shop().Value("select qtestoque from cadprod where codprod=" + code));
    const double sold =
        std::stod(shop().Value("select IFNULL(sum(qt),0) from pedidoitens where codprod=" + code));
    const double out =
        std::stod(shop().Value("select IFNULL(sum(Qt),0) from ruptura where CodProd=" + code));
    EXPECT_EQ(stock, p.stock + run.restocked[k] - sold);
    EXPECT_GE(stock, 0);
    EXPECT_EQ(out, asked[p.code] - sold);
  }

  // Every order's totals equal the sum over its items.
  EXPECT_EQ(Texts(shop().Rows(
                "select p.numped,p.vltotal,p.vlliquido,p.vlorigin,i.total from pedido p join "
                "(select numped,sum(vlliq) total from pedidoitens group by numped) i "
                "on i.numped=p.numped where p.vltotal<>i.total or p.vlliquido<>i.total "
                "or p.vlorigin<>i.total")),
            "");
}

}  // namespace
}  // namespace velmora::testing
