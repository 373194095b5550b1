// The service's defences through aCommandGet and the HTTP server's hooks, without sockets:
// cross-site requests, the login limit, refused credentials before the path, the path
// bound, the early reply and the database lane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pipeline/pipeline_test_util.h"
#include "pipeline/rest_service_pooler.h"

namespace velmora::pipeline {
namespace {

using namespace std::chrono_literals;
using testing::BasicAuth;
using testing::Request;

// Counts what a request reached: instances made and event handlers run.
struct Reached {
  int instances = 0;
  int runs = 0;
} gReached;

// Every event needs credentials: "Eco" runs code, "Vazio" has none.
class ClosedDataModule : public TServerMethodDataModule {
 public:
  ClosedDataModule() : TServerMethodDataModule("ClosedDataModule") {
    ++gReached.instances;
    auto& events = AddComponent<TDWServerEvents>("SEV");
    TDWEvent& eco = events.Events.Add("Eco");
    eco.JsonMode = TJsonMode::jmPureJSON;
    eco.OnReplyEvent = [](TDWParams&, std::string& r) {
      ++gReached.runs;
      r = "eco";
    };
    events.Events.Add("Vazio");
  }
};

class ServiceGuards : public ::testing::Test {
 protected:
  ServiceGuards() {
    gReached = {};
    service.SetServerMethodClass(ClassOf<ClosedDataModule>("ClosedDataModule"));
    service.LoginClock = [this] { return now; };
    service.OnLog = [this](const std::string& line) { log.push_back(line); };
    root = std::filesystem::temp_directory_path() / ("velmora_guards_" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    std::ofstream(root / "logo.png") << "PNG";
    service.WebRoot = root.string();
    service.ProgramFolder = root.string();
  }
  ~ServiceGuards() override { std::filesystem::remove_all(root); }

  static http::HttpRequest With(const std::string& url, const std::string& headers,
                                const std::string& address = "10.0.0.1") {
    http::HttpRequest r = Request("GET", url);
    r.headers = headers;
    r.remoteAddress = address;
    return r;
  }
  http::HttpResponse Get(const std::string& url, const std::string& headers,
                         const std::string& address = "10.0.0.1") {
    return service.aCommandGet(With(url, headers, address));
  }

  TRESTServicePooler service;
  LoginLimiter::Clock::time_point now = LoginLimiter::Clock::time_point() + 1000h;
  std::vector<std::string> log;
  std::filesystem::path root;
};

const std::string kGood = "Host: loja:8082\r\n" + BasicAuth("rolbe", "rolbe");
const std::string kWrong = "Host: loja:8082\r\n" + BasicAuth("rolbe", "errada");

TEST_F(ServiceGuards, CrossSiteRequestsNeverReachAnEvent) {
  struct Case {
    std::string extra;
    int status;
  } cases[] = {{"", 200},
               {"\r\nOrigin: http://loja:8082", 200},
               {"\r\nSec-Fetch-Site: same-origin", 200},
               {"\r\nOrigin: http://evil.example", 403},
               {"\r\nOrigin: null", 403},
               {"\r\nSec-Fetch-Site: cross-site", 403}};
  for (const Case& c : cases) {
    gReached.runs = 0;
    http::HttpResponse r = Get("/Eco", kGood + c.extra);
    EXPECT_EQ(r.status, c.status) << c.extra;
    EXPECT_EQ(gReached.runs, c.status == 200 ? 1 : 0) << c.extra;
    if (c.status == 403) {
      EXPECT_EQ(r.body, "Cross-site request refused");
      EXPECT_EQ(r.contentType, "text/plain");
    }
  }
  // Refused before the credentials: a page cannot spend the seller's login budget.
  EXPECT_EQ(Get("/Eco", kWrong + "\r\nOrigin: http://evil.example").status, 403);
  EXPECT_EQ(service.LoginLimits().Size(), 0u);
  // Plain files are anyone's, cross-site or not.
  EXPECT_EQ(Get("/logo.png", "Host: loja:8082\r\nOrigin: http://evil.example").status, 200);
  // With CORS on, other origins are meant.
  service.CORS = true;
  EXPECT_EQ(Get("/Eco", kGood + "\r\nOrigin: http://evil.example").status, 200);
  EXPECT_EQ(Get("/Eco", kGood + "\r\nSec-Fetch-Site: cross-site").status, 200);
}

TEST_F(ServiceGuards, FailedLoginsBlockTheAddressForEveryRequestWithCredentials) {
  service.LoginFailureLimit = 3;
  service.LoginFailureWindow = 10s;
  service.LoginBlockTime = 30s;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Get("/Eco", kWrong).status, 401);
  EXPECT_EQ(Get("/Eco", kGood).status, 200);  // a success erases nothing
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(Get("/Eco", kWrong).status, 401);  // the third: blocked from now on
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "address 10.0.0.1 blocked for 30 s after 3 failed logins");
  EXPECT_EQ(log[0].find("rolbe"), std::string::npos);
  EXPECT_EQ(log[0].find("errada"), std::string::npos);

