/*
 * Decides whether a request's Basic credentials admit it and writes the refusal reply when they do
 * not. Authenticate presets a 401, asks FindEvent whether the event needs credentials, and leaves
 * the decision to the data module's OnUserBasicAuth hook or, without one, to the comparison with
 * the configured pair. BasicCredentialsRefused and RefuseCredentials offer the same comparison and
 * reply without needing a data module. All of them write their outcome into the RequestState that
 * the later steps read.
 */
#include "pipeline/authentication.h"

#include "formats/base64.h"
#include "pipeline/event_dispatch.h"
#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::pipeline {
namespace {

// Closes the head element that ErrorPage opens, so it has to stand between the title and the body.
constexpr char kStyle[] =
    "<style>html,body{margin:0;height:100%}"
    "body{font-family:\"Segoe UI\",Roboto,\"Helvetica Neue\",Arial,sans-serif;"
    "background-color:#2D72D9;color:#fff}"
    ".error-container{text-align:center;height:100%;display:flex;flex-direction:column;"
    "justify-content:center;align-items:center}"
    ".error-container h1{margin:0;font-size:130px;font-weight:300}"
    "@media (min-width:768px){.error-container h1{font-size:220px}}"
    ".return{color:rgba(255,255,255,0.6);font-weight:400;letter-spacing:-0.04em;margin:0}"
    "@media (min-width:480px){.return{position:absolute;width:100%;bottom:30px}}"
    ".return a{padding-bottom:1px;color:#fff;text-decoration:none;"
    "border-bottom:1px solid rgba(255,255,255,0.6);transition:border-color 0.1s ease-in}"
    ".return a:hover{border-bottom-color:#fff}</style></head>";

// Every line gets a line break, the last one too.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

struct Credentials {
  std::string user;
  std::string password;
};

// User name and password of a Basic "Authorization" value; empty when it is no Basic one.
Credentials ReadBasic(std::string_view authorization) {
  Credentials c;
  // The first "basic" in any letter case is cut out, wherever it stands (at the start,
  // nearly always: then nothing is copied).
  constexpr std::string_view kBasic = "basic";
  // The early return below also protects the substr after it: a value that contains "basic" has at
  // least five characters, while substr on a shorter one would throw.
  const size_t at = text::FindIgnoreCase(authorization, kBasic);
  if (at == std::string_view::npos) return c;
  // Declared outside the branch because `rest` may be a view into it and is still read by the
  // decoding below.
  std::string spliced;
  std::string_view rest = authorization.substr(kBasic.size());
  if (at != 0) {
    spliced = std::string(authorization);
    spliced.erase(at, kBasic.size());
    rest = spliced;
  }
  std::string decoded = formats::DecodeStrings(text::TrimView(rest));
  // The first colon splits, so a password may contain colons: "ana:x:y" gives user "ana" and
  // password "x:y". Without a colon the whole text counts as the password and the user name stays
  // empty.
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) {
    c.password = std::move(decoded);
  } else {
    c.user = decoded.substr(0, colon);
    c.password = decoded.substr(colon + 1);
  }
  return c;
}

// Both compared exactly: letter case counts, and neither may be a prefix of the other.
bool AreConfigured(const Credentials& c, const TAuthOptionBasic& basic) {
  return c.user == basic.Username && c.password == basic.Password;
}

// The status stays as preset (401) or as the data module's own check left it.
void Refuse(const TAuthOptionParam& params, RequestState& state, bool basic) {
  // With the dialog on, the challenge line replaces the error message and is sent as an extra
  // header line; with it off, the message stays as the caller left it and no header is added. In
  // both cases a non-empty CustomAuthErrorPage takes precedence over the built-in text.
  if (params.AuthDialog) {
    std::string scheme = basic ? "Basic" : "Digest";
    std::string extra = basic ? "" : "auth-style=modal, ";
    state.errorMessage = "WWW-Authenticate: " + scheme + " realm=\"" +
                         params.CustomDialogAuthMessage + "\", " + extra + " charset=\"UTF-8\"";
    state.extraHeaders = state.errorMessage;
    state.replyText = params.CustomAuthErrorPage.empty()
                          ? ErrorPage(params.Custom404TitleMessage, params.Custom404BodyMessage,
                                      params.Custom404FooterMessage)
                          : Joined(params.CustomAuthErrorPage);
  } else {
    state.replyText = params.CustomAuthErrorPage.empty() ? "HTTP/1.1 401 Unauthorized"
                                                         : Joined(params.CustomAuthErrorPage);
  }
}

}  // namespace

// Matches the initial option_ of aoBasic, so that Basic() is not null on a fresh object.
TServerAuthOptionParams::TServerAuthOptionParams()
    : params_(std::make_unique<TAuthOptionBasic>()) {}

TServerAuthOptionParams::TServerAuthOptionParams(const TServerAuthOptionParams& other) {
  *this = other;
}

