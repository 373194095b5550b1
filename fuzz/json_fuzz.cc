// libFuzzer target over the lenient JSON reader. A value it reads is written back by the
// reader's own writer, and that text must read to the same value: the writer's output is
// what the server sends and stores, so it must stay within the grammar. Every key of every
// object must be found again by its name.
#include "formats/json_reader.h"
#include "fuzz/fuzz_target.h"
#include "platform/error.h"

namespace velmora::fuzz {
namespace {

using formats::JsonElement;
using formats::JsonKind;

void Walk(const JsonElement& value, int depth) {
  value.AsInt64();
  value.AsDouble();
  value.StringView();
  if (depth > 64) return;
  if (value.IsObject()) {
    formats::TDWJSONObject object = value.AsObject();
    for (size_t i = 0; i < object.PairCount(); ++i) {
      Require(object.Has(object.Key(i)), "a key of an object is not found by its name");
      object.GetPair(i);
      Walk(object.ValueAt(i), depth + 1);
    }
    object.GetPair(object.PairCount());
  } else if (value.IsArray()) {
    formats::TDWJSONArray array = value.AsArray();
    for (size_t i = 0; i < array.ElementCount(); ++i) Walk(array.Element(i), depth + 1);
  }
}

}  // namespace
}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  using namespace velmora::fuzz;
  JsonElement value;
  try {
    value = formats::ParseJSONValue(Text(data, size));
  } catch (const Error&) {
    return 0;
  }
  Walk(value, 0);
  if (!value.IsObject() && !value.IsArray()) return 0;
  const std::string written = value.AsText();
  JsonElement again;
  try {
    again = formats::ParseJSONValue(written);
  } catch (const Error&) {
    Require(false, "the writer's text of a read value does not read");
  }
  Require(again.Kind() == value.Kind(), "the writer's text reads to another kind");
  Require(again.AsText() == written, "the writer's text reads to another value");
  return 0;
}
