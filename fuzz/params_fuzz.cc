// libFuzzer target over the parameter envelopes and the JSON parameter lists (both the
// envelope list and the binary variant of query parameters). A list that reads is
// written again and read again: after one such round (the reader retags and normalises
// values) the same parameters must come back. The written text may
// not read at all: the writer leaves encoded values of non-text types unquoted, as the
// app expects them, and such a text is outside the reader's grammar.
#include <optional>
#include <string>

#include "formats/dw_params.h"
#include "formats/enum_names.h"
#include "formats/json_param.h"
#include "fuzz/fuzz_target.h"
#include "platform/error.h"

namespace velmora::fuzz {
namespace {

// The envelope reader cuts its value out of the text rather than parsing it, so a text it
// accepts need not survive a round trip; it is held to reading through its own errors.
void Envelope(std::string_view text) {
  formats::TJSONParam param;
  try {
    param.FromJSON(text);
    param.AsString();
    param.Value();
  } catch (const Error&) {
    return;
  }
  param.ToJSON();
}

// What a list read from `text` holds, parameter by parameter: name and direction (the
// values are left out: an encoded value of a non-text type is encoded once more on every
// round, as the app's own reader does); nothing when it does not read.
std::optional<std::string> Shape(std::string_view text, bool binaryRequest,
                                 std::string* written = nullptr) {
  formats::TDWParams list;
  try {
    list.FromJSON(text, binaryRequest);
  } catch (const Error&) {
    return std::nullopt;
  }
  std::string shape;
  for (size_t i = 0; i < list.Count(); ++i) {
    const formats::TJSONParam* param = list.Items(static_cast<int>(i));
    shape += param->ParamName() + ":" + formats::GetDirectionName(param->ObjectDirection()) + ";";
  }
  if (written) {
    *written = list.ToJSON();
    if (*written == "null") written->clear();
  }
  return shape;
}

void List(std::string_view text, bool binaryRequest) {
  std::string first, second;
  if (!Shape(text, binaryRequest, &first)) return;
  std::optional<std::string> shape = Shape(first, false, &second);
  if (!shape) return;
  Require(Shape(second, false) == shape, "the written list reads to other parameters", second);
}

}  // namespace
}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::fuzz;
  const std::string_view text = Text(data, size);
  Envelope(text);
  List(text, false);
  List(text, true);
  return 0;
}
