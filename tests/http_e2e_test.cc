// The HTTP service end to end: a real server on a loopback port, the order service's data
// module, and requests written byte by byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "formats/base64.h"
#include "formats/compression.h"
#include "formats/dw_params.h"
#include "formats/json_reader.h"
#include "orders/dm.h"
#include "pipeline/rest_service_pooler.h"
#include "platform/error.h"
#include "tests/http_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::BasicHeader;
using testing::BuildRequest;
using testing::Connection;
using testing::Fetch;

// Rendezvous of the concurrency test: every "Espera" call waits until `target` calls are
// inside their handlers at once (or a generous limit passes).
struct Rendezvous {
  std::mutex mu;
  std::condition_variable cv;
  // Counts arrivals and is not lowered when a handler leaves, so once the target is met every
  // later call passes without waiting.
  int inside = 0;
  int target = 0;
  // Calls whose wait ended because the target was met, not because the 20 s ran out.
  int metAll = 0;
  // Addresses of the data modules that took a call; one that serves several calls counts once.
  std::set<const void*> instances;
} gRendezvous;

// A handler held until another request lets it go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // Stays set once opened, so a handler that arrives later goes straight through. A test that
  // wants the handler held must clear it first.
  bool open = false;
  // Tells a test that the handler is really running, which sending the request alone does not.
  bool entered = false;
} gGate;

// The order service's data module with a few extra events for the tests.
class E2EDataModule : public orders::TDM {
 public:
  // Each event added here also counts in the catalogue size that EventListHoldsTheCatalogue
  // expects.
  E2EDataModule() {
    // The text of the exception is what the client gets as the body of the 500 reply.
    DWSEV.Events.Add("Boom").OnReplyEvent = [](formats::TDWParams&, std::string&) {
      throw Error("boom: 'abc' is not a valid integer value");
    };
    DWSEV.Events.Add("Espera").OnReplyEvent = [this](formats::TDWParams&, std::string& r) {
      std::unique_lock lock(gRendezvous.mu);
      gRendezvous.instances.insert(this);
      ++gRendezvous.inside;
      gRendezvous.cv.notify_all();
      // Waiting releases the mutex, which is what lets the other calls enter and raise the count.
      // The predicate is tested first, so the call that completes the target does not wait at all.
      if (gRendezvous.cv.wait_for(lock, 20s,
                                  [] { return gRendezvous.inside >= gRendezvous.target; })) {
        ++gRendezvous.metAll;
      }
      r = "ok";
    };
    DWSEV.Events.Add("Bloqueia").OnReplyEvent = [](formats::TDWParams&, std::string& r) {
      std::unique_lock lock(gGate.mu);
      gGate.entered = true;
      gGate.cv.notify_all();
      // The limit frees the server's thread even if a test fails before it opens the gate, and the
      // reply text shows which of the two happened.
      r = gGate.cv.wait_for(lock, 20s, [] { return gGate.open; }) ? "liberado" : "timeout";
    };
    DWSEV.Events.Add("Libera").OnReplyEvent = [](formats::TDWParams&, std::string&) {
      std::lock_guard lock(gGate.mu);
      gGate.open = true;
      gGate.cv.notify_all();
    };
    DWSEV.Events.Add("Grande").OnReplyEvent = [](formats::TDWParams&, std::string& r) {
      r = std::string(1 << 20, 'g');
    };
    DWSEV.Events.Add("Devagar").OnReplyEvent = [](formats::TDWParams&, std::string& r) {
      // Slow enough that a quick request sent behind it on the same connection would overtake it
      // if replies were not kept in order.
      std::this_thread::sleep_for(300ms);
      r = "done";
    };
  }
};

