// HTTPS end to end over loopback: the service with UseSSL serves the same replies, limits
// and gzip as over HTTP, refuses old protocol versions and clear-text clients without
// harm, fails its start clearly on a bad certificate or key, and a client that stalls in
// the handshake neither holds its connection forever nor holds Stop.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <future>
#include <optional>

#include "app/test_files.h"
#include "pipeline/data_module.h"
#include "pipeline/rest_service_pooler.h"
#include "pipeline/server_events.h"
#include "platform/error.h"
#include "platform/http/http_server.h"
#include "tests/http_client.h"
#include "tests/tls_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::BasicHeader;
using testing::BuildRequest;
using testing::Connection;
using testing::TlsFetch;

// Shared by the event that builds the reply, the buffer in Gunzip and the size checks, so that
// changing it keeps the three in step.
constexpr size_t kLongReply = 20000;

// "Eco" answers "ok"; "Longo" answers kLongReply bytes, enough to be gzipped.
class HttpsDataModule : public pipeline::TServerMethodDataModule {
 public:
  HttpsDataModule() : TServerMethodDataModule("HttpsDataModule") {
    auto& events = AddComponent<pipeline::TDWServerEvents>("SEV");
    pipeline::TDWEvent& eco = events.Events.Add("Eco");
    eco.JsonMode = formats::TJsonMode::jmPureJSON;
    eco.OnReplyEvent = [](formats::TDWParams&, std::string& r) { r = "ok"; };
    pipeline::TDWEvent& longo = events.Events.Add("Longo");
    longo.JsonMode = formats::TJsonMode::jmPureJSON;
    longo.OnReplyEvent = [](formats::TDWParams&, std::string& r) {
      r.clear();
      // Appends "0,1,2,..." until the length is reached. The numbers below 1000 give 20 + 270 +
      // 3600 = 3890 characters, and 3222 more of five characters each, up to "4221,", make exactly
      // 20000. For another kLongReply the last number may overshoot, and the resize cuts it to
      // length.
      for (size_t i = 0; r.size() < kLongReply; ++i) r += std::to_string(i) + ",";
      r.resize(kLongReply);
    };
  }
};

using Scratch = app::testing::ScratchFolder;

// Unpacks a whole gzip body in one call. Anything that doesn't end as a complete stream comes back
// as the eight characters "not gzip", which a caller's size check then reports as a mismatch.
std::string Gunzip(const std::string& packed) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib accept only the gzip wrapper, so a zlib or
  // raw deflate body fails here.
  inflateInit2(&zs, 15 + 16);
  // Z_FINISH needs room for the entire output at once. Twice the expected length lets a reply that
  // is somewhat too long still unpack and show its real size.
  std::string out(kLongReply * 2, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "not gzip";
}

// SetUp only configures the service, which leaves each test free to change limits and timeouts
// before it calls Start.
class HttpsService : public ::testing::Test {
 protected:
  void SetUp() override {
    certificate = testing::MakeTestCertificate(scratch.Path().string(), "server");
    // Port 0 lets the system pick a free port, so the real one is known only after activation,
    // when Start reads it from BoundPort.
    service.ServicePort = 0;
    service.ServerThreadPoolCount = 4;
    service.UseSSL = true;
    service.CertificateChainFile = certificate.chainFile;
    service.PrivateKeyFile = certificate.keyFile;
    service.SetServerMethodClass(pipeline::ClassOf<HttpsDataModule>("HttpsDataModule"));
  }
  void Start() {
    service.SetActive(true);
    port = service.BoundPort();
  }
  std::optional<testing::RawResponse> Get(const std::string& target,
                                          const std::string& headers = BasicHeader()) {
    // The extra header is appended directly, so `headers` must be empty or end in CRLF.
    return TlsFetch(port, BuildRequest("GET", target, headers + "Connection: close\r\n"));
  }

  // Declared before the service and so destroyed after it: the certificate files outlive the
  // server that was given their paths.
  Scratch scratch;
  testing::TestCertificate certificate;
  pipeline::TRESTServicePooler service;
  uint16_t port = 0;
};

TEST_F(HttpsService, AnEventWithAndWithoutCredentials) {
  Start();
  auto reply = Get("/Eco");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "ok");
  auto refused = Get("/Eco", "");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
}

TEST_F(HttpsService, GzipAndTheBodyLimitAsOverHttp) {
  service.BodyLimit = 1000;  // below the library's own default: only the setting refuses
  Start();
  // BodyLimit concerns what a client sends: this reply unpacks to twenty times the limit and is
  // still served.
  auto packed = Get("/Longo", BasicHeader() + "Accept-Encoding: gzip\r\n");
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->status, 200);
  EXPECT_EQ(packed->Header("content-encoding"), "gzip");
  EXPECT_LT(packed->body.size(), kLongReply);
  EXPECT_EQ(Gunzip(packed->body).size(), kLongReply);

  struct Case {
    size_t bodyBytes;
    // The limit is inclusive: 1000 bytes pass, and one more gets 413.
    int status;
  } cases[] = {{1000, 200}, {1001, 413}};
  for (const Case& c : cases) {
    auto r = TlsFetch(port, BuildRequest("POST", "/Eco", BasicHeader() + "Connection: close\r\n",
                                         std::string(c.bodyBytes, 'b')));
    ASSERT_TRUE(r) << c.bodyBytes;
    EXPECT_EQ(r->status, c.status) << c.bodyBytes << " bytes of body: " << r->body;
  }
}

