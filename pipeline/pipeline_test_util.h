// A small data module and request builders for the pipeline's tests.
#pragma once

#include <string>

#include "formats/base64.h"
#include "pipeline/connection_defs.h"
#include "pipeline/data_module.h"
#include "pipeline/rest_service_pooler.h"
#include "pipeline/server_events.h"

namespace velmora::pipeline::testing {

// Events: "Eco" (envelope; copies "entrada" to the out parameter "saida"), "Lista"
// (pure, GET only), "Falha" (raises), "Aberto" (no authorization needed).
class TestDataModule : public TServerMethodDataModule {
 public:
  TestDataModule()
      : TServerMethodDataModule("TestDataModule"), events(AddComponent<TDWServerEvents>("SEV")) {
    TDWEvent& eco = events.Events.Add("Eco");
    eco.DWParams.Add("entrada", TObjectDirection::odIN, TObjectValue::ovString);
    eco.DWParams.Add("saida", TObjectDirection::odOUT, TObjectValue::ovString);
    eco.OnReplyEvent = [](TDWParams& p, std::string&) {
      p.ParamByName("saida").SetAsString("eco:" + p.ParamByName("entrada").AsString());
    };
    TDWEvent& lista = events.Events.Add("Lista");
    lista.Routes = {TDWRoute::crGet};
    lista.JsonMode = TJsonMode::jmPureJSON;
    TDWEvent& falha = events.Events.Add("Falha");
    falha.OnReplyEvent = [](TDWParams& p, std::string&) { p.ParamByName("naoexiste"); };
    TDWEvent& aberto = events.Events.Add("Aberto");
    aberto.NeedAuthorization = false;
    aberto.OnReplyEvent = [](TDWParams&, std::string& r) { r = "livre"; };
  }
  TDWServerEvents& events;
};

inline std::string BasicAuth(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + formats::EncodeStrings(user + ":" + password);
}

// A parameter envelope; `wireValue` as it travels (base64 already when `encoded`).
inline std::string ParamEnvelope(const std::string& name, const std::string& direction,
                                 const std::string& wireValue, bool encoded = true) {
  return "{\"ObjectType\":\"toParam\", \"Direction\":\"" + direction + "\", \"Encoded\":\"" +
         (encoded ? "true" : "false") + "\", \"ValueType\":\"ovString\", \"" + name + "\":\"" +
         wireValue + "\"}";
}

// Connection definitions as a header or body field carries them.
inline std::string ConnectionDefsEnvelope(const TConnectionDefs& defs) {
  return "{\"ObjectType\":\"toObject\", \"Direction\":\"odIN\", \"Encoded\":\"false\", "
         "\"ValueType\":\"ovString\", \"TAGJSON\":" +
         defs.ToJSON() + "}";
}

inline http::HttpRequest Request(std::string method, std::string url, std::string headers = {},
                                 std::string body = {}) {
  http::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = "Host: localhost\r\n" + BasicAuth("rolbe", "rolbe");
  if (!headers.empty()) r.headers += "\r\n" + headers;
  r.body = std::move(body);
  r.remoteAddress = "127.0.0.1";
  return r;
}

}  // namespace velmora::pipeline::testing