// Each test gets a fresh fixture, and so its own server, port and web root. The gate and the
// rendezvous are globals that carry over from test to test, so tests that use them reset them
// first.
class HttpService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    root = std::filesystem::temp_directory_path() / ("velmora_e2e_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "www" / "windows");
    std::ofstream(root / "www" / "logo.png") << std::string(3000, 'P');
    // This file exists inside the web root, so the 404 that the traversal test expects for it is a
    // refusal, not a missing file.
    std::ofstream(root / "www" / "windows" / "win.ini") << "x";
    // Port 0 lets the system pick a free port; the real number is known only after activation,
    // from BoundPort.
    service.ServicePort = 0;
    service.WebRoot = (root / "www").string();
    service.ProgramFolder = root.string();
    service.BodyLimit = 1 << 20;
    // Kept short so that the tests with stalled clients see the server give up well within their
    // own limits.
    service.ReadTimeout = 500ms;
    service.IdleTimeout = 2s;
    service.SetServerMethodClass(pipeline::ClassOf<E2EDataModule>("TDM"));
    service.SetActive(true);
    port = service.BoundPort();
  }
  void TearDown() override {
    // The server stops before its files are removed. StopLetsTheRequestInFlightFinish has already
    // stopped it by then, so a second stop has to be harmless.
    service.SetActive(false);
    std::filesystem::remove_all(root);
  }

  // Credentials go along by default; passing an empty string sends the request without them.
  testing::RawResponse Get(const std::string& target, const std::string& headers = BasicHeader()) {
    return Fetch(port, BuildRequest("GET", target, headers));
  }

  pipeline::TRESTServicePooler service;
  std::filesystem::path root;
  uint16_t port = 0;
};

// Compared byte for byte, including the two spaces after the comma.
constexpr char kOk[] = "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}";

// Event and component names match in any case. With two segments the first has to name the
// component, so "/getTiposPedido/x" gets 404 although the event exists, while segments after a
// component and its event are let through.
TEST_F(HttpService, UrlFormsReachTheirEvents) {
  struct Case {
    const char* target;
    int status;
  } cases[] = {{"/getEstados", 200},
               {"/getestados", 200},
               {"/DWSEV/getEstados", 200},
               {"/dwsev/GETESTADOS", 200},
               {"/TDM.DWSEV/getEstados", 200},
               {"/XYZ/getEstados", 404},
               {"/DWSEV/getTiposPedido/x/y", 200},
               {"/getTiposPedido/x", 404},
               {"/getEstados?ibge_uf=35&ibge_uf=99", 200}};
  for (const Case& c : cases) EXPECT_EQ(Get(c.target).status, c.status) << c.target;
  testing::RawResponse pure = Get("/getEstados");
  EXPECT_EQ(pure.body, kOk);
  EXPECT_EQ(pure.Header("content-type"), "application/json");
  EXPECT_EQ(Get("/XYZ/getEstados").body, "Event not found...");
}

TEST_F(HttpService, WelcomePageAndRefusal) {
  testing::RawResponse page = Get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("content-type"), "text/html");
  EXPECT_NE(page.body.find("Tevrano - CORE"), std::string::npos);

  testing::RawResponse refused = Get("/", "");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.Header("www-authenticate"),
            "Basic realm=\"Protected Space...\",  charset=\"UTF-8\"");
  EXPECT_NE(refused.body.find("error-container"), std::string::npos);
  // The password is compared with its case: the right one in capitals is refused.
  EXPECT_EQ(Get("/getEstados", BasicHeader("rolbe", "ROLBE")).status, 401);
}

TEST_F(HttpService, StaticFilesWithoutCredentialsAndRefusedTraversal) {
  testing::RawResponse logo = Get("/logo.png", "");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.Header("content-type"), "image/png");
  EXPECT_EQ(logo.body, std::string(3000, 'P'));
  // A filter that strips "../" just once would turn "....//" into "../", so that form is tried as
  // well.
  for (const char* target : {"/....//windows/win.ini", "/windows/win.ini"}) {
    testing::RawResponse r = Get(target, "");
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "HTTP/1.1 404 Url Not Found") << target;
  }
  // "%2e%2e" is ".." in encoded form. The request is not served as a file, so without credentials
  // it ends in a 401.
  EXPECT_EQ(Get("/%2e%2e/%2e%2e/etc/passwd", "").status, 401);
  // A folder beside the web root whose name begins with the root's stays out of reach.
  std::filesystem::create_directories(root / "www-private");
  std::ofstream(root / "www-private" / "secret.txt") << "secret";
  // The link leads to a path that starts with the same characters as the web root:
  // ".../www-private" begins with ".../www". A plain text prefix test would accept it.
  std::filesystem::create_directory_symlink(root / "www-private", root / "www" / "atalho");
  testing::RawResponse sibling = Get("/atalho/secret.txt", "");
  EXPECT_EQ(sibling.status, 401);
  EXPECT_EQ(sibling.body.find("secret"), std::string::npos);
}

