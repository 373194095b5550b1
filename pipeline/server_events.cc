/*
 * Implements header look-up and the event definitions, whose lists are shared between copies until
 * one is changed. Reading goes straight to the shared data, whereas MutableItems and Own check the
 * use count and detach first. Events are shared on two levels, the list and each event in it, so
 * changing one event copies the list of pointers and that event alone.
 */
#include "pipeline/server_events.h"

#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::pipeline {

using text::EqualsIgnoreCase;

std::string HeaderList::Value(std::string_view name) const {
  for (const auto& [n, v] : lines) {
    // The first match wins even when its value is blank; later headers of the same name are not
    // consulted.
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
  // Tested before MutableItems, so a rejected name neither copies nor alters the list.
  if (trimmed.empty()) throw Error("Invalid Param Name");
  TDWParamMethod p;
  p.ParamName = std::move(trimmed);
  p.ObjectDirection = direction;
  p.ObjectValue = type;
  p.Encoded = encoded;
  std::vector<TDWParamMethod>& items = MutableItems();
  items.push_back(std::move(p));
  // The reference points into a vector, so a later Add may invalidate it.
  return items.back();
}

const TDWParamMethod* TDWParamsMethods::Find(std::string_view name) const {
  // Alias is empty by default, so without this test an empty name would match the first
  // declaration that has no alias.
  if (name.empty()) return nullptr;
  for (const auto& p : *items_) {
    if (EqualsIgnoreCase(p.ParamName, name) || EqualsIgnoreCase(p.Alias, name)) return &p;
  }
  return nullptr;
}

TDWEvent::TDWEvent(std::string name) { SetName(name); }

void TDWEvent::SetName(std::string_view name) {
  // Blanks are trimmed for the test only; the name is stored as given.
  if (text::TrimView(name).empty()) throw Error("Invalid Event Name");
  name_ = std::string(name);
  // A later rename keeps the EventName already set, and look-ups go by EventName.
  if (EventName.empty()) EventName = name_;
}

TDWEventList::List& TDWEventList::Own() {
  // A list or an event used by this list alone is changed in place; one still shared with a
  // copy is copied first. Both start out unshared (made by Add below), never const.
  if (!items_) {
    items_ = std::make_shared<List>();
  } else if (items_.use_count() > 1) {
    // This copies pointers, not events, so each event's use count rises and EventByName can tell
    // that it is shared.
    items_ = std::make_shared<List>(*items_);
  }
  return *items_;
}

const TDWEventList::List& TDWEventList::Items() const {
  static const List kNone;
  return items_ ? *items_ : kNone;
}

TDWEvent& TDWEventList::Add(std::string_view name) {
  List& items = Own();
  // With three events present, an empty name becomes "dwevent3". Duplicates are not refused;
  // look-ups return the earliest.
  std::string n = name.empty() ? "dwevent" + std::to_string(items.size()) : std::string(name);
  auto event = std::make_shared<TDWEvent>(n);
  // The event lives on the heap, so this reference survives both the move of the pointer and
  // growth of the list.
  TDWEvent& added = *event;
  items.push_back(std::move(event));
  return added;
}

const TDWEvent* TDWEventList::Find(std::string_view name) const {
  for (const auto& e : Items()) {
    if (EqualsIgnoreCase(e->EventName, name)) return e.get();
  }
  return nullptr;
}

TDWEvent* TDWEventList::EventByName(std::string_view name) {
  // Looking first through the read-only path means that a miss does not unshare the list.
  if (!Find(name)) return nullptr;
  for (auto& e : Own()) {
    if (!EqualsIgnoreCase(e->EventName, name)) continue;
    // Must follow Own(): replacing the pointer in a list still shared would change the other
    // copy's event too.
    if (e.use_count() > 1) e = std::make_shared<TDWEvent>(*e);
    return const_cast<TDWEvent*>(e.get());
  }
  return nullptr;
}

}  // namespace velmora::pipeline