TEST_F(HttpsService, OnlyTls12And13AreSpoken) {
  Start();
  struct Case {
    int version;
    bool served;
  } cases[] = {{TLS1_VERSION, false},
               {TLS1_1_VERSION, false},
               {TLS1_2_VERSION, true},
               {TLS1_3_VERSION, true}};
  for (const Case& c : cases) {
    std::string error;
    // The same version at both ends leaves the client nothing else to negotiate, so each case
    // tests one version alone.
    auto r = TlsFetch(port, BuildRequest("GET", "/Eco", BasicHeader() + "Connection: close\r\n"),
                      {c.version, c.version}, &error);
    // A refused handshake shows as no reply at all, not as an HTTP status. The version is printed
    // in hex, as in 303 for TLS 1.2.
    EXPECT_EQ(r.has_value(), c.served) << std::hex << c.version << ": " << error;
    if (r) {
      EXPECT_EQ(r->body, "ok");
    }
  }
}

TEST_F(HttpsService, ClearTextHttpIsDroppedAndTheServerGoesOn) {
  Start();
  Connection plain(port);
  // The credentials are valid, so nothing but the missing TLS can keep this request from being
  // answered.
  plain.Send(BuildRequest("GET", "/Eco", BasicHeader()));
  EXPECT_FALSE(plain.Read(60s)) << "a clear-text request was answered on the HTTPS port";
  auto reply = Get("/Eco");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "ok");
}

TEST_F(HttpsService, AClientSilentInTheHandshakeIsDroppedAtTheReadTimeOut) {
  service.ReadTimeout = 200ms;
  service.IdleTimeout = 1h;  // only the handshake's own limit can end this connection
  Start();
  Connection silent(port);
  // The minute is slack for a slow machine. The idle limit of an hour lies far beyond it and can't
  // make the check pass.
  EXPECT_TRUE(silent.ClosedByServer(60s));
}