TEST_F(HttpService, RefusalsAndErrors) {
  for (const char* method : {"PUT", "PATCH"}) {
    // Credentials are sent so that the 403 is about the method and not a 401 about the login.
    testing::RawResponse refused = Fetch(port, BuildRequest(method, "/getEstados", BasicHeader()));
    EXPECT_EQ(refused.status, 403) << method;
    EXPECT_EQ(refused.body, "Request rejected. Acceptable HTTP methods: GET") << method;
  }
  EXPECT_EQ(Fetch(port, BuildRequest("DELETE", "/GetNumPed", BasicHeader())).status, 200);
  testing::RawResponse boom = Get("/Boom");
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(boom.body, "boom: 'abc' is not a valid integer value");
  // A failure outside the handlers' guard is the HTTP server's 500, and it goes on serving.
  EXPECT_EQ(Get("/bundle.js.map").status, 500);
  EXPECT_EQ(Get("/getEstados").status, 200);
}

TEST_F(HttpService, EventListHoldsTheCatalogue) {
  testing::RawResponse r = Get("/GETEVENTS");
  ASSERT_EQ(r.status, 200);
  formats::TDWJSONObject reply(r.body);
  std::string params = reply.Get("PARAMS").AsText();
  formats::TDWParams list;
  // Cutting the first and last character removes the brackets of the PARAMS array and leaves the
  // parameter object itself.
  list.FromJSON(params.substr(1, params.size() - 2));
  // The Result parameter is a string that holds JSON of its own: an array whose first element
  // carries the event list.
  formats::TDWJSONArray events(list.ParamByName("Result").AsString());
  formats::TDWJSONArray catalogue = events.Element(0).AsObject().Get("serverevents").AsArray();
  EXPECT_EQ(catalogue.ElementCount(), 31u + 6u);  // the app's 31 and this test's 6
  // Elements are found by zero-based position, so an event placed ahead of this one in the
  // catalogue shifts the indices 19 and 23 used here.
  formats::TDWJSONObject numPed = catalogue.Element(19).AsObject();
  EXPECT_EQ(numPed.Get("eventname").AsText(), "GetNumPed");
  EXPECT_EQ(numPed.Get("params").AsArray().ElementCount(), 5u);
  formats::TDWJSONObject imprimir = catalogue.Element(23).AsObject();
  EXPECT_EQ(imprimir.Get("params").AsArray().Element(0).AsObject().Get("encoded").AsText(),
            "false");
}

TEST_F(HttpService, EnvelopeRepliesCarryTheOutputParameters) {
  // Without an app number the handler looks nothing up (this service has no database).
  testing::RawResponse r = Get("/GetNumPed?codfunc=7");
  ASSERT_EQ(r.status, 200);
  // Output parameters are listed even when the handler leaves them null, and the input codfunc is
  // not echoed.
  EXPECT_EQ(r.body,
            "{\"PARAMS\":[{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", "
            "\"Encoded\":\"true\", \"ValueType\":\"ovInteger\", \"NUMPEDIDO\":null}, "
            "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"true\", "
            "\"ValueType\":\"ovString\", \"DATASETNUMPED\":null}], \"RESULT\":[" +
                std::string(kOk) + "]}");
}

