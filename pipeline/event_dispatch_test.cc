// The pipeline end to end through aCommandGet, without sockets: routing, authentication,
// events, reply texts and bodies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "formats/base64.h"
#include "formats/compression.h"
#include "formats/dw_params.h"
#include "formats/json_reader.h"
#include "pipeline/pipeline_test_util.h"
#include "pipeline/rest_service_pooler.h"
#include "platform/error.h"

namespace velmora::pipeline {
namespace {

using testing::Request;
using testing::TestDataModule;

// Gives each test a fresh service and a temporary tree. The web root "www" and the program folder
// "program" lie side by side; "outside.txt" and "www-private" stand next to them, outside both, so
// a path that escapes either folder would find a real file.
class Pipeline : public ::testing::Test {
 protected:
  Pipeline() {
    service.SetServerMethodClass(ClassOf<TestDataModule>("TestDataModule"));
    // The process id keeps test processes running at once apart. Within one process the destructor
    // removes the tree before the next fixture builds it again.
    root =
        std::filesystem::temp_directory_path() / ("velmora_pipeline_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "www" / "windows");
    std::filesystem::create_directories(root / "program");
    std::ofstream(root / "www" / "logo.png") << "PNGDATA";
    // The file really exists below the web root, so the 404 that StaticFilesAndTraversal expects
    // for it means a refusal and not a missing file.
    std::ofstream(root / "www" / "windows" / "win.ini") << "secret";
    std::ofstream(root / "program" / "manual.txt") << "manual";
    std::ofstream(root / "outside.txt") << "outside";
    std::filesystem::create_directories(root / "www-private");
    std::ofstream(root / "www-private" / "secret.txt") << "secret";
    service.WebRoot = (root / "www").string();
    service.ProgramFolder = (root / "program").string();
  }
  ~Pipeline() override { std::filesystem::remove_all(root); }

  // Sends the headers in addition to the credentials that Request supplies, so tests using Get
  // count as authenticated.
  http::HttpResponse Get(const std::string& url, const std::string& headers = {}) {
    return service.aCommandGet(Request("GET", url, headers));
  }

  TRESTServicePooler service;
  std::filesystem::path root;
};

// Spelled out instead of using kOkResult, so that a change to that constant fails these tests. The
// two spaces after the comma are part of the expected bytes.
constexpr char kOk[] = "{\"MESSAGE\":\"OK\",  \"RESULT\":\"OK\"}";

// The bytes a reply sends: its body, or the file the server streams.
std::string SentBytes(const http::HttpResponse& r) {
  if (r.filePath.empty()) return r.body;
  std::ifstream in(r.filePath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Pipeline, WelcomePageNeedsCredentials) {
  http::HttpResponse ok = Get("/");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.contentType, "text/html");
  EXPECT_NE(ok.body.find("<h2>Server Status - Online</h2>"), std::string::npos);

  http::HttpRequest anonymous = Request("GET", "/");
  // Overwriting the headers drops the credentials Request put there; this is how the tests make an
  // anonymous call.
  anonymous.headers = "Host: x";
  http::HttpResponse refused = service.aCommandGet(anonymous);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.extraHeaders,
            "WWW-Authenticate: Basic realm=\"Protected Space...\",  charset=\"UTF-8\"");
  // The page's title speaks of 404 while the status is 401. Both are expected.
  EXPECT_NE(
      refused.body.find("<title>(404) The address you are looking for does not exist</title>"),
      std::string::npos);
  // The refusal page must not show the configured user name or password.
  EXPECT_EQ(refused.body.find("rolbe"), std::string::npos);

