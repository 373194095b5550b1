/*
 * Builds one text key from tag, field and old value, and looks up, overwrites or adds replies
 * under it. Lookup and both ways of writing go through the same key function, so they agree on
 * what counts as the same value.
 */
#include "pooler/key_replies.h"

#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::pooler {

std::string TMassiveReply::Key(std::string_view tag, std::string_view field,
                               std::string_view oldValue) {
  // A whole number compares as its number; anything else as its text.
  int64_t number = 0;
  // The marks keep the two kinds apart: " 07 " becomes "#7", while the text "#7" becomes "'#7".
  // Text that is no whole number keeps its blanks and letter case.
  std::string value = text::TryStrToInt64(text::TrimView(oldValue), number)
                          ? "#" + std::to_string(number)
                          : "'" + std::string(oldValue);
  std::string key = text::UpperAscii(tag);
  // The zero byte divides the parts, so "ab" with "c" and "a" with "bc" give different keys.
  key += '\0';
  key += text::UpperAscii(field);
  key += '\0';
  return key + value;
}

const Variant* TMassiveReply::NewValue(std::string_view tag, std::string_view field,
                                       std::string_view oldValue) const {
  // A null pointer means no reply, which differs from a reply whose value is null. The pointer
  // stays good while other replies are added; recording the same key again changes the value it
  // points at.
  auto found = replies_.find(Key(tag, field, oldValue));
  return found == replies_.end() ? nullptr : &found->second;
}

void TMassiveReply::Record(std::string_view tag, std::string_view field, std::string_view oldValue,
                           Variant newValue) {
  replies_[Key(tag, field, oldValue)] = std::move(newValue);
}

void TMassiveReply::Ensure(std::string_view tag, std::string_view field,
                           std::string_view oldValue) {
  // An existing reply is left alone, so a key the database has already answered is not
  // overwritten. The new value keeps the text as sent: "07" is found by 7 but stored as "07".
  replies_.try_emplace(Key(tag, field, oldValue), Variant(std::string(oldValue)));
}

}  // namespace velmora::pooler