TEST_F(HttpService, CompressionFrameAndGzip) {
  testing::RawResponse framed = Get("/getEstados", BasicHeader() + "datacompression: true\r\n");
  EXPECT_EQ(formats::DecompressFrame(framed.body), kOk);

  testing::RawResponse gz = Get("/GETEVENTS", BasicHeader() + "Accept-Encoding: gzip, deflate\r\n");
  ASSERT_EQ(gz.Header("content-encoding"), "gzip");
  // Inflating with Z_FINISH in a single call needs room for the whole output; if the list outgrew
  // this megabyte, the call would not return Z_STREAM_END.
  std::string plain(1 << 20, '\0');
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer instead of
  // its own.
  inflateInit2(&zs, 15 + 16);
  zs.next_in = reinterpret_cast<Bytef*>(gz.body.data());
  zs.avail_in = static_cast<uInt>(gz.body.size());
  zs.next_out = reinterpret_cast<Bytef*>(plain.data());
  zs.avail_out = static_cast<uInt>(plain.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  plain.resize(zs.total_out);
  inflateEnd(&zs);
  // Comparing with a second, plain request relies on the event list being the same from call to
  // call.
  EXPECT_EQ(plain, Get("/GETEVENTS").body);
  // Short replies stay plain even when gzip is allowed.
  EXPECT_EQ(
      Get("/getEstados", BasicHeader() + "Accept-Encoding: gzip\r\n").Header("content-encoding"),
      "");
}

TEST_F(HttpService, MultipartAndBinaryRequests) {
  std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"cod\"\r\n\r\n7\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"colNome\"\r\n\r\n3\r\n--XyZ--\r\n";
  testing::RawResponse form = Fetch(
      port, BuildRequest("POST", "/GetDados",
                         BasicHeader() + "Content-Type: multipart/form-data; boundary=XyZ\r\n",
                         multipart));
  EXPECT_EQ(form.status, 200);

  // The binary form carries the parameters as one serialized stream in the part "binarydata", and
  // the reply is such a stream as well, read back with the same class.
  formats::TDWParams sent;
  sent.CreateParam("cod", "12345678901").SetObjectDirection(formats::TObjectDirection::odIN);
  MemoryStream stream;
  sent.SaveToStream(stream);
  std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"binarydata\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: binary\r\n\r\n" +
      stream.Bytes() + "\r\n--B--\r\n";
  testing::RawResponse binary =
      Fetch(port, BuildRequest("POST", "/GetDados",
                               BasicHeader() + "binaryrequest: true\r\n"
                                               "Content-Type: multipart/form-data; boundary=B\r\n",
                               body));
  ASSERT_EQ(binary.status, 200);
  MemoryStream reply(binary.body);
  formats::TDWParams back;
  back.LoadFromStream(reply);
  EXPECT_NE(back.GetRecName("COLNOME"), nullptr);
  // Only COD was marked as input, and it does not come back, whereas the COLNOME that the request
  // never sent does.
  EXPECT_EQ(back.GetRecName("COD"), nullptr);
}

TEST_F(HttpService, AsyncCallIsAcknowledged) {
  testing::RawResponse r = Get("/Devagar?dwassyncexec=true");
  EXPECT_EQ(r.status, 200);
  // The reply is a fixed acknowledgement, not the "done" that the handler sets.
  EXPECT_EQ(r.body, "{\"status\":\"OK\", \"assyncmsg\":\"AssyncCommand Executed\"}");
}

TEST_F(HttpService, ThirtyTwoRequestsAtOnceEachOnItsOwnDataModule) {
  // Eight more than the target of 32, so the rendezvous does not need every client to be inside at
  // once.
  constexpr int kClients = 40;
  {
    // Reset before any request leaves; the block ends the lock so that the handlers can take it.
    std::lock_guard lock(gRendezvous.mu);
    gRendezvous.inside = 0;
    gRendezvous.metAll = 0;
    gRendezvous.target = 32;
    gRendezvous.instances.clear();
  }
  std::vector<std::future<int>> replies;
  for (int i = 0; i < kClients; ++i) {
    // The async policy forces a thread for each client. Deferred calls would run one after another
    // inside get(), and 32 would never meet.
    replies.push_back(std::async(std::launch::async, [this] { return Get("/Espera").status; }));
  }
  for (auto& r : replies) EXPECT_EQ(r.get(), 200);
  std::lock_guard lock(gRendezvous.mu);
  EXPECT_GE(gRendezvous.metAll, 32);  // 32 handlers were running at the same time
  // Modules in use at the same moment have different addresses; later calls may run on a module
  // seen before, hence at least 32 and not 40.
  EXPECT_GE(gRendezvous.instances.size(), 32u);
}

TEST_F(HttpService, BlockedHandlerHoldsOnlyItsOwnConnection) {
  {
    std::lock_guard lock(gGate.mu);
    gGate.open = false;
  }
  auto held = std::async(std::launch::async, [this] { return Get("/Bloqueia").body; });
  // Served while "Bloqueia" waits, and the one that lets it go.
  EXPECT_EQ(Get("/getEstados").status, 200);
  // The gate stays open once set, so the held call finishes whether it reached its wait before or
  // after this request.
  EXPECT_EQ(Get("/Libera").status, 200);
  EXPECT_NE(held.get().find("liberado"), std::string::npos);
}

TEST_F(HttpService, OversizedHeaderAndBody) {
  // One header line of 71,680 bytes. No credentials are sent, so the 431 also shows that the size
  // is judged before the login.
  std::string big(70 * 1024, 'a');
  testing::RawResponse header =
      Fetch(port, BuildRequest("GET", "/getEstados", "X-Big: " + big + "\r\n"));
  EXPECT_EQ(header.status, 431);
  Connection c(port);
  // Declares 2,000,000 bytes against a limit of 1,048,576 but sends 1,000, so the 413 has to come
  // from the declared length, without waiting for the body.
  c.Send("POST /Pedidos HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n" +
         std::string(1000, 'x'));
  auto body = c.Read();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->status, 413);
  EXPECT_EQ(Get("/getEstados").status, 200);
}