  service.SetDefaultPage({"<p>Loja</p>", "<p>2</p>"});
  // Each line of the default page ends in CRLF, the last one included.
  EXPECT_EQ(Get("/").body, "<p>Loja</p>\r\n<p>2</p>\r\n");
}

TEST_F(Pipeline, BasicCredentials) {
  // The header name and the scheme word are accepted in any letter case, but user and password
  // must match exactly: capitals or a trailing space give 401. So do decoded credentials without a
  // colon, another scheme and text that is not base64.
  struct Case {
    std::string authorization;
    int status;
  } cases[] = {{testing::BasicAuth("rolbe", "rolbe"), 200},
               {"authorization: bAsIc " + formats::EncodeStrings("rolbe:rolbe"), 200},
               // The word is cut out wherever it stands.
               {"Authorization: " + formats::EncodeStrings("rolbe:rolbe") + " BASIC", 200},
               {testing::BasicAuth("ROLBE", "rolbe"), 401},
               {testing::BasicAuth("rolbe", "rolbe "), 401},
               // Neither may be a prefix of the configured one, nor the other way round.
               {testing::BasicAuth("rolbe", ""), 401},
               {testing::BasicAuth("rolbe", "rol"), 401},
               {testing::BasicAuth("rol", "rolbe"), 401},
               {testing::BasicAuth("", "rolbe"), 401},
               {testing::BasicAuth("rolbe", "rolbex"), 401},
               {testing::BasicAuth("rolbex", "rolbe"), 401},
               {"Authorization: Basic " + formats::EncodeStrings("rolbe"), 401},
               {"Authorization: Basic " + formats::EncodeStrings("rolberolbe"), 401},
               {"Authorization: Bearer " + formats::EncodeStrings("rolbe:rolbe"), 401},
               {"Authorization: Basic %%%%", 401}};
  for (const Case& c : cases) {
    http::HttpRequest r = Request("GET", "/Lista");
    r.headers = "Host: x\r\n" + c.authorization;
    EXPECT_EQ(service.aCommandGet(r).status, c.status) << c.authorization;
  }
  // A password may contain colons. The decoded text has to be split at its first colon, leaving
  // "a:b:c" whole as the password.
  service.AuthenticationOptions.Basic()->Password = "a:b:c";
  http::HttpRequest colon = Request("GET", "/Lista");
  colon.headers = "Host: x\r\n" + testing::BasicAuth("rolbe", "a:b:c");
  EXPECT_EQ(service.aCommandGet(colon).status, 200);
  // An event that needs no authorization answers anyone.
  http::HttpRequest open = Request("GET", "/Aberto");
  open.headers = "Host: x";
  EXPECT_EQ(service.aCommandGet(open).status, 200);
  // Choosing either of these options throws at once, before any request is served.
  EXPECT_THROW(service.AuthenticationOptions.SetAuthorizationOption(TAuthOption::aoOAuth), Error);
  EXPECT_THROW(service.AuthenticationOptions.SetAuthorizationOption(TAuthOption::aoToken), Error);
}

TEST_F(Pipeline, EventsByNameRouteAndComponent) {
  // Event and component names match in any letter case, and the component may be left out, named
  // alone or prefixed with the class name. Lista refuses PUT, PATCH, POST and DELETE with 403 yet
  // answers HEAD and OPTIONS, while Eco takes DELETE. An unknown component gives the same 404 as
  // an unknown event.
  struct Case {
    const char* method;
    const char* url;
    int status;
  } cases[] = {{"GET", "/lista", 200},
               {"GET", "/SEV/Lista", 200},
               {"GET", "/testdatamodule.sev/LISTA", 200},
               {"GET", "/XYZ/Lista", 404},
               {"PUT", "/Lista", 403},
               {"PATCH", "/Lista", 403},
               {"POST", "/Lista", 403},
               {"DELETE", "/Lista", 403},
               {"HEAD", "/Lista", 200},
               {"OPTIONS", "/Lista", 200},
               {"DELETE", "/Eco", 200},
               {"GET", "/Nenhum", 404}};
  for (const Case& c : cases) {
    EXPECT_EQ(service.aCommandGet(Request(c.method, c.url)).status, c.status) << c.method << c.url;
  }
  for (const char* method : {"PUT", "PATCH"}) {
    http::HttpResponse refused = service.aCommandGet(Request(method, "/Lista"));
    // The refusal is bare text without PARAMS, because DispatchEvent selects pure JSON before it
    // checks the method.
    EXPECT_EQ(refused.body, "Request rejected. Acceptable HTTP methods: GET") << method;
  }
  http::HttpResponse missing = Get("/Nenhum");
  EXPECT_EQ(missing.body, "Event not found...");
  // The content type stays JSON although the body is plain text.
  EXPECT_EQ(missing.contentType, "application/json");
}

TEST_F(Pipeline, ReplyTextsByJsonMode) {
  EXPECT_EQ(Get("/Lista").body, kOk);
  // The value is sent as a plain item, so the handler sees the base64 text itself: "oi" arrives as
  // "b2k=", the handler answers "eco:b2k=", and SAIDA, being encoded, carries that in base64 once
  // more.
  http::HttpResponse eco = Get("/Eco?entrada=" + formats::EncodeStrings("oi"));
  EXPECT_EQ(eco.status, 200);
  EXPECT_EQ(eco.body,
            "{\"PARAMS\":[{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", "
            "\"Encoded\":\"true\", \"ValueType\":\"ovString\", \"SAIDA\":\"" +
                formats::EncodeStrings("eco:" + formats::EncodeStrings("oi")) +
                "\"}], \"RESULT\":[" + kOk + "]}");
  // A handler error answers 500 with its message alone, even for an envelope event.
  http::HttpResponse failed = Get("/Falha");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Invalid DWParam");
  // The parameter's presence is what counts, not its value: "x" is enough to get the error text in
  // base64.
  EXPECT_EQ(Get("/Falha?dwencodestrings=x").body, formats::EncodeStrings("Invalid DWParam"));
  // This handler's result is the bare word livre, which gets quotes to be valid JSON. With no
  // output parameters to show, PARAMS holds null.
  http::HttpResponse word = Get("/Aberto");
  EXPECT_EQ(word.body, "{\"PARAMS\":[null], \"RESULT\":[\"livre\"]}");
}

TEST_F(Pipeline, ClientSentOutputKeepsItsDirection) {
  // Sent as a plain item, "saida" stays odIN and leaves PARAMS.
  http::HttpResponse plain = Get("/Eco?entrada=x&saida=y");
  EXPECT_EQ(plain.body.find("SAIDA"), std::string::npos);
}

TEST_F(Pipeline, EventList) {
  http::HttpResponse r = Get("/GETEVENTS");
  EXPECT_EQ(r.status, 200);
  formats::TDWParams params;
  formats::TDWJSONObject reply(r.body);
  // FromJSON is given the parameters without the array around them, so the first and last
  // character, the square brackets, are cut off.
  params.FromJSON(reply.Get("PARAMS").AsText().substr(1, reply.Get("PARAMS").AsText().size() - 2));
  std::string list = params.ParamByName("Result").AsString();
  // Searching backwards from position 0 can match at the very start alone, so this tests a prefix:
  // Eco must be the first event listed and "entrada" its first parameter.
  EXPECT_EQ(list.rfind("[{\"serverevents\":[{\"eventname\":\"Eco\", \"jsonmode\":\"jmEnvelope\", "
                       "\"params\":[{\"typeobject\":\"toParam\", \"objectdirection\":\"odIN\", "
                       "\"objectvalue\":\"ovString\", \"paramname\":\"entrada\", "
                       "\"encoded\":\"true\", \"default\":\"\"}, ",
                       0),
            0u)
      << list;
  EXPECT_FALSE(params.ParamByName("Error").AsBoolean());
}

TEST_F(Pipeline, CompressedAndBinaryReplies) {
  http::HttpResponse packed = Get("/Lista", "datacompression: true");
  EXPECT_EQ(formats::DecompressFrame(packed.body), kOk);
  // A compressed reply that is no 200 carries the escaped text instead.
  http::HttpResponse notFound = Get("/Nenhum/x", "datacompression: true");
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.body, "Event not found...");

