#include "pipeline/request_pipeline.h"

#include <optional>
#include <string_view>

#include "formats/base64.h"
#include "formats/compression.h"
#include "formats/enum_names.h"
#include "formats/escaping.h"
#include "formats/file_helpers.h"
#include "formats/status_text.h"
#include "pipeline/authentication.h"
#include "pipeline/event_dispatch.h"
#include "pipeline/request_guards.h"
#include "pipeline/request_reader.h"
#include "pipeline/reserved_names.h"
#include "pipeline/rest_service_pooler.h"
#include "pipeline/service_methods.h"
#include "pipeline/static_files.h"
#include "platform/error.h"
#include "platform/metrics/service_metrics.h"
#include "platform/text/code_page.h"
#include "platform/text/strings.h"

namespace velmora::pipeline {
namespace {

using Reply = http::HttpResponse;
// A step's answer: a reply that ends the request, or nothing to pass it on.
using MaybeReply = std::optional<Reply>;

constexpr char kNotFound[] = "HTTP/1.1 404 Url Not Found";
constexpr char kCrossSite[] = "Cross-site request refused";
constexpr char kTooManyLogins[] = "Too many failed logins; try again later";
constexpr char kUriTooLong[] = "URI Too Long";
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
  Pipeline(const TRESTServicePooler& service, const http::HttpRequest& request)
      : svc_(service), request_(request) {
    settings_.encoding = service.Encoding;
    settings_.serverContext = service.ServerContext();
    settings_.hasDataRoutes = !service.DataRoutes().empty();
    state_.method = request.method;
    state_.url = request.url;
    state_.rawBody = request.body;
    state_.remoteAddress = request.remoteAddress;
    state_.number = request.number;
    if (std::optional<std::string_view> a = RawHeader(request.headers, "Authorization")) {
      authorization_ = text::IsAscii(*a) ? std::string(*a) : text::Trim(text::Win1252ToUtf8(*a));
    }
  }

  Reply Run();
  // The steps up to the refusals of the request line and headers (RunGuards).
  MaybeReply RunGuardsOnly();
  int MetricEvent() const { return state_.metricEvent; }
  bool MayWait();

 private:
  // The steps, in the order Run takes them.
  MaybeReply RefuseClimbingPath();
  void AddCorsHeaders();
  MaybeReply ServePlainFile();
  MaybeReply Guards();  // the four below
  MaybeReply RefuseCrossSite();
  MaybeReply RefuseBlockedAddress();
  MaybeReply RefuseCredentialsEarly();
  MaybeReply RefuseLongPath();
  void ReadRequestBody();
  std::unique_ptr<Component> CreateInstance();
  MaybeReply Authenticated(TServerMethodDataModule& dm);
  void ReadPostponedBodyFields();
  void WelcomeCheck(TServerMethodDataModule& dm);
  MaybeReply Answer(TServerMethodDataModule* dm);
  Reply WriteReply();

  // What the steps share.
  std::optional<ServedFile> PlainFile() const;
  void CountFailedLogin();
  bool EveryNameNeedsCredentials();
  ComponentClass ChooseClass();
  void FillClientInfo(TServerMethodDataModule& dm);
  void WelcomePage();
  std::optional<ServedFile> ProgramFolderFile();
  std::string ReplyBody();

  // Replies written where the request ends early.
  Reply Fixed(int status, std::string body, std::string contentType) const {
    return Reply{status, std::move(body), std::move(contentType), state_.extraHeaders};
  }
  Reply NotFound() const { return Fixed(404, kNotFound, "application/json"); }
  Reply Refusal() const {
    return Reply{state_.status, text::Utf8ToWin1252(state_.replyText), "", state_.extraHeaders};
  }
  Reply PlainText(int status, std::string body, std::string_view extraHeader = {}) const {
    Reply reply = Fixed(status, std::move(body), "text/plain");
    if (!extraHeader.empty()) reply.extraHeaders.append("\r\n").append(extraHeader);
    return reply;
  }
  Reply FileReply(const ServedFile& file, std::string contentType) const {
    Reply reply = Fixed(200, {}, std::move(contentType));
    reply.filePath = file.path;
    return reply;
  }
  Reply AsyncAcknowledgement() const {
    return Fixed(200, state_.flags.compression ? formats::CompressFrame(kAsyncReply) : kAsyncReply,
                 contentType_);
  }