TEST_F(HttpService, StalledClientIsDroppedOthersAreServed) {
  // With credentials, so that the server waits for the rest of the body (without, it
  // refuses the request before the body).
  Connection stalled(port);
  // Three bytes of the 100 declared, and then silence.
  stalled.Send("POST /getEstados HTTP/1.1\r\nHost: x\r\n" + BasicHeader() +
               "Content-Length: 100\r\n\r\nabc");
  EXPECT_EQ(Get("/getEstados").status, 200);
  EXPECT_TRUE(stalled.ClosedByServer(10s));
}

TEST_F(HttpService, ClientThatNeverReadsIsDropped) {
  // 40 replies of a megabyte each, never read: the socket buffers (a few megabytes) fill
  // and the server's write stalls.
  constexpr size_t kReplies = 40;
  Connection lazy(port);
  std::string request = BuildRequest("GET", "/Grande", BasicHeader());
  // All requests go out in one piece on one connection, so the replies pile up behind each other.
  std::string many;
  for (size_t i = 0; i < kReplies; ++i) many += request;
  lazy.Send(many);
  EXPECT_EQ(Get("/getEstados").status, 200);
  // Not reading for several read time-outs lets the server give up on the stalled write:
  // the connection closes long before all the replies were sent.
  std::this_thread::sleep_for(6 * service.ReadTimeout);
  std::optional<size_t> received = lazy.DrainUntilClosed(30s);
  ASSERT_TRUE(received);
  // Half of everything asked for: 40 replies of 1,048,576 bytes make 41,943,040, so fewer than
  // 20,971,520 may arrive.
  EXPECT_LT(*received, kReplies * (1u << 20) / 2);
}

TEST_F(HttpService, KeepAliveKeepsTheOrderOfReplies) {
  Connection c(port);
  // Both requests are on the wire before the first reply, and the second would be ready about 300
  // ms sooner.
  c.Send(BuildRequest("GET", "/Devagar", BasicHeader()) +
         BuildRequest("GET", "/getEstados", BasicHeader()));
  auto first = c.Read();
  auto second = c.Read();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->body.find("done"), std::string::npos);
  EXPECT_EQ(second->body, kOk);
}

TEST_F(HttpService, LifecycleOnePortOneServer) {
  service.SetActive(true);  // already active: nothing happens
  EXPECT_EQ(service.BoundPort(), port);
  pipeline::TRESTServicePooler second;
  second.ServicePort = port;
  try {
    second.SetActive(true);
    // Reached only if the second server starts on a port already taken.
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(second.Active());
  // Stopping a server that never started must do nothing.
  second.SetActive(false);
}

TEST_F(HttpService, StopLetsTheRequestInFlightFinish) {
  {
    std::lock_guard lock(gGate.mu);
    gGate.open = false;
    gGate.entered = false;
  }
  auto held = std::async(std::launch::async, [this] { return Get("/Bloqueia"); });
  {
    std::unique_lock lock(gGate.mu);
    // Without this wait the stop could come before the request had reached its handler, and
    // nothing would be in flight to finish.
    ASSERT_TRUE(gGate.cv.wait_for(lock, 20s, [] { return gGate.entered; }));
  }
  // Stopping runs on its own thread because it may wait for the held handler, and that handler
  // waits for the gate that this thread opens next.
  auto stopping = std::async(std::launch::async, [this] { service.SetActive(false); });
  {
    std::lock_guard lock(gGate.mu);
    gGate.open = true;
    gGate.cv.notify_all();
  }
  stopping.get();
  testing::RawResponse r = held.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("liberado"), std::string::npos);
  // After the stop a new request gets no connection or no reply, and Fetch throws in both cases.
  EXPECT_THROW(Get("/getEstados"), std::exception);
}

}  // namespace
}  // namespace velmora
