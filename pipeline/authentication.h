// Authentication of requests: the service's options (Basic with a configured user name and
// password), the check run once per request after the data module is created, and the
// refusal reply with its WWW-Authenticate line and error page.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/data_module.h"
#include "pipeline/request_state.h"

namespace velmora::pipeline {

enum class TAuthOption { aoNone, aoBasic, aoBearer, aoToken, aoOAuth };

struct TAuthOptionParam {
  virtual ~TAuthOptionParam() = default;
  std::string Custom404TitleMessage = "(404) The address you are looking for does not exist";
  std::string Custom404BodyMessage = "404";
  std::string Custom404FooterMessage = "Take me back to <a href=\"./\">Home Tevrano";
  std::string CustomDialogAuthMessage = "Protected Space...";
  bool AuthDialog = true;
  std::vector<std::string> CustomAuthErrorPage;
};

// The user name and password are settings; the program takes them from its configuration
// (never from code) and they are never written to a log or a reply.
struct TAuthOptionBasic : TAuthOptionParam {
  std::string Username = "rolbe";
  std::string Password = "rolbe";
};

class TServerAuthOptionParams {
 public:
  TServerAuthOptionParams();
  TServerAuthOptionParams(const TServerAuthOptionParams& other);
  TServerAuthOptionParams& operator=(const TServerAuthOptionParams& other);

  TAuthOption AuthorizationOption() const { return option_; }
  // Replaces the parameter object with one of the option's class. aoOAuth raises
  // "It doesn''t work yet"; the token options are not offered by this server and raise too.
  void SetAuthorizationOption(TAuthOption option);
  TAuthOptionParam* OptionParams() const { return params_.get(); }
  TAuthOptionBasic* Basic() const { return dynamic_cast<TAuthOptionBasic*>(params_.get()); }

 private:
  TAuthOption option_ = TAuthOption::aoBasic;
  std::unique_ptr<TAuthOptionParam> params_;
};

// Checks the request's credentials. On acceptance the status is 200 and the error message
// empty; on refusal the status, extra header lines and reply text hold the refusal reply.
bool Authenticate(const TServerAuthOptionParams& options, TServerMethodDataModule& dataModule,
                  RequestState& state);

// Whether Basic authentication is on and the request's "Authorization" header does not
// hold the configured user name and password. The built-in comparison then refuses the
// request whenever its event needs authorization, whatever the rest of the request holds.
bool BasicCredentialsRefused(const TServerAuthOptionParams& options, const HeaderList& headers);
// The same for the value of the request's first "Authorization" header as the header list
// holds it (empty when there is none).
bool BasicCredentialsRefused(const TServerAuthOptionParams& options,
                             std::string_view authorization);

// Writes the refusal reply of refused Basic credentials into `state`, exactly as
// Authenticate writes it when the built-in comparison refuses. REQUIRES: Basic is on.
void RefuseCredentials(const TServerAuthOptionParams& options, RequestState& state);

// The HTML error page made of a title, a heading and a footer (blank ones take the
// defaults of TAuthOptionParam).
std::string ErrorPage(const std::string& title, const std::string& heading,
                      const std::string& footer);

}  // namespace velmora::pipeline