  const TRESTServicePooler& svc_;
  const http::HttpRequest& request_;
  // The first "Authorization" header as the header list will hold it; nothing without one.
  std::optional<std::string> authorization_;
  bool countsLogins_ = true;  // false while only asked whether the request may wait
  ReaderSettings settings_;
  RequestState state_;
  std::string commandLine_;           // method, blank and URL, climbs removed
  bool bodyFieldsPostponed_ = false;  // the values of text fields wait for the credentials
  bool asyncBeforeBody_ = false;
  std::string contentType_;  // of the reply; empty leaves the HTTP server's
};

Reply Pipeline::Run() {
  if (MaybeReply refused = RefuseClimbingPath()) return *refused;
  AddCorsHeaders();
  if (MaybeReply file = ServePlainFile()) return *file;
  // Refused before any header becomes a parameter and before the path is split, so that
  // neither a long path nor a flood of wrong guesses costs more than a look at the headers.
  if (MaybeReply refused = Guards()) return *refused;
  ReadHeaders(settings_, request_.headers, state_);
  ReadRequestBody();

  // The instance is freed by its owner on every path; a data module's destructor keeps its
  // own errors, so freeing it never fails the request.
  std::unique_ptr<Component> instance = CreateInstance();
  TServerMethodDataModule* dm = instance ? instance->AsDataModule() : nullptr;
  if (dm) {
    FillClientInfo(*dm);
    if (MaybeReply refusal = Authenticated(*dm)) return *refusal;
  }
  ReadPostponedBodyFields();
  if (dm) WelcomeCheck(*dm);
  if (svc_.OnLastRequest) {
    svc_.OnLastRequest(state_.headers.Value("User-Agent") + "\r\n" + state_.url);
  }
  if (instance) {
    if (MaybeReply fixed = Answer(dm)) return *fixed;
  }
  instance.reset();  // right after the event or command has run
  return WriteReply();
}

MaybeReply Pipeline::RunGuardsOnly() {
  if (MaybeReply refused = RefuseClimbingPath()) return refused;
  AddCorsHeaders();
  if (MaybeReply file = ServePlainFile()) return file;  // or the system folder's 404
  return Guards();
}

bool Pipeline::MayWait() {
  countsLogins_ = false;
  if (RefuseClimbingPath() || ServePlainFile() || Guards()) return false;
  TServerMethodDataModule* proto = svc_.Prototype();
  // Credentials the built-in check refuses still reach an event that needs none, and a
  // hook of the data module may ask the database anything.
  if (!proto || BasicCredentialsRefused(svc_.AuthenticationOptions, authorization_.value_or(""))) {
    return true;
  }
  if (proto->OnUserBasicAuth || proto->OnWelcomeMessage || !svc_.DataRoutes().empty()) {
    return true;
  }
  // The naming segments alone: what follows them only becomes parameters.
  RequestState naming;
  std::string_view path = PathOf(request_.url);
  size_t cut = 0;
  for (int slashes = 0; cut < path.size() && slashes < 4; ++cut) {
    if (path[cut] == '/') ++slashes;
  }
  naming.url = std::string(path.substr(0, cut));
  EnsureParams(settings_, naming);
  const std::string& name = naming.uri.EventName();
  if (name.empty() && naming.uri.ServerEvent().empty()) return false;  // the welcome page
  const std::string upper = text::UpperAscii(name);
  if (const PoolerCommands* pooler = svc_.PoolerCommandsPtr(); pooler && pooler->MayName(upper)) {
    return true;
  }
  if (upper == "GETEVENTS") return false;
  // Whichever component the request ends up naming, only an event with code can wait.
  for (const auto& component : proto->Components()) {
    const TDWServerEvents* events = component->AsServerEvents();
    const TDWEvent* e = events ? events->Events.Find(name) : nullptr;
    if (e && (e->OnReplyEvent || e->OnReplyEventByType || e->OnDataModuleReply ||
              e->OnAuthRequest || e->OnBeforeExecute)) {
      return true;
    }
  }
  return false;
}

// A URL that still climbs once "../" and "..\" are removed (as "....//" does) is refused.
MaybeReply Pipeline::RefuseClimbingPath() {
  commandLine_ = RemoveClimbs(text::TrimView(request_.method + " " + request_.url));
  if (svc_.PathTraversalRaiseError && (commandLine_.find("../") != std::string::npos ||
                                       commandLine_.find("..\\") != std::string::npos)) {
    return NotFound();
  }
  return std::nullopt;
}

void Pipeline::AddCorsHeaders() {
  if (!svc_.CORS) return;
  if (svc_.CORS_CustomHeaders().empty()) {
    state_.extraHeaders += "\r\nAccess-Control-Allow-Origin:*";
    return;
  }
  for (const std::string& line : svc_.CORS_CustomHeaders()) {
    size_t eq = line.find('=');
    std::string_view name = std::string_view(line).substr(0, eq);
    std::string_view value =
        eq == std::string::npos ? std::string_view() : std::string_view(line).substr(eq + 1);
    state_.extraHeaders.append("\r\n").append(name).append(":").append(value);
  }
}

std::optional<ServedFile> Pipeline::PlainFile() const {
  if (!text::StartsWithIgnoreCase(commandLine_, "GET")) return std::nullopt;
  // The URL as the command line holds it, climbs removed, query cut.
  size_t blank = commandLine_.find(' ');
  std::string url = blank == std::string::npos ? std::string() : commandLine_.substr(blank + 1);
  url = url.substr(0, url.find('?'));
  std::string root = svc_.WebRoot;
  if (svc_.RootPath != "/" && !svc_.RootPath.empty()) root += "/" + svc_.RootPath;
  return LookUpFile(root, url, svc_.ProgramPath);
}

// A GET for a file under the web root is answered before any authentication. The server
// streams it from disk.
MaybeReply Pipeline::ServePlainFile() {
  std::optional<ServedFile> file = PlainFile();
  if (!file) return std::nullopt;
  if (svc_.PathTraversalRaiseError && formats::SystemProtectFiles("\\" + file->name)) {
    return NotFound();
  }
  if (file->refused) return std::nullopt;  // as if absent
  state_.metricEvent = metrics::kEventStatic;
  return FileReply(*file, formats::GetMIMEType(file->name));
}

MaybeReply Pipeline::Guards() {
  if (MaybeReply r = RefuseCrossSite()) return r;
  if (MaybeReply r = RefuseBlockedAddress()) return r;
  if (MaybeReply r = RefuseCredentialsEarly()) return r;
  return RefuseLongPath();
}

// A page of another site can make a browser that holds the seller's login send any GET,
// and a GET runs commands and events: such requests never reach them. With CORS on,
// calls from other origins are what the service is for.
MaybeReply Pipeline::RefuseCrossSite() {
  if (svc_.CORS || !CrossSiteRequest(request_.headers, svc_.UseSSL)) return std::nullopt;
  return PlainText(403, kCrossSite);
}

// Decided before any data module exists, so that a blocked guesser costs no database work.
MaybeReply Pipeline::RefuseBlockedAddress() {
  if (!authorization_ || svc_.LoginFailureLimit <= 0) return std::nullopt;
  std::chrono::seconds left = svc_.LoginLimits().BlockLeft(request_.remoteAddress, svc_.LoginNow());
  if (left.count() <= 0) return std::nullopt;
  return PlainText(429, kTooManyLogins, "Retry-After: " + std::to_string(left.count()));
}

// Credentials the built-in check refuses get their 401 at once when nothing the request
// names could accept them: no event of the class goes without authorization and the data
// module checks no credentials of its own. Today's reply, before the path is split.
MaybeReply Pipeline::RefuseCredentialsEarly() {
  if (!BasicCredentialsRefused(svc_.AuthenticationOptions, authorization_.value_or(""))) {
    return std::nullopt;
  }
  if (!svc_.ServerContext().empty() || !svc_.DataRoutes().empty() || !svc_.ServerMethodClass() ||
      !EveryNameNeedsCredentials()) {
    return std::nullopt;
  }
  RefuseCredentials(svc_.AuthenticationOptions, state_);
  CountFailedLogin();
  return Refusal();
}

MaybeReply Pipeline::RefuseLongPath() {
  if (svc_.MaxPathSegments == 0 || PathSegmentCount(request_.url) <= svc_.MaxPathSegments) {
    return std::nullopt;
  }
  return PlainText(414, kUriTooLong);
}

// Only requests that carried credentials count: a browser's first request goes without.
void Pipeline::CountFailedLogin() {
  if (!countsLogins_ || !authorization_ || svc_.LoginFailureLimit <= 0) return;
  LoginLimiter::Policy policy{svc_.LoginFailureLimit, svc_.LoginFailureWindow, svc_.LoginBlockTime};
  if (!svc_.LoginLimits().RecordFailure(request_.remoteAddress, svc_.LoginNow(), policy)) return;
  if (svc_.OnLog) {
    svc_.OnLog("address " + request_.remoteAddress + " blocked for " +
               std::to_string(svc_.LoginBlockTime.count()) + " s after " +
               std::to_string(svc_.LoginFailureLimit) + " failed logins");
  }
}

bool Pipeline::EveryNameNeedsCredentials() {
  std::unique_ptr<Component> fresh;
  TServerMethodDataModule* dm = svc_.Prototype();
  if (!dm) {
    fresh = svc_.ServerMethodClass().Create();
    dm = fresh->AsDataModule();
  }
  if (!dm || dm->OnUserBasicAuth) return false;
  for (const auto& component : dm->Components()) {
    const TDWServerEvents* events = component->AsServerEvents();
    if (!events) continue;
    for (const auto& e : events->Events.Items()) {
      if (!e->NeedAuthorization) return false;
    }
  }
  return true;
}

// The values of a body's text fields wait for the credentials when reading them could
// change nothing before: the request carries credentials that the built-in Basic check
// refuses, and no field is a parameter envelope or a binary list. Its reserved names are
// read now, in order, as they can change the reply (the URL parts, or a value that cannot
// be read); its text fields only set ordinary parameters, which cannot fail, and until the
// credentials are checked nothing reads those but the data module's own check, before
// which they are read. A refused request is then answered without storing them.
void Pipeline::ReadRequestBody() {
  state_.requestType = RequestTypeOf(request_.method);
  if (ReadBodyFlags(settings_, state_)) {
    bodyFieldsPostponed_ = BasicCredentialsRefused(svc_.AuthenticationOptions, state_.headers) &&
                           BodyFieldsHoldNoEnvelopeOrList(state_);
    asyncBeforeBody_ = state_.flags.async;
    ReadBodyFields(settings_, state_,
                   bodyFieldsPostponed_ ? BodyFields::kAllButText : BodyFields::kAll);
  }
  EnsureParams(settings_, state_);
}

void Pipeline::ReadPostponedBodyFields() {
  if (!bodyFieldsPostponed_) return;
  bodyFieldsPostponed_ = false;
  ReadBodyFields(settings_, state_, BodyFields::kText, asyncBeforeBody_);
}

// Nothing when no class results (the status and result text say why).
std::unique_ptr<Component> Pipeline::CreateInstance() {
  ComponentClass cls = ChooseClass();
  if (!cls) {
    if (state_.status != 400) {
      state_.status = 401;
      state_.resultText = formats::GetPairJSON(-5, "Server Methods Cannot Assigned");
    }
    return nullptr;
  }
  std::unique_ptr<Component> instance = cls.Create();
  if (auto* p = ReservedParam(*state_.params, Reserved::kWelcomeMessage)) {
    state_.welcomeMessage = formats::DecodeStrings(p->AsString());
  }
  if (auto* p = ReservedParam(*state_.params, Reserved::kAccessTag)) {
    state_.accessTag = formats::DecodeStrings(p->AsString());
  }
  return instance;
}

MaybeReply Pipeline::Authenticated(TServerMethodDataModule& dm) {
  if (dm.OnUserBasicAuth) ReadPostponedBodyFields();  // its check sees the parameters
  if (Authenticate(svc_.AuthenticationOptions, dm, state_)) return std::nullopt;
  CountFailedLogin();
  return Refusal();
}

void Pipeline::WelcomeCheck(TServerMethodDataModule& dm) {
  if (!dm.OnWelcomeMessage) return;
  TConnectionDefs* defs = state_.connectionDefs ? &*state_.connectionDefs : nullptr;
  dm.OnWelcomeMessage(state_.welcomeMessage, state_.accessTag, defs, state_.welcomeAccepted,
                      state_.replyContentType, state_.errorMessage);
}

// The method dispatch, or the welcome page when the URL names nothing. Answers at once with
// the asynchronous acknowledgement (after the method has run) or a program-folder file.
MaybeReply Pipeline::Answer(TServerMethodDataModule* dm) {
  contentType_ = "application/json";
  const formats::TRESTUriOptions& uri = state_.uri;
  if (uri.EventName().empty() && uri.ServerEvent().empty()) {
    WelcomePage();
    return std::nullopt;
  }
  formats::TDWParams& params = *state_.params;
  if (!state_.flags.async) {
    if (auto* p = ReservedParam(params, Reserved::kAsync)) {
      state_.flags.async = formats::StringToBoolean(p->AsString());
    }
  }
  if (auto* p = ReservedParam(params, Reserved::kUseCript)) {
    state_.flags.useCript = formats::StringToBoolean(p->AsString());
  }
  if (auto* p = ReservedParam(params, Reserved::kMetadataRequest)) {
    state_.flags.metadata = formats::StringToBoolean(p->AsString());
  }
  params.SetCriptOptions(state_.flags.useCript, svc_.CriptOptions.Key);
  bool handled = false;
  if (dm) {
    ServiceContext context{*dm, state_, svc_.ForceWelcomeAccess};
    handled = ServiceMethods(context, svc_.PoolerCommandsPtr());
  }
  if (state_.flags.async) return AsyncAcknowledgement();
  if (!handled || text::EqualsIgnoreCase(state_.replyContentType, "application/php")) {
    if (std::optional<ServedFile> file = ProgramFolderFile()) return FileReply(*file, contentType_);
  }
  return std::nullopt;
}

Reply Pipeline::WriteReply() {
  if (!state_.replyContentType.empty()) contentType_ = state_.replyContentType;
  if (!state_.uri.EventName().empty()) state_.replyText = ComposeReplyText(state_);
  Reply reply{state_.status, ReplyBody(), contentType_, state_.extraHeaders};
  if (svc_.OnLastResponse) svc_.OnLastResponse(state_.replyText);
  return reply;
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

void Pipeline::WelcomePage() {
  state_.replyText.clear();
  if (svc_.DefaultPage().empty()) {
    state_.replyText = kWelcomePage;
  } else {
    for (const std::string& line : svc_.DefaultPage()) state_.replyText += line + "\r\n";
  }
  state_.status = 200;
  contentType_ = "text/html";
}

std::optional<ServedFile> Pipeline::ProgramFolderFile() {
  std::string url = RemoveClimbs(state_.url);
  if (std::optional<ServedFile> file = FindFileInside(svc_.ProgramFolder, url, svc_.ProgramPath)) {
    return file;
  }
  if (formats::Scripttags(url)) throw Error("File not found: " + url);
  return std::nullopt;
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

}  // namespace

http::HttpResponse RunPipeline(const TRESTServicePooler& service, const http::HttpRequest& request,
                               int* metricEvent) {
  Pipeline pipeline(service, request);
  http::HttpResponse reply = pipeline.Run();
  if (metricEvent) *metricEvent = pipeline.MetricEvent();
  return reply;
}

std::optional<http::HttpResponse> RunGuards(const TRESTServicePooler& service,
                                            const http::HttpRequest& request, int* metricEvent) {
  Pipeline pipeline(service, request);
  std::optional<http::HttpResponse> reply = pipeline.RunGuardsOnly();
  if (metricEvent) *metricEvent = pipeline.MetricEvent();
  return reply;
}

bool MayWaitOnDatabase(const TRESTServicePooler& service, const http::HttpRequest& request) {
  return Pipeline(service, request).MayWait();
}

}  // namespace velmora::pipeline