// Copies the parameter object itself, so later changes to one options object do not show in the
// other. When the source has no Basic parameters, this one ends up with none.
TServerAuthOptionParams& TServerAuthOptionParams::operator=(const TServerAuthOptionParams& o) {
  if (this == &o) return *this;
  option_ = o.option_;
  if (auto* basic = o.Basic()) {
    params_ = std::make_unique<TAuthOptionBasic>(*basic);
  } else {
    params_.reset();
  }
  return *this;
}

// The refused options throw before anything is assigned, so the object keeps its previous option
// and parameters. Choosing aoBasic again installs a fresh parameter object, so user name, password
// and page texts must be set after this call, and pointers taken earlier from Basic() or
// OptionParams() dangle.
void TServerAuthOptionParams::SetAuthorizationOption(TAuthOption option) {
  switch (option) {
    case TAuthOption::aoOAuth:
      throw Error("It doesn''t work yet");
    case TAuthOption::aoBearer:
    case TAuthOption::aoToken:
      throw Error("Token authentication is not offered by this server; use aoBasic");
    case TAuthOption::aoBasic:
      params_ = std::make_unique<TAuthOptionBasic>();
      break;
    case TAuthOption::aoNone:
      params_.reset();
      break;
  }
  option_ = option;
}

bool Authenticate(const TServerAuthOptionParams& options, TServerMethodDataModule& dm,
                  RequestState& state) {
  const TAuthOptionBasic* basic = options.Basic();
  // With Basic off the request passes and `state` is left untouched, status included.
  if (options.AuthorizationOption() != TAuthOption::aoBasic || !basic) return true;
  // Preset before the hook runs: the hook receives both by reference and may change them, and
  // Refuse keeps the status it finds.
  state.status = 401;
  state.errorMessage = "HTTP/1.1 401 Unauthorized";

  // An event that is not found counts as needing credentials, so a caller without them gets the
  // 401 and does not learn whether the name exists.
  bool needed = true;
  if (const TDWEvent* e = FindEvent(dm, state.uri.ServerEvent(), state.uri.EventName())) {
    needed = e->NeedAuthorization;
  }
  bool accepted = !needed;
  if (needed) {
    Credentials c = ReadBasic(state.headers.Value("Authorization"));
    // The hook replaces the built-in comparison entirely. `accepted` is false when it is called,
    // so a hook that does not set it refuses the request. state.params must be set by then.
    if (dm.OnUserBasicAuth) {
      dm.OnUserBasicAuth(state.welcomeMessage, state.accessTag, c.user, c.password, *state.params,
                         state.status, state.errorMessage, accepted);
    } else {
      accepted = AreConfigured(c, *basic);
    }
  }
  if (!accepted) {
    Refuse(*basic, state, true);
    return false;
  }
  // Overwrites whatever status and message the hook left behind.
  state.status = 200;
  state.errorMessage.clear();
  return true;
}

bool BasicCredentialsRefused(const TServerAuthOptionParams& options, const HeaderList& headers) {
  return BasicCredentialsRefused(options, headers.Value("Authorization"));
}

// Looks neither at the event's NeedAuthorization nor at OnUserBasicAuth, so true means a refusal
// just for an event that needs credentials in a data module without that hook.
bool BasicCredentialsRefused(const TServerAuthOptionParams& options,
                             std::string_view authorization) {
  const TAuthOptionBasic* basic = options.Basic();
  return options.AuthorizationOption() == TAuthOption::aoBasic && basic &&
         !AreConfigured(ReadBasic(authorization), *basic);
}

// Must preset the same status and message as Authenticate, because Refuse keeps the status and,
// with the dialog off, the message too.
void RefuseCredentials(const TServerAuthOptionParams& options, RequestState& state) {
  state.status = 401;
  state.errorMessage = "HTTP/1.1 401 Unauthorized";
  Refuse(*options.Basic(), state, true);
}

std::string ErrorPage(const std::string& title, const std::string& heading,
                      const std::string& footer) {
  // Has to live until the return, since the three references below may point into it. Blank texts
  // are detected after trimming, but a text that is used goes in untrimmed.
  TAuthOptionParam defaults;
  const std::string& t = text::TrimView(title).empty() ? defaults.Custom404TitleMessage : title;
  const std::string& h = text::TrimView(heading).empty() ? defaults.Custom404BodyMessage : heading;
  const std::string& f = text::TrimView(footer).empty() ? defaults.Custom404FooterMessage : footer;
  // The texts are inserted as HTML. The default footer opens a link that the fixed text after it
  // closes.
  return "<!DOCTYPE html><html><head>  <meta charset=\"utf-8\">  <meta http-equiv=\"X-UA-"
         "Compatible\" content=\"IE=edge\">  <title>" +
         t + "</title>" + kStyle + "<body><div class=\"error-container\">  <h1>" + h +
         "</h1>  <p class=\"return\">" + f + "</a></p></div></body></html>";
}

}  // namespace velmora::pipeline