TEST_F(HttpsService, AClientStalledInTheHandshakeDoesNotHoldStop) {
  service.ReadTimeout = 1h;
  service.IdleTimeout = 1h;
  Start();
  // Declared before `stalled` on purpose. A future from std::async blocks in its destructor until
  // its task ends, and locals go in reverse order, so the client hangs up first and a stop that
  // was waiting for it can still finish instead of hanging the test.
  std::future<void> stopping;
  Connection stalled(port);
  // The length is given because the fifth byte is zero: without it the string would end after four
  // bytes.
  stalled.Send(std::string("\x16\x03\x01\x02\x00\x01", 6));  // the start of a ClientHello
  // Accepting is in order: once a later client is served, the stalled one was taken.
  ASSERT_TRUE(Get("/Eco"));
  // Stopping runs on a thread of its own so that the wait for it can be bounded.
  stopping = std::async(std::launch::async, [this] { service.SetActive(false); });
  EXPECT_EQ(stopping.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(stalled.ClosedByServer(60s));
}

// A start with a bad file fails before the port is taken, naming the file and the fault,
// and never shows what the key file holds.
TEST(HttpsStart, BadCertificateOrKeyFilesFailTheStartClearly) {
  Scratch scratch;
  auto good = testing::MakeTestCertificate(scratch.Path().string(), "good");
  auto other = testing::MakeTestCertificate(scratch.Path().string(), "other");
  std::filesystem::create_directory(scratch.File("folder"));
  app::testing::WriteFile(scratch.File("garbage.pem"), "not a PEM file\n");
  std::string missing = scratch.File("missing.pem");
  std::string folder = scratch.File("folder");
  std::string garbage = scratch.File("garbage.pem");
  struct Case {
    std::string chain, key;
    std::string message;
  } cases[] = {
      {"", good.keyFile, "no HTTPS certificate chain file is set"},
      {good.chainFile, "", "no HTTPS private key file is set"},
      {missing, good.keyFile, "certificate chain file \"" + missing + "\" does not exist"},
      {good.chainFile, missing, "private key file \"" + missing + "\" does not exist"},
      {folder, good.keyFile, "certificate chain file \"" + folder + "\" is a folder"},
      {good.chainFile, folder, "private key file \"" + folder + "\" is a folder"},
      {garbage, good.keyFile, "\"" + garbage + "\" holds no usable PEM certificate"},
      {good.chainFile, garbage, "\"" + garbage + "\" holds no unencrypted PEM private key"},
      {good.keyFile, good.keyFile, "holds no usable PEM certificate"},
      {good.chainFile, good.chainFile, "holds no unencrypted PEM private key"},
      {good.chainFile, other.keyFile, "does not match the certificate"},
      {other.chainFile, good.keyFile, "does not match the certificate"},
  };
  for (const Case& c : cases) {
    // A new service for each case, so that no state from one failed start reaches the next.
    pipeline::TRESTServicePooler service;
    service.ServicePort = 0;
    service.UseSSL = true;
    service.CertificateChainFile = c.chain;
    service.PrivateKeyFile = c.key;
    try {
      service.SetActive(true);
      ADD_FAILURE() << "started with " << c.chain << " and " << c.key;
    } catch (const Error& e) {
      std::string message = e.what();
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      // The expected messages say "private key" in lower case, and the search is case-sensitive.
      // The capitals appear in the marker lines of a PEM key file, so finding them would mean its
      // contents were copied into the message.
      EXPECT_EQ(message.find("PRIVATE KEY"), std::string::npos) << message;
    }
    // Reached whether or not the start threw: a failed start must also leave the service inactive.
    EXPECT_FALSE(service.Active());
  }
}

// The server alone, over TLS with a certificate of either kind, answering "ok".
class TlsServer {
 public:
  explicit TlsServer(testing::KeyKind kind) {
    auto certificate = testing::MakeTestCertificate(scratch_.Path().string(), "server", kind);
    http::HttpServerOptions options;
    options.port = 0;
    options.tls = true;
    options.certificateChainFile = certificate.chainFile;
    options.privateKeyFile = certificate.keyFile;
    server_.emplace(options, [](const http::HttpRequest&) {
      return http::HttpResponse{200, "ok", "text/plain", "", ""};
    });
    server_->Start();
  }
  // Whether a client offering only `versions` is served; `error` holds the refusal.
  bool Served(testing::TlsVersions versions, std::string* error) {
    auto reply = TlsFetch(server_->Port(), BuildRequest("GET", "/", "Connection: close\r\n"),
                          std::move(versions), error);
    return reply && reply->body == "ok";
  }

 private:
  Scratch scratch_;
  std::optional<http::HttpServer> server_;
};

// TLS 1.2 with forward secrecy and authenticated encryption only. The client offers one
// suite and TLS 1.2 at most (TLS 1.3 would settle on its own suites). Fault: the server's
// suite list left to the library's default, which takes RSA key transport, CBC and SHA-1.
TEST(HttpsSuites, OnlyEcdheWithAeadIsAcceptedInTls12) {
  struct Case {
    testing::KeyKind kind;
    const char* suite;
    bool served;
  } cases[] = {
      {testing::KeyKind::kRsa2048, "AES128-SHA", false},
      {testing::KeyKind::kRsa2048, "AES256-GCM-SHA384", false},
      {testing::KeyKind::kRsa2048, "ECDHE-RSA-AES128-SHA", false},
      {testing::KeyKind::kRsa2048, "ECDHE-RSA-AES256-SHA384", false},
      {testing::KeyKind::kRsa2048, "ECDHE-RSA-AES128-GCM-SHA256", true},
      {testing::KeyKind::kRsa2048, "ECDHE-RSA-CHACHA20-POLY1305", true},
      {testing::KeyKind::kEcdsaP256, "ECDHE-ECDSA-AES128-SHA", false},
      {testing::KeyKind::kEcdsaP256, "ECDHE-ECDSA-AES256-SHA384", false},
      {testing::KeyKind::kEcdsaP256, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {testing::KeyKind::kEcdsaP256, "ECDHE-ECDSA-AES256-GCM-SHA384", true},
  };
  std::optional<TlsServer> rsa, ecdsa;
  rsa.emplace(testing::KeyKind::kRsa2048);
  ecdsa.emplace(testing::KeyKind::kEcdsaP256);
  for (const Case& c : cases) {
    std::string error;
    TlsServer& server = c.kind == testing::KeyKind::kRsa2048 ? *rsa : *ecdsa;
    EXPECT_EQ(server.Served({TLS1_2_VERSION, TLS1_2_VERSION, c.suite}, &error), c.served)
        << c.suite << ": " << error;
  }
}

// TLS 1.0 and 1.1 are refused for their version, by the server: the client allows them at
// security level 0 and offers every suite. Fault: the minimum version line dropped (the
// suites alone would still refuse, but as a failed handshake, not for the version).
TEST(HttpsSuites, Tls10And11AreRefusedForTheirVersion) {
  TlsServer server(testing::KeyKind::kEcdsaP256);
  for (int version : {TLS1_VERSION, TLS1_1_VERSION}) {
    std::string error;
    EXPECT_FALSE(server.Served({version, version}, &error)) << std::hex << version;
    EXPECT_NE(error.find("protocol version"), std::string::npos)
        << std::hex << version << ": " << error;
  }
  std::string error;
  EXPECT_TRUE(server.Served({TLS1_2_VERSION, TLS1_2_VERSION}, &error)) << error;
}

}  // namespace
}  // namespace velmora
