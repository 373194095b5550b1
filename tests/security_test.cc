// The service's defences end to end, over loopback sockets with the order service's data
// module: cross-site requests, login guessing, long paths, the files of both folders, the
// refusals sent before a body, and the requests that must be answered while every worker
// waits on the database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "orders/dm.h"
#include "pipeline/rest_service_pooler.h"
#include "platform/blocking.h"
#include "tests/http_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::BasicHeader;
using testing::BuildRequest;
using testing::Connection;
using testing::Fetch;

// Handlers of "Espera" wait inside a BlockingScope, as a database round trip does, until
// the test opens the gate (or a generous limit passes); the test waits until `inside`
// reaches the number it expects.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  bool open = false;
  void Reset() {
    std::lock_guard lock(mu);
    inside = 0;
    open = false;
  }
  bool WaitInside(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return inside >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
} gGate;

class SecurityDataModule : public orders::TDM {
 public:
  SecurityDataModule() {
    DWSEV.Events.Add("Espera").OnReplyEvent = [](formats::TDWParams&, std::string& r) {
      BlockingScope waiting;
      std::unique_lock lock(gGate.mu);
      ++gGate.inside;
      gGate.cv.notify_all();
      r = gGate.cv.wait_for(lock, 30s, [] { return gGate.open; }) ? "liberado" : "timeout";
    };
  }
};

class Security : public ::testing::Test {
 protected:
  void SetUp() override {
    root =
        std::filesystem::temp_directory_path() / ("velmora_security_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "www");
    std::ofstream(root / "www" / "logo.png") << std::string(5000, 'P');
    std::ofstream(root / "www" / "index.html") << "<html>loja</html>";
    std::ofstream(root / "www" / ".env.txt") << "hidden";
    std::ofstream(root / "ServidorVelmora") << "ELF program";
    std::ofstream(root / "ServidorVelmora.ini") << "[db]\npassword=segredo";
    std::ofstream(root / "server.key") << "KEY";
    std::ofstream(root / "velmora.log") << "log";
    std::ofstream(root / "vendas.apk") << "APK";
    std::filesystem::create_symlink(root / "ServidorVelmora.ini", root / "www" / "config.txt");
    service.ServicePort = 0;
    service.ServerThreadPoolCount = 4;
    service.WebRoot = (root / "www").string();
    service.ProgramFolder = root.string();
    service.ProgramPath = (root / "ServidorVelmora").string();
    service.OnLog = [this](const std::string& line) {
      std::lock_guard lock(logMu);
      log.push_back(line);
    };
    service.SetServerMethodClass(pipeline::ClassOf<SecurityDataModule>("TDM"));
  }
  void Start() {
    service.SetActive(true);
    port = service.BoundPort();
  }
  void TearDown() override {
    gGate.Open();  // no handler may outlive a failed test
    service.SetActive(false);
    std::filesystem::remove_all(root);
  }
  testing::RawResponse Get(const std::string& target, const std::string& headers = BasicHeader()) {
    return Fetch(port, BuildRequest("GET", target, headers));
  }

  pipeline::TRESTServicePooler service;
  std::filesystem::path root;
  uint16_t port = 0;
  std::mutex logMu;
  std::vector<std::string> log;
};

TEST_F(Security, CrossSiteRequestsAreRefusedBeforeAnyCommand) {
  Start();
  // The requests name the host "localhost", as the test client writes them.
  struct Case {
    std::string headers;
    int status;
  } cases[] = {{BasicHeader(), 200},
               {BasicHeader() + "Origin: http://localhost\r\n", 200},
               {BasicHeader() + "Origin: http://localhost:80\r\n", 200},
               {BasicHeader() + "Origin: http://localhost:8\r\n", 403},
               {BasicHeader() + "Origin: http://evil.example\r\n", 403},
               {BasicHeader() + "Origin: null\r\n", 403},
               {BasicHeader() + "Sec-Fetch-Site: cross-site\r\n", 403}};
  for (const Case& c : cases) {
    testing::RawResponse r = Fetch(port, BuildRequest("GET", "/getEstados", c.headers));
    EXPECT_EQ(r.status, c.status) << c.headers;
    if (c.status == 403) {
      EXPECT_EQ(r.body, "Cross-site request refused");
    }
  }
  // The web root's files stay anyone's.
  EXPECT_EQ(Get("/logo.png", "Origin: http://evil.example\r\n").status, 200);
}

TEST_F(Security, GuessingBlocksTheAddressWithRetryAfter) {
  service.LoginFailureLimit = 3;
  service.LoginBlockTime = 600s;  // longer than any test run: the block cannot end meanwhile
  Start();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Get("/getEstados", BasicHeader("rolbe", "x" + std::to_string(i))).status, 401);
  }
  for (const std::string& headers : {BasicHeader("rolbe", "x"), BasicHeader()}) {
    testing::RawResponse r = Get("/getEstados", headers);
    EXPECT_EQ(r.status, 429);
    int retry = std::atoi(r.Header("retry-after").c_str());
    EXPECT_GT(retry, 0);
    EXPECT_LE(retry, 600);
  }
  EXPECT_EQ(Get("/logo.png", "").status, 200);  // files need no credentials
  EXPECT_EQ(Get("/getEstados", "").status, 401);
  std::lock_guard lock(logMu);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("127.0.0.1"), std::string::npos) << log[0];
  EXPECT_EQ(log[0].find("rolbe"), std::string::npos) << log[0];
}

