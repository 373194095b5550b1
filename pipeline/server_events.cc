#include "pipeline/server_events.h"

#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::pipeline {

using text::EqualsIgnoreCase;

std::string HeaderList::Value(std::string_view name) const {
  for (const auto& [n, v] : lines) {
    if (EqualsIgnoreCase(n, name)) return text::Trim(v);
  }
  return {};
}

std::vector<TDWParamMethod>& TDWParamsMethods::MutableItems() {
  if (items_.use_count() > 1) items_ = std::make_shared<std::vector<TDWParamMethod>>(*items_);
  return *items_;
}

TDWParamMethod& TDWParamsMethods::Add(std::string_view name, TObjectDirection direction,
                                      TObjectValue type, bool encoded) {
  std::string trimmed = text::Trim(name);
  if (trimmed.empty()) throw Error("Invalid Param Name");
  TDWParamMethod p;
  p.ParamName = std::move(trimmed);
  p.ObjectDirection = direction;
  p.ObjectValue = type;
  p.Encoded = encoded;
  std::vector<TDWParamMethod>& items = MutableItems();
  items.push_back(std::move(p));
  return items.back();
}

const TDWParamMethod* TDWParamsMethods::Find(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (const auto& p : *items_) {
    if (EqualsIgnoreCase(p.ParamName, name) || EqualsIgnoreCase(p.Alias, name)) return &p;
  }
  return nullptr;
}

TDWEvent::TDWEvent(std::string name) { SetName(name); }

void TDWEvent::SetName(std::string_view name) {
  if (text::TrimView(name).empty()) throw Error("Invalid Event Name");
  name_ = std::string(name);
  if (EventName.empty()) EventName = name_;
}

TDWEventList& TDWEventList::operator=(const TDWEventList& other) {
  if (this == &other) return *this;
  items_.clear();
  items_.reserve(other.items_.size());
  for (const auto& e : other.items_) items_.push_back(std::make_unique<TDWEvent>(*e));
  return *this;
}

TDWEvent& TDWEventList::Add(std::string_view name) {
  std::string n = name.empty() ? "dwevent" + std::to_string(items_.size()) : std::string(name);
  items_.push_back(std::make_unique<TDWEvent>(n));
  return *items_.back();
}

TDWEvent* TDWEventList::EventByName(std::string_view name) {
  for (auto& e : items_) {
    if (EqualsIgnoreCase(e->EventName, name)) return e.get();
  }
  return nullptr;
}

}  // namespace velmora::pipeline