  now += 10s;
  gReached = {};
  for (const std::string& headers : {kWrong, kGood, std::string("Host: x\r\nAuthorization: ")}) {
    http::HttpResponse r = Get("/Eco", headers);
    EXPECT_EQ(r.status, 429) << headers;
    EXPECT_EQ(r.extraHeaders, "\r\nRetry-After: 20") << headers;
  }
  // Decided before any data module exists, so that no database work can follow.
  EXPECT_EQ(gReached.instances, 0);
  EXPECT_EQ(gReached.runs, 0);
  EXPECT_EQ(log.size(), 1u);  // logged once per block
  // Without credentials: files and the usual 401.
  EXPECT_EQ(Get("/logo.png", "Host: x").status, 200);
  EXPECT_EQ(Get("/Eco", "Host: x").status, 401);
  // Other addresses, and the same one once the block is over.
  EXPECT_EQ(Get("/Eco", kGood, "10.0.0.2").status, 200);
  now += 20s;
  EXPECT_EQ(Get("/Eco", kGood).status, 200);
  EXPECT_EQ(Get("/Eco", kWrong).status, 401);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(ServiceGuards, RequestsWithoutCredentialsAreNoGuesses) {
  service.LoginFailureLimit = 2;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Get("/Eco", "Host: x").status, 401);
  EXPECT_EQ(Get("/Eco", kGood).status, 200);
  EXPECT_EQ(service.LoginLimits().Size(), 0u);
}

TEST_F(ServiceGuards, ALoginLimitOfZeroTurnsItOff) {
  service.LoginFailureLimit = 0;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Get("/Eco", kWrong).status, 401);
  EXPECT_EQ(Get("/Eco", kGood).status, 200);
  EXPECT_TRUE(log.empty());
}

TEST_F(ServiceGuards, RefusedCredentialsAreAnsweredBeforeThePathIsSplit) {
  service.MaxPathSegments = 0;  // no bound: only the order of the steps keeps the path whole
  std::string url = "/Eco";
  for (int i = 0; i < 200; ++i) url += "/x";
  http::HttpResponse r = Get(url, kWrong);
  EXPECT_EQ(r.status, 401);
  // Today's refusal exactly: the dialog line and the error page.
  EXPECT_EQ(r.extraHeaders,
            "WWW-Authenticate: Basic realm=\"Protected Space...\",  charset=\"UTF-8\"");
  EXPECT_NE(r.body.find("error-container"), std::string::npos);
  EXPECT_EQ(gReached.instances, 1);  // only to learn that every event needs credentials
  EXPECT_EQ(gReached.runs, 0);
}

TEST_F(ServiceGuards, PathSegmentsBeyondTheBoundGet414) {
  service.MaxPathSegments = 5;  // below the default, so that the setting is what is proved
  struct Case {
    std::string url;
    int status;
  } cases[] = {
      {"/SEV/Eco/a/b/c", 200},     {"/SEV/Eco/a/b/c/", 200},  // a trailing "/" makes no segment
      {"/SEV/Eco/a/b//", 200},                                // an empty one counts like any other
      {"/SEV/Eco/a/b/c/d", 414},   {"/SEV/Eco/a/b/c//", 414},
      {"/Eco?x=/a/b/c/d/e/f", 200}};  // the query is no path
  for (const Case& c : cases) {
    http::HttpResponse r = Get(c.url, kGood);
    EXPECT_EQ(r.status, c.status) << c.url;
    if (c.status == 414) {
      EXPECT_EQ(r.body, "URI Too Long");
    }
  }
  // Wrong credentials are refused first, whatever the path.
  EXPECT_EQ(Get("/SEV/Eco/a/b/c/d", kWrong).status, 401);
}