TEST_F(Security, LongPathsAreRefusedAfterTheCredentials) {
  service.MaxPathSegments = 8;
  Start();
  std::string longPath = "/DWSEV/getEstados";
  for (int i = 0; i < 7; ++i) longPath += "/x";
  testing::RawResponse tooLong = Get(longPath);
  EXPECT_EQ(tooLong.status, 414);
  EXPECT_EQ(tooLong.body, "URI Too Long");
  EXPECT_EQ(Get(longPath, BasicHeader("rolbe", "ROLBE")).status, 401);
  EXPECT_EQ(Get("/DWSEV/getEstados/x/y/z/a/b/c").status, 200);  // exactly eight
}

TEST_F(Security, FilesOfBothFolders) {
  Start();
  struct Case {
    const char* target;
    bool withCredentials;
    int status;
    std::string body;  // empty: not compared
  } cases[] = {
      {"/logo.png", false, 200, std::string(5000, 'P')},
      {"/index.html", false, 200, "<html>loja</html>"},
      {"/vendas.apk", true, 200, "APK"},  // an app update beside the program
      // Refused files are absent: the request goes on, to 401 without credentials and to
      // "Event not found" with them.
      {"/./ServidorVelmora", false, 401, ""},
      {"//ServidorVelmora", true, 404, ""},
      {"/./ServidorVelmora", true, 404, ""},
      {"/ServidorVelmora.ini", true, 404, ""},
      {"/SERVIDORVELMORA.INI", true, 404, ""},
      {"/x/../ServidorVelmora.ini", true, 404, ""},
      {"/server.key", true, 404, ""},
      {"/velmora.log", true, 404, ""},
      {"/.env.txt", false, 401, ""},
      {"/config.txt", false, 401, ""},  // a link from the web root to the INI
  };
  for (const Case& c : cases) {
    testing::RawResponse r = Get(c.target, c.withCredentials ? BasicHeader() : "");
    EXPECT_EQ(r.status, c.status) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
    for (const char* secret : {"segredo", "ELF program", "KEY", "hidden"}) {
      EXPECT_EQ(r.body.find(secret), std::string::npos) << c.target;
    }
  }
  EXPECT_EQ(Get("/logo.png", "").Header("content-type"), "image/png");
  EXPECT_EQ(Get("/vendas.apk").Header("content-type"), "application/json");
}

TEST_F(Security, RefusalsAreSentBeforeTheBody) {
  service.BodyLimit = 64u << 20;
  Start();
  // A body announced but never sent: only a reply made from the headers can come back.
  struct Case {
    std::string headers;
    int status;
  } cases[] = {{"", 401},
               {BasicHeader("rolbe", "errada"), 401},
               {BasicHeader() + "Origin: http://evil.example\r\n", 403}};
  for (const Case& c : cases) {
    Connection client(port);
    client.Send("POST /Pedidos HTTP/1.1\r\nHost: x\r\n" + c.headers +
                "Content-Type: text/plain\r\nContent-Length: " + std::to_string(64u << 20) +
                "\r\n\r\n");
    std::optional<testing::RawResponse> r = client.ReadHead(20s);
    ASSERT_TRUE(r) << "no reply before the body: " << c.headers;
    EXPECT_EQ(r->status, c.status) << c.headers;
  }
}

// Requests that need no credentials and whose reply no body changes (a plain file, the
// health check) are answered from their heads too, so that clients without credentials
// cannot take the body memory of every connection by announcing bodies they never send.
// Fault: such a request's body reserved and read (the seller's upload then gets 503).
TEST_F(Security, BodiesAnnouncedWithoutCredentialsTakeNoBodyMemory) {
  service.BodyMemoryLimit = 1u << 20;
  service.HealthPath = "/~health";
  service.HealthCheck = [] { return true; };
  Start();
  auto announce = [](const std::string& target) {
    return "GET " + target +
           " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(900u << 10) + "\r\n\r\n";
  };
  std::vector<std::unique_ptr<Connection>> holders;
  for (const char* target : {"/logo.png", "/~health", "/logo.png", "/nada.png"}) {
    holders.push_back(std::make_unique<Connection>(port));
    holders.back()->Send(announce(target));
    std::optional<testing::RawResponse> r = holders.back()->ReadHead(20s);
    ASSERT_TRUE(r) << "no reply before the body: " << target;
    EXPECT_NE(r->status, 503) << target;
  }
  const std::string upload(600u << 10, 'x');
  testing::RawResponse reply =
      Fetch(port, BuildRequest("POST", "/getClientes",
                               BasicHeader() + "Content-Type: text/plain\r\n", "a=" + upload));
  EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 200);
}

// More requests waiting on the database than there are workers: the server's lane keeps
// them from taking every thread, so that what needs no database is answered meanwhile.
TEST_F(Security, AnsweredWhileEveryWorkerWaitsOnTheDatabase) {
  Start();
  gGate.Reset();
  constexpr int kWorkers = 4;
  constexpr int kWaiting = kWorkers + 3;
  std::vector<std::future<testing::RawResponse>> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::async(std::launch::async, [this] { return Get("/Espera"); }));
  }
  ASSERT_TRUE(gGate.WaitInside(kWorkers)) << "fewer handlers began than there are workers";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a plain file", BuildRequest("GET", "/logo.png"), 200},
      {"refused credentials", BuildRequest("GET", "/Espera", BasicHeader("x", "y")), 401},
      {"an event without a handler", BuildRequest("GET", "/getEstados", BasicHeader()), 200}};
  for (const Case& c : cases) {
    Connection client(port);
    client.Send(c.request);
    std::optional<testing::RawResponse> r = client.Read(15s);
    ASSERT_TRUE(r) << c.what << " was not answered while the database work waited";
    EXPECT_EQ(r->status, c.status) << c.what;
  }
  {
    std::lock_guard lock(gGate.mu);
    EXPECT_LE(gGate.inside, kWorkers);  // the lane held the rest back
  }
  gGate.Open();
  for (auto& w : waiting) {
    testing::RawResponse r = w.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("liberado"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora
