#include "pipeline/rest_service_pooler.h"

#include "formats/base64.h"
#include "formats/compression.h"
#include "formats/enum_names.h"
#include "formats/escaping.h"
#include "formats/file_helpers.h"
#include "formats/status_text.h"
#include "pipeline/event_dispatch.h"
#include "pipeline/request_reader.h"
#include "pipeline/static_files.h"
#include "platform/error.h"
#include "platform/os.h"
#include "platform/text/code_page.h"
#include "platform/text/strings.h"

namespace velmora::pipeline {

TRESTServicePooler::TRESTServicePooler()
    : WebRoot(os::ProgramFolder() + "www"),
      ProgramFolder(os::ProgramFolder()),
      corsHeaders_{"Access-Control-Allow-Origin=*",
                   "Access-Control-Allow-Methods=GET, POST, PATCH, PUT, DELETE, OPTIONS",
                   "Access-Control-Allow-Headers=Content-Type, Origin, Accept, Authorization, "
                   "X-CUSTOM-HEADER"} {}

TRESTServicePooler::~TRESTServicePooler() { SetActive(false); }

void TRESTServicePooler::SetServerContext(std::string_view context) {
  serverContext_ = text::LowerAscii(context);
}

void TRESTServicePooler::SetServerMethodClass(const ComponentClass& cls) {
  if (cls && cls.IsDataModule) serverMethodClass_ = cls;
}

void TRESTServicePooler::AddDataRoute(std::string route, const ComponentClass& cls) {
  dataRoutes_.push_back({std::move(route), cls});
}

uint16_t TRESTServicePooler::BoundPort() const { return server_ ? server_->Port() : 0; }

void TRESTServicePooler::SetActive(bool active) {
  if (active == Active()) return;
  if (!active) {
    std::unique_ptr<http::HttpServer> server = std::move(server_);
    server->Stop();
    return;
  }
  if (UseSSL) throw Error("TLS is not offered by this server: turn UseSSL off");
  if (ServicePort < 0 || ServicePort > 65535) {
    throw Error("Invalid port " + std::to_string(ServicePort));
  }
  http::HttpServerOptions options;
  options.port = static_cast<uint16_t>(ServicePort);
  options.workerThreads = ServerThreadPoolCount > 0 ? ServerThreadPoolCount : 1;
  options.headerLimit = HeaderLimit;
  options.bodyLimit = BodyLimit;
  options.readTimeout = ReadTimeout;
  options.idleTimeout = IdleTimeout;
  options.maxConnections = MaxConnections;
  options.stopTimeout = StopTimeout;
  auto server = std::make_unique<http::HttpServer>(
      options, [this](const http::HttpRequest& request) { return aCommandGet(request); });
  server->Start();  // raises with the underlying message; nothing changes then
  server_ = std::move(server);
}

namespace {

using formats::TDWParams;
using text::LowerAscii;

constexpr char kNotFound[] = "HTTP/1.1 404 Url Not Found";
constexpr char kAsyncReply[] = "{\"status\":\"OK\", \"assyncmsg\":\"AssyncCommand Executed\"}";
constexpr char kWelcomePage[] =
    "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"/><title>Tevrano - CORE</title></head>"
    "<body><h1>Tevrano - CORE</h1><h2>Server Status - Online</h2></body></html>";

std::string RemoveClimbs(std::string_view text) {
  return text::ReplaceAll(text::ReplaceAll(text, "../", ""), "..\\", "");
}

TRequestType RequestTypeOf(std::string_view method) {
  std::string m = text::UpperAscii(method);
  if (m == "POST") return TRequestType::rtPost;
  if (m == "PUT") return TRequestType::rtPut;
  if (m == "PATCH") return TRequestType::rtPatch;
  if (m == "DELETE") return TRequestType::rtDelete;
  return TRequestType::rtGet;
}

// One request on its way through the pipeline.
class Pipeline {
 public:
  Pipeline(const TRESTServicePooler& service, const http::HttpRequest& request) : svc_(service) {
    settings_.encoding = service.Encoding;
    settings_.serverContext = service.ServerContext();
    settings_.hasDataRoutes = !service.DataRoutes().empty();
    state_.method = request.method;
    state_.url = request.url;
    state_.rawBody = request.body;
    state_.remoteAddress = request.remoteAddress;
    state_.number = request.number;
  }

  http::HttpResponse Run(const http::HttpRequest& request);

 private:
  http::HttpResponse Fixed(int status, std::string body, std::string contentType) {
    return http::HttpResponse{status, std::move(body), std::move(contentType), state_.extraHeaders};
  }
  void AddCorsHeaders();
  std::optional<http::HttpResponse> StaticFile(const std::string& commandLine);
  ComponentClass ChooseClass();
  void FillClientInfo(TServerMethodDataModule& dm);
  bool ProgramFolderFile(std::string& body);
  std::string ReplyBody();

  const TRESTServicePooler& svc_;
  ReaderSettings settings_;
  RequestState state_;
};

void Pipeline::AddCorsHeaders() {
  if (!svc_.CORS) return;
  if (svc_.CORS_CustomHeaders().empty()) {
    state_.extraHeaders += "\r\nAccess-Control-Allow-Origin:*";
    return;
  }
  for (const std::string& line : svc_.CORS_CustomHeaders()) {
    size_t eq = line.find('=');
    std::string name = line.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    state_.extraHeaders += "\r\n" + name + ":" + value;
  }
}

std::optional<http::HttpResponse> Pipeline::StaticFile(const std::string& commandLine) {
  // The URL as the command line holds it, climbs removed, query cut.
  size_t blank = commandLine.find(' ');
  std::string url = blank == std::string::npos ? std::string() : commandLine.substr(blank + 1);
  url = url.substr(0, url.find('?'));
  std::string root = svc_.WebRoot;
  if (svc_.RootPath != "/" && !svc_.RootPath.empty()) root += "/" + svc_.RootPath;
  std::optional<ServedFile> file = FindFileInside(root, url);
  if (!file) return std::nullopt;
  if (svc_.PathTraversalRaiseError && formats::SystemProtectFiles("\\" + file->name)) {
    return Fixed(404, kNotFound, "application/json");
  }
  return Fixed(200, ReadWholeFile(file->path), formats::GetMIMEType(file->name));
}

ComponentClass Pipeline::ChooseClass() {
  formats::TRESTUriOptions& uri = state_.uri;
  std::string b = uri.BaseServer(), d = uri.DataUrl(), s = uri.ServerEvent();
  const std::string& c = svc_.ServerContext();
  const auto& routes = svc_.DataRoutes();
  bool r = !routes.empty();
  auto route = [&routes](const std::string& name) -> const TRESTDataRoute* {
    for (const auto& item : routes) {
      if (text::EqualsIgnoreCase(item.DataRoute, name)) return &item;
    }
    return nullptr;
  };
  if (r && b.empty() && d.empty()) b = s;
  if (!c.empty() && b.empty() && !s.empty()) b = s, s.clear();
  if (r && c.empty() && route(b)) d = b, b.clear();
  uri.SetBaseServer(b);
  uri.SetDataUrl(d);
  uri.SetServerEvent(s);

  auto fail = [this](const char* message) {
    state_.status = 400;
    state_.resultText = formats::GetPairJSON(-5, message);
    return ComponentClass();
  };
  if ((b != c && !c.empty()) || (c.empty() && !b.empty() && b != s)) {
    return fail("Invalid Server Context");
  }
  if (r) {
    bool byBase = (!b.empty() && d.empty() && !c.empty()) || (c.empty() && !b.empty() && b != s);
    const TRESTDataRoute* found = route(byBase ? b : d);
    if (!found) return fail("Invalid Data Context");
    return found->ServerMethodClass;
  }
  if ((b == c && (d.empty() || d == s)) || (c.empty() && b == s && !s.empty())) {
    return svc_.ServerMethodClass();
  }
  return ComponentClass();
}

void Pipeline::FillClientInfo(TServerMethodDataModule& dm) {
  dm.ClientWelcomeMessage = state_.welcomeMessage;
  dm.ClientInfo.ip = text::Trim(state_.remoteAddress);
  dm.ClientInfo.ipVersion = "undefined";
  dm.ClientInfo.UserAgent = text::Trim(state_.headers.Value("User-Agent"));
  dm.ClientInfo.BaseRequest = state_.uri.ServerEvent();
  dm.ClientInfo.Request = state_.uri.EventName();
  dm.ClientInfo.port = static_cast<int>(state_.number);
}

bool Pipeline::ProgramFolderFile(std::string& body) {
  std::string url = RemoveClimbs(state_.url);
  std::optional<ServedFile> file = FindFileInside(svc_.ProgramFolder, url);
  if (file) {
    body = ReadWholeFile(file->path);
    return true;
  }
  if (formats::Scripttags(url)) throw Error("File not found: " + url);
  return false;
}

std::string Pipeline::ReplyBody() {
  const bool binary = state_.flags.binaryRequest;
  auto binaryList = [this] {
    MemoryStream stream;
    state_.params->SaveToStream(stream, formats::TDWParamExpType::tdwpxt_OUT);
    return stream.TakeBytes();
  };
  if (state_.flags.compression) {
    if (state_.status != 200) return formats::StringToJsonString(state_.replyText);
    return formats::CompressFrame(binary ? binaryList() : state_.replyText);
  }
  if (binary) return binaryList();
  return text::Utf8ToWin1252(state_.replyText);
}

http::HttpResponse Pipeline::Run(const http::HttpRequest& request) {
  // Path check.
  std::string commandLine = RemoveClimbs(text::Trim(request.method + " " + request.url));
  if (svc_.PathTraversalRaiseError && (commandLine.find("../") != std::string::npos ||
                                       commandLine.find("..\\") != std::string::npos)) {
    return Fixed(404, kNotFound, "application/json");
  }
  ReadHeaders(settings_, request.headers, state_);
  AddCorsHeaders();
  if (text::StartsWithIgnoreCase(commandLine, "GET")) {
    if (auto file = StaticFile(commandLine)) return *file;
  }
  state_.requestType = RequestTypeOf(request.method);
  ReadBody(settings_, state_);
  TDWParams& params = EnsureParams(settings_, state_);

  std::unique_ptr<Component> instance;
  TServerMethodDataModule* dm = nullptr;
  ComponentClass cls = ChooseClass();
  if (!cls) {
    if (state_.status != 400) {
      state_.status = 401;
      state_.resultText = formats::GetPairJSON(-5, "Server Methods Cannot Assigned");
    }
  } else {
    instance = cls.Create();
    if (auto* p = params.GetRecName("dwwelcomemessage")) {
      state_.welcomeMessage = formats::DecodeStrings(p->AsString());
    }
    if (auto* p = params.GetRecName("dwaccesstag")) {
      state_.accessTag = formats::DecodeStrings(p->AsString());
    }
    dm = dynamic_cast<TServerMethodDataModule*>(instance.get());
    if (dm) {
      FillClientInfo(*dm);
      if (!Authenticate(svc_.AuthenticationOptions, *dm, state_)) {
        return http::HttpResponse{state_.status, text::Utf8ToWin1252(state_.replyText), "",
                                  state_.extraHeaders};
      }
      if (dm->OnWelcomeMessage) {
        TConnectionDefs* defs = state_.connectionDefs ? &*state_.connectionDefs : nullptr;
        dm->OnWelcomeMessage(state_.welcomeMessage, state_.accessTag, defs, state_.welcomeAccepted,
                             state_.replyContentType, state_.errorMessage);
      }
    }
  }
  if (svc_.OnLastRequest)
    svc_.OnLastRequest(state_.headers.Value("User-Agent") + "\r\n" + state_.url);

  std::string contentType;
  std::optional<http::HttpResponse> early;
  if (instance) {
    contentType = "application/json";
    const formats::TRESTUriOptions& uri = state_.uri;
    if (!uri.EventName().empty() || !uri.ServerEvent().empty()) {
      if (!state_.flags.async) {
        if (auto* p = params.GetRecName("dwassyncexec")) {
          state_.flags.async = formats::StringToBoolean(p->AsString());
        }
      }
      if (auto* p = params.GetRecName("dwusecript")) {
        state_.flags.useCript = formats::StringToBoolean(p->AsString());
      }
      if (state_.flags.async) {
        std::string body = state_.flags.compression ? formats::CompressFrame(kAsyncReply)
                                                    : std::string(kAsyncReply);
        early = Fixed(200, std::move(body), contentType);
      }
      if (auto* p = params.GetRecName("MetadataRequest")) {
        state_.flags.metadata = formats::StringToBoolean(p->AsString());
      }
      params.SetCriptOptions(state_.flags.useCript, svc_.CriptOptions.Key);
      bool handled = false;
      if (dm) {
        ServiceContext context{*dm, state_, svc_.ForceWelcomeAccess};
        handled = ServiceMethods(context, svc_.PoolerCommandsPtr());
      }
      if ((!handled || text::EqualsIgnoreCase(state_.replyContentType, "application/php")) &&
          !state_.flags.async) {
        std::string body;
        if (ProgramFolderFile(body)) early = Fixed(200, std::move(body), contentType);
      }
    } else {
      state_.replyText.clear();
      if (svc_.DefaultPage().empty()) {
        state_.replyText = kWelcomePage;
      } else {
        for (const std::string& line : svc_.DefaultPage()) state_.replyText += line + "\r\n";
      }
      state_.status = 200;
      contentType = "text/html";
    }
  }
  try {
    instance.reset();
  } catch (...) {
    // Freeing the instance never fails the request.
  }
  if (early) return *early;

  if (!state_.replyContentType.empty()) contentType = state_.replyContentType;
  if (!state_.uri.EventName().empty()) state_.replyText = ComposeReplyText(state_);
  http::HttpResponse reply{state_.status, ReplyBody(), contentType, state_.extraHeaders};
  if (svc_.OnLastResponse) svc_.OnLastResponse(state_.replyText);
  return reply;
}

}  // namespace

http::HttpResponse TRESTServicePooler::aCommandGet(const http::HttpRequest& request) const {
  Pipeline pipeline(*this, request);
  return pipeline.Run(request);
}

}  // namespace velmora::pipeline
