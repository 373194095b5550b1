// libFuzzer target over the parameter envelopes and the JSON parameter lists (both the
// envelope list and the binary variant of query parameters): every parameter read is found
// by its name, its value is taken, the list is written and what it wrote is read again,
// all through the system's own errors. There is no round trip to hold them to: the writer
// leaves encoded values of non-text types unquoted and the reader encodes them once more,
// as the app expects, so a written list need not read back to itself.
#include <string>

#include "formats/dw_params.h"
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

// A list is read, its values taken, and written; what it writes is read again.
void List(std::string_view text, bool binaryRequest) {
  formats::TDWParams list;
  try {
    list.FromJSON(text, binaryRequest);
    for (size_t i = 0; i < list.Count(); ++i) {
      const formats::TJSONParam* param = list.Items(static_cast<int>(i));
      Require(list.GetRecName(param->ParamName()) != nullptr || param->ParamName().empty(),
              "a parameter of a list is not found by its name", param->ParamName());
      param->AsString();
    }
  } catch (const Error&) {
    return;
  }
  const std::string written = list.ToJSON();
  formats::TDWParams again;
  try {
    again.FromJSON(written == "null" ? std::string() : written);
  } catch (const Error&) {
  }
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