  // With both headers the body is a compressed frame around a stream of parameters, so it is
  // unpacked and loaded as such instead of being compared as envelope text.
  http::HttpResponse binary = Get("/Eco?entrada=" + formats::EncodeStrings("b"),
                                  "binaryrequest: true\r\ndatacompression: true");
  MemoryStream stream(formats::DecompressFrame(binary.body));
  formats::TDWParams back;
  back.LoadFromStream(stream);
  EXPECT_EQ(back.ParamByName("saida").AsString(), "eco:" + formats::EncodeStrings("b"));
  EXPECT_EQ(back.GetRecName("entrada"), nullptr);  // odIN left out of the reply
}

TEST_F(Pipeline, AsyncCallRunsAndAcknowledges) {
  int runs = 0;
  // The factory swaps Lista's handler on each new instance, since the service creates a data
  // module per request and a change to one instance would not reach the next. The counter lives in
  // the test and is captured by reference.
  service.SetServerMethodClass(ComponentClass{
      "TestDataModule",
      [&runs] {
        auto dm = std::make_unique<TestDataModule>();
        dm->events.Events.EventByName("Lista")->OnReplyEvent = [&runs](formats::TDWParams&,
                                                                       std::string&) { ++runs; };
        return dm;
      },
      true});
  http::HttpResponse r = Get("/Lista?dwassyncexec=true");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"status\":\"OK\", \"assyncmsg\":\"AssyncCommand Executed\"}");
  // Read without waiting: the event must have run by the time aCommandGet returns, even though the
  // reply is the acknowledgement and not the event's result.
  EXPECT_EQ(runs, 1);
}

TEST_F(Pipeline, StaticFilesAndTraversal) {
  http::HttpRequest anonymous = Request("GET", "/logo.png");
  anonymous.headers = "Host: x";
  http::HttpResponse logo = service.aCommandGet(anonymous);
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(SentBytes(logo), "PNGDATA");
  EXPECT_EQ(logo.contentType, "image/png");

  http::HttpResponse climb = Get("/....//windows/win.ini");
  EXPECT_EQ(climb.status, 404);
  EXPECT_EQ(climb.body, "HTTP/1.1 404 Url Not Found");
  EXPECT_EQ(Get("/windows/win.ini").status, 404);
  // Names that leave the web root are no plain files: the request goes on (and needs
  // credentials like any other).
  anonymous.url = "/%2e%2e/outside.txt";
  EXPECT_EQ(service.aCommandGet(anonymous).status, 401);
  anonymous.url = "/..%5coutside.txt";
  EXPECT_EQ(service.aCommandGet(anonymous).status, 401);
}

// "www-private" beside the web root "www" starts with the root's name: only a comparison
// by whole path components keeps it out.
TEST_F(Pipeline, SiblingOfTheWebRootIsNotServed) {
  // The link lies inside the web root by name but leads outside it, so the path has to be resolved
  // before it is compared with the root.
  std::filesystem::create_directory_symlink(root / "www-private", root / "www" / "atalho");
  service.PathTraversalRaiseError = false;  // lets "....//" reach the file lookup as "../"
  http::HttpRequest anonymous = Request("GET", "/");
  anonymous.headers = "Host: x";
  // The first address climbs one level, the second follows the link, and the third enters a folder
  // "x" and climbs two levels. All three end at the same file in "www-private".
  for (const char* url : {"/....//www-private/secret.txt", "/atalho/secret.txt",
                          "/x/....//....//www-private/secret.txt"}) {
    anonymous.url = url;
    http::HttpResponse r = service.aCommandGet(anonymous);
    // Neither 200 nor 404 would do: 401 means that the name was not taken for a file and the
    // request continued as an anonymous one.
    EXPECT_EQ(r.status, 401) << url;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << url;
  }
}

TEST_F(Pipeline, ProgramFolderFilesForUnknownMethods) {
  http::HttpResponse manual = Get("/manual.txt");
  EXPECT_EQ(manual.status, 200);
  EXPECT_EQ(SentBytes(manual), "manual");
  EXPECT_EQ(manual.contentType, "application/json");
  EXPECT_THROW(Get("/app.js.map"), Error);  // the HTTP server answers 500
  EXPECT_EQ(Get("/x/../../outside.txt").status, 404);
}

TEST_F(Pipeline, ClassChoiceAndContexts) {
  // Derives from Component without becoming a data module. SetServerMethodClass ignores such a
  // class and keeps the one set before, without throwing.
  struct NotADataModule : Component {
    NotADataModule() : Component("x") {}
  };
  service.SetServerMethodClass(ClassOf<NotADataModule>("NotADataModule"));
  EXPECT_EQ(service.ServerMethodClass().ClassName, "TestDataModule");

  // A service with no class assigned answers a method with 401 and a fixed text, even though the
  // request carries credentials, and answers the root with an empty body.
  TRESTServicePooler empty;
  http::HttpResponse none = empty.aCommandGet(Request("GET", "/Lista"));
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body,
            "{\"PARAMS\":[null], \"RESULT\":[{\"STATUS\":\"-5\",\"MENSSAGE\":"
            "\"Server Methods Cannot Assigned\"}]}");
  EXPECT_EQ(empty.aCommandGet(Request("GET", "/")).body, "");

  // Once a context is set, the path has to begin with it, in any letter case. Another first
  // segment gives 400, not the 404 of an unknown event.
  service.SetServerContext("Loja");
  EXPECT_EQ(Get("/loja/SEV/Lista").status, 200);
  http::HttpResponse wrong = Get("/outra/SEV/Lista");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_NE(wrong.body.find("Invalid Server Context"), std::string::npos);
}

TEST_F(Pipeline, CorsHeaders) {
  service.CORS = true;
  http::HttpResponse r = Get("/Lista");
  // The block begins with CRLF and has no space after the colons; the comparison is exact, so both
  // matter.
  EXPECT_EQ(r.extraHeaders,
            "\r\nAccess-Control-Allow-Origin:*\r\nAccess-Control-Allow-Methods:GET, POST, PATCH, "
            "PUT, DELETE, OPTIONS\r\nAccess-Control-Allow-Headers:Content-Type, Origin, Accept, "
            "Authorization, X-CUSTOM-HEADER");
  // Emptying the custom headers removes the allowed methods and the allowed headers, while the
  // origin line remains.
  service.SetCORS_CustomHeaders({});
  EXPECT_EQ(Get("/Lista").extraHeaders, "\r\nAccess-Control-Allow-Origin:*");
}

TEST_F(Pipeline, PoolerCommandsComeBeforeEvents) {
  // Stands in for the pooler's commands. Returning false passes the request on to the events, as
  // the Eco call below shows.
  struct Fake : PoolerCommands {
    bool Run(const std::string& name, ServiceContext& ctx, bool& handled) const override {
      // The name arrives in capitals although the address says "/lista", so commands must be
      // compared in upper case.
      if (name != "LISTA") return false;
      ctx.state.resultText = "pooler";
      handled = true;
      return true;
    }
  };
  service.SetPoolerCommands(std::make_shared<Fake>());
  // The fake leaves the JSON mode alone, so the reply is the envelope. Lista's own event would
  // have answered with kOk.
  EXPECT_EQ(Get("/lista").body, "{\"PARAMS\":[null], \"RESULT\":[\"pooler\"]}");
  EXPECT_EQ(Get("/Eco").status, 200);
}

TEST_F(Pipeline, EventHooksDeclaredParametersAndClientInfo) {
  // Static because the handler outlives the factory call and the lambdas around it capture nothing
  // by reference. It holds a copy, since the data module is gone when the test looks at it.
  static TRESTClientInfo seen;
  service.SetServerMethodClass(ComponentClass{
      "TestDataModule",
      [] {
        auto dm = std::make_unique<TestDataModule>();
        TDWEvent& strict = dm->events.Events.Add("Estrito");
        strict.OnlyPreDefinedParams = true;
        TDWParamMethod& qtd =
            strict.DWParams.Add("qtd", TObjectDirection::odINOUT, TObjectValue::ovInteger, false);
        qtd.DefaultValue = "5";
        qtd.Alias = "quantidade";
        // The factory gives up its unique_ptr on return, but the object keeps its address. The
        // handler belongs to an event of that same module, so the pointer is valid whenever it
        // runs.
        TServerMethodDataModule* self = dm.get();
        strict.OnReplyEvent = [self](formats::TDWParams& p, std::string& r) {
          seen = self->ClientInfo;
          // The count comes first to show that undeclared parameters were dropped: "1:5" means one
          // parameter, with qtd at its default.
          r = std::to_string(p.Count()) + ":" + std::to_string(p.ParamByName("qtd").AsInteger());
        };
        TDWEvent& guarded = dm->events.Events.Add("Guardado");
        // Rejects unless the header carries the expected value. It leaves the status alone, so
        // DispatchEvent supplies the 401, and its error text turns the reply into HTML.
        guarded.OnAuthRequest = [](formats::TDWParams&, bool& rejected, std::string& error, int&,
                                   const HeaderList& headers) {
          rejected = headers.Value("X-Chave") != "certa";
          error = rejected ? "<b>sem chave</b>" : "";
        };
        return dm;
      },
      true});
  // Not sent: the declared default; sent under the alias: renamed; the rest dropped.
  EXPECT_EQ(Get("/Estrito").body,
            "{\"PARAMS\":[{\"ObjectType\":\"toParam\", \"Direction\":\"odINOUT\", "
            "\"Encoded\":\"false\", \"ValueType\":\"ovInteger\", \"QTD\":5}], "
            "\"RESULT\":[\"1:5\"]}");
  // Renaming comes before filtering, so the value sent under the alias survives as qtd: still one
  // parameter, now 9. In the opposite order the result would hang on the alias alone.
  EXPECT_NE(Get("/Estrito?quantidade=9").body.find("\"RESULT\":[\"1:9\"]"), std::string::npos);
  EXPECT_EQ(seen.ip, "127.0.0.1");
  // The request name is reported in lower case, whatever the address used.
  EXPECT_EQ(seen.Request, "estrito");
  // The struct's own default is an empty string, so this word was filled in while the request was
  // handled.
  EXPECT_EQ(seen.ipVersion, "undefined");

  http::HttpResponse refused = Get("/Guardado");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.contentType, "text/html");
  EXPECT_EQ(refused.body, "<b>sem chave</b>");
  EXPECT_EQ(Get("/Guardado", "X-Chave: certa").status, 200);
}

