// Server events: the named operations a data module publishes to clients. A
// TDWServerEvents component holds the event definitions (name, accepted methods, declared
// parameters, JSON mode, handler); the dispatch finds a request's event, checks access tag
// and method, completes the declared parameters and runs the handler, catching its errors.
// Definitions belong to one data-module instance, hence to one request; no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/dw_params.h"
#include "formats/enums.h"
#include "pipeline/component.h"

namespace velmora::pipeline {

using formats::TDWParams;
using formats::TDWRoute;
using formats::TJsonMode;
using formats::TObjectDirection;
using formats::TObjectValue;
using formats::TRequestType;
using formats::TTypeObject;

// The request's header lines as name and value (the text after the first ":").
struct HeaderList {
  std::vector<std::pair<std::string, std::string>> lines;
  // The value of the first header of that name (letter case ignored), without the blanks
  // around it; empty when absent.
  std::string Value(std::string_view name) const;
};

class TDWRoutes {
 public:
  TDWRoutes() = default;
  TDWRoutes(std::initializer_list<TDWRoute> routes) {
    for (TDWRoute r : routes) Include(r);
  }
  void Include(TDWRoute r) { bits_ |= Bit(r); }
  bool Contains(TDWRoute r) const { return bits_ & Bit(r); }
  bool Empty() const { return bits_ == 0; }

 private:
  static uint8_t Bit(TDWRoute r) { return static_cast<uint8_t>(1u << static_cast<int>(r)); }
  uint8_t bits_ = 0;
};

// A declared parameter of an event.
struct TDWParamMethod {
  std::string ParamName;  // stored trimmed; never blank
  std::string Alias;
  TTypeObject TypeObject = TTypeObject::toParam;
  TObjectDirection ObjectDirection = TObjectDirection::odINOUT;
  TObjectValue ObjectValue = TObjectValue::ovString;
  bool Encoded = true;
  std::string DefaultValue;
};

// The declared parameters of an event. Copies share one list until either is changed, so
// that a data module copies its event definitions cheaply for every request.
class TDWParamsMethods {
 public:
  TDWParamsMethods() : items_(std::make_shared<std::vector<TDWParamMethod>>()) {}

  // Appends a declaration; a blank name raises Error("Invalid Param Name").
  TDWParamMethod& Add(std::string_view name, TObjectDirection direction, TObjectValue type,
                      bool encoded = true);
  // The declaration whose name or alias equals `name`, letter case ignored.
  const TDWParamMethod* Find(std::string_view name) const;
  const std::vector<TDWParamMethod>& Items() const { return *items_; }
  // The list for changes (unshared first).
  std::vector<TDWParamMethod>& MutableItems();
  size_t Count() const { return items_->size(); }

 private:
  std::shared_ptr<std::vector<TDWParamMethod>> items_;
};

class TDWEvent;
class TServerMethodDataModule;

using ReplyEventHandler = std::function<void(TDWParams& params, std::string& result)>;
using ReplyEventByTypeHandler =
    std::function<void(TDWParams& params, std::string& result, TRequestType type, int& statusCode,
                       const HeaderList& headers)>;
using AuthRequestHandler = std::function<void(TDWParams& params, bool& rejected, std::string& error,
                                              int& statusCode, const HeaderList& headers)>;
using BeforeExecuteHandler = std::function<void(const TDWEvent& event)>;
// A handler that a data-module class sets once on the catalogue all its instances share:
// called with the instance the request runs on.
using DataModuleReplyHandler = std::function<void(TServerMethodDataModule& dataModule,
                                                  TDWParams& params, std::string& result)>;

class TDWEvent {
 public:
  explicit TDWEvent(std::string name);

  const std::string& Name() const { return name_; }
  // A blank name raises Error("Invalid Event Name"); also sets EventName when empty.
  void SetName(std::string_view name);

  std::string EventName;
  TDWRoutes Routes{TDWRoute::crAll};
  bool NeedAuthorization = true;
  TJsonMode JsonMode = TJsonMode::jmEnvelope;
  bool OnlyPreDefinedParams = false;
  TDWParamsMethods DWParams;
  ReplyEventHandler OnReplyEvent;
  ReplyEventByTypeHandler OnReplyEventByType;
  DataModuleReplyHandler OnDataModuleReply;  // when OnReplyEvent is unset
  AuthRequestHandler OnAuthRequest;
  BeforeExecuteHandler OnBeforeExecute;

 private:
  std::string name_;
};

// The events of a data module. Copies share the definitions until one of them changes an
// event (Add, EventByName), which then gets a copy of its own, so that a data module copies
// its catalogue cheaply for every request; reading (Find, Items) never copies.
class TDWEventList {
 public:
  // A new event named `name` ("dwevent" and the count when empty).
  TDWEvent& Add(std::string_view name = {});
  // For changes: the first event whose EventName equals `name`, letter case ignored.
  TDWEvent* EventByName(std::string_view name);
  // The same, for reading.
  const TDWEvent* Find(std::string_view name) const;
  const std::vector<std::shared_ptr<const TDWEvent>>& Items() const;

 private:
  using List = std::vector<std::shared_ptr<const TDWEvent>>;
  // The list for changes (unshared first).
  List& Own();

  std::shared_ptr<List> items_;  // null while empty
};

class TDWServerEvents : public Component {
 public:
  explicit TDWServerEvents(std::string name) : Component(std::move(name)) {}
  TDWServerEvents* AsServerEvents() final { return this; }

  TDWEventList Events;
  std::string AccessTag;
  std::string ContextName;
  bool IgnoreInvalidParams = false;
};

}  // namespace velmora::pipeline
