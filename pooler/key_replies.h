// TMassiveReply: the key reply table of one massive cache. For each dataset tag it keeps,
// per key field, the values the client sent (its temporary keys) and the values the
// database stored for them, so that a detail batch applied later in the same cache finds
// the keys its master rows were given. Tags and field names are compared without regard to
// letter case; values by value (numbers by their number, "7" and "07" alike). One request's
// object; no locks.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/variant.h"

namespace velmora::pooler {

class TMassiveReply {
 public:
  // The new value recorded under `tag` for `field` and the old value, or nothing.
  const Variant* NewValue(std::string_view tag, std::string_view field,
                          std::string_view oldValue) const;
  // The reply for `field` and the old value gets `newValue`; added when there is none.
  void Record(std::string_view tag, std::string_view field, std::string_view oldValue,
              Variant newValue);
  // Adds a reply whose new value is the old value itself when there is none.
  void Ensure(std::string_view tag, std::string_view field, std::string_view oldValue);

 private:
  // Tag, field and old value in the form they compare by.
  static std::string Key(std::string_view tag, std::string_view field, std::string_view oldValue);

  std::map<std::string, Variant> replies_;
};

}  // namespace velmora::pooler