TEST_F(Pipeline, WelcomeCheckRefusal) {
  service.SetServerMethodClass(
      ComponentClass{"TestDataModule",
                     [] {
                       auto dm = std::make_unique<TestDataModule>();
                       // Sets the verdict and no error message, so the refusal below carries the
                       // service's standard text.
                       dm->OnWelcomeMessage = [](const std::string& welcome, const std::string&,
                                                 TConnectionDefs*&, bool& accept, std::string&,
                                                 std::string&) { accept = welcome == "entra"; };
                       return dm;
                     },
                     true});
  EXPECT_EQ(Get("/Lista").body,
            "{\"PARAMS\":[null], \"RESULT\":[{\"MESSAGE\":\"NOK\", \"RESULT\":\"Invalid "
            "welcomemessage...\"}]}");
  // The welcome message travels in base64, and the hook receives it decoded.
  EXPECT_EQ(Get("/Lista?dwwelcomemessage=" + formats::EncodeStrings("entra")).body, kOk);
  // No welcome message is sent here, yet the event list still answers with 200.
  EXPECT_EQ(Get("/GETEVENTS").status, 200);
}

// Without the right credentials, a body is still read before the refusal wherever it can
// change the reply: a server-event name, a value that cannot be read, the data module's own
// check of the parameters, an event that needs no credentials, a reply without a class.
TEST_F(Pipeline, BodiesThatDecideTheReplyAreReadBeforeTheCredentials) {
  service.SetServerMethodClass(ComponentClass{
      "TestDataModule",
      [] {
        auto dm = std::make_unique<TestDataModule>();
        dm->events.Events.EventByName("Aberto")->OnReplyEvent =
            [](formats::TDWParams& p, std::string& r) { r = p.ParamByName("a").AsString(); };
        return dm;
      },
      true});
  // Posts with a wrong password, so a reply other than 401 means that something besides the
  // standard credentials decided it. The headers are replaced as a whole to get rid of the valid
  // ones.
  auto post = [this](const std::string& url, const std::string& headers, const std::string& body) {
    http::HttpRequest r = Request("POST", url, {}, body);
    r.headers = "Host: x\r\n" + testing::BasicAuth("rolbe", "errada") + "\r\n" + headers;
    return service.aCommandGet(r);
  };
  // The body names a server event other than the SEV in the address. That conflict is reported
  // with 400, ahead of the 401 the password would earn.
  std::string serverEvent = testing::ParamEnvelope("N", "odIN", formats::EncodeStrings("Outro"));
  http::HttpResponse context = post("/SEV/Lista", "", "dwservereventname=" + serverEvent);
  EXPECT_EQ(context.status, 400);
  EXPECT_NE(context.body.find("Invalid Server Context"), std::string::npos);

  // Values that cannot be read end the request with the HTTP server's 500.
  EXPECT_THROW(post("/Eco", "", "x={\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"E"),
               Error);
  EXPECT_THROW(post("/Eco", "Content-Type: application/octet-stream", "binarydata=xyz"), Error);
  EXPECT_THROW(post("/Eco", "", "dwconnectiondefs={\"x\""), Error);

  EXPECT_EQ(post("/Aberto", "", "a=do corpo").body,
            "{\"PARAMS\":[null], \"RESULT\":[\"do corpo\"]}");
  // The counterpart: nothing in this body affects the outcome, so the wrong password is refused as
  // usual.
  EXPECT_EQ(post("/Eco", "", "a=1").status, 401);

  service.SetServerMethodClass(ComponentClass{
      "TestDataModule",
      [] {
        auto dm = std::make_unique<TestDataModule>();
        // This hook takes over the decision from the configured credentials. It ignores the user
        // and password it is handed and looks at a body parameter, so the body must have been read
        // before it is called.
        dm->OnUserBasicAuth = [](const std::string&, const std::string&, const std::string&,
                                 const std::string&, formats::TDWParams& params, int&, std::string&,
                                 bool& accept) {
          auto* p = params.GetRecName("senha");
          accept = p && p->AsString() == "certa";
        };
        return dm;
      },
      true});
  EXPECT_EQ(post("/Eco", "", "senha=certa").status, 200);
  EXPECT_EQ(post("/Eco", "", "senha=outra").status, 401);

  TRESTServicePooler empty;
  http::HttpRequest none = Request("POST", "/Eco", {}, "saida=novo");
  // The header supplies SAIDA as an output parameter and the body then replaces its value. The
  // direction stays odOUT, which is why "novo" shows in PARAMS; sent by the body alone, it would
  // be an input and be left out.
  none.headers = "Host: x\r\nX-Saida: " + testing::ParamEnvelope("SAIDA", "odOUT", "velho", false);
  http::HttpResponse unassigned = empty.aCommandGet(none);
  EXPECT_EQ(unassigned.status, 401);
  EXPECT_NE(unassigned.body.find("\"SAIDA\":\"novo\""), std::string::npos) << unassigned.body;
}

// A data-module instance lives from its creation to right after its event has run, and is
// freed on every path, early replies included.
TEST_F(Pipeline, InstanceIsFreedOnEveryPath) {
  // Static because the local class Counted cannot use the test's automatic variables.
  static int alive = 0;
  struct Counted : TestDataModule {
    Counted() { ++alive; }
    ~Counted() override { --alive; }
  };
  service.SetServerMethodClass(ClassOf<Counted>("TestDataModule"));
  int aliveAtReply = -1;
  service.OnLastResponse = [&aliveAtReply](const std::string&) { aliveAtReply = alive; };
  // The paths covered are success, handler failure, unknown event, welcome page, program-folder
  // file, asynchronous call and refusal. The last case's credentials decode to "x", which has no
  // colon.
  struct Case {
    const char* url;
    std::string headers;
    int status;
  } cases[] = {{"/Lista", "", 200},
               {"/Falha", "", 500},
               {"/Nenhum", "", 404},
               {"/", "", 200},
               {"/manual.txt", "", 200},
               {"/Lista?dwassyncexec=true", "", 200},
               {"/Lista", "Authorization: Basic eA==", 401}};
  for (const Case& c : cases) {
    http::HttpRequest r = Request("GET", c.url);
    if (!c.headers.empty()) r.headers = "Host: x\r\n" + c.headers;
    // Reset for each case, so that a value left by the previous one cannot pass for this one's.
    aliveAtReply = -1;
    EXPECT_EQ(service.aCommandGet(r).status, c.status) << c.url;
    EXPECT_EQ(alive, 0) << c.url;
    // Compared with 1 instead of 0 because the value stays at -1 on a path that does not call
    // OnLastResponse.
    EXPECT_NE(aliveAtReply, 1) << c.url;  // freed before the reply was written
  }
  // The request ends in an exception here, so the instance must be freed while the stack unwinds.
  EXPECT_THROW(Get("/x.js.map"), Error);
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace velmora::pipeline