// Every reply the body cannot change comes early, so that a client without credentials
// never has a body of its own read and held: the refusals, the health check, a plain file
// and the 404s of the path check. Faults: one of them left to the full pipeline (a GET of a
// file or the health path with a large body then held memory), or an event run early.
TEST_F(ServiceGuards, EarlyReplyRefusesFromTheHeadersAlone) {
  service.LoginFailureLimit = 2;
  service.HealthPath = "/~health";
  service.HealthCheck = [] { return true; };
  struct Case {
    const char* what;
    std::string url;
    std::string headers;
    int status;  // 0: nothing early
  } cases[] = {
      {"good credentials", "/Eco", kGood, 0},
      {"wrong credentials", "/Eco", kWrong, 401},
      {"no credentials", "/Eco", "Host: x", 401},
      {"cross-site", "/Eco", kGood + "\r\nOrigin: http://evil.example", 403},
      {"a long path", "/Eco" + std::string(200, '/'), kGood, 414},
      {"the health path", "/~health", "Host: x", 200},
      {"a plain file", "/logo.png", "Host: x", 200},
      {"a system folder's file", "/windows/win.ini", "Host: x", 404},
      {"a climbing path", "/....//x", kWrong, 404},
      {"an absent file, no credentials", "/nada.png", "Host: x", 401},
  };
  std::filesystem::create_directories(root / "windows");
  std::ofstream(root / "windows" / "win.ini") << "x";
  for (const Case& c : cases) {
    gReached.runs = 0;
    std::optional<http::HttpResponse> r = service.EarlyReply(With(c.url, c.headers));
    EXPECT_EQ(r ? r->status : 0, c.status) << c.what;
    EXPECT_EQ(gReached.runs, 0) << c.what;
  }
  // A refused login counts once, as the full pipeline counts it.
  EXPECT_TRUE(service.EarlyReply(With("/Eco", kWrong, "10.0.0.3")));
  EXPECT_TRUE(service.EarlyReply(With("/Eco", kWrong, "10.0.0.3")));
  std::optional<http::HttpResponse> blocked = service.EarlyReply(With("/Eco", kGood, "10.0.0.3"));
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->status, 429);
}

TEST_F(ServiceGuards, EarlyReplyNeverRunsAnOpenEvent) {
  // The test module has an event that needs no credentials: a body-less run of it would
  // do its work without its body.
  int runs = 0;
  service.SetServerMethodClass(ComponentClass{
      "TestDataModule",
      [&runs] {
        auto dm = std::make_unique<testing::TestDataModule>();
        dm->events.Events.EventByName("Aberto")->OnReplyEvent = [&runs](TDWParams&, std::string&) {
          ++runs;
        };
        return dm;
      },
      true});
  EXPECT_FALSE(service.EarlyReply(With("/Aberto", kWrong)));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(service.aCommandGet(With("/Aberto", kWrong)).status, 200);
  EXPECT_EQ(runs, 1);
}

TEST_F(ServiceGuards, OnlyRequestsThatCanWaitTakeTheDatabaseLane) {
  service.LoginFailureLimit = 1;
  service.HealthPath = "/~health";
  service.HealthCheck = [] { return true; };
  struct Fake : PoolerCommands {
    bool Run(const std::string&, ServiceContext&, bool&) const override { return false; }
    bool MayName(const std::string& name) const override { return name == "EXECUTECOMMAND"; }
  };
  service.SetPoolerCommands(std::make_shared<Fake>());
  service.ServicePort = 0;
  service.SetActive(true);  // the hook reads the class's events from its running instance
  struct Case {
    const char* what;
    std::string url;
    std::string headers;
    bool mayBlock;
  } cases[] = {
      {"an event with a handler", "/Eco", kGood, true},
      {"the same by its component", "/SEV/Eco?x=1", kGood, true},
      {"a pooler command", "/ExecuteCommand", kGood, true},
      {"an event without a handler", "/Vazio", kGood, false},
      {"no such event", "/Nada", kGood, false},
      {"the event list", "/GETEVENTS", kGood, false},
      {"the welcome page", "/", kGood, false},
      {"wrong credentials", "/Eco", kWrong, false},
      {"no credentials", "/Eco", "Host: x", false},
      {"cross-site", "/Eco", kGood + "\r\nSec-Fetch-Site: cross-site", false},
      {"a long path", "/Eco" + std::string(200, '/'), kGood, false},
      {"a plain file", "/logo.png", "Host: x", false},
      {"the health path", "/~health", "Host: x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service.MayBlock(With(c.url, c.headers)), c.mayBlock) << c.what;
  }
  EXPECT_EQ(gReached.runs, 0);
  EXPECT_EQ(service.LoginLimits().Size(), 0u);  // asking counts no failure
  // A blocked address waits on nothing.
  service.aCommandGet(With("/Eco", kWrong));
  EXPECT_FALSE(service.MayBlock(With("/Eco", kGood)));
  service.SetActive(false);
}

}  // namespace
}  // namespace velmora::pipeline
