// libFuzzer target over the parameter envelopes and the JSON parameter lists (both the
// envelope list and the binary variant of query parameters). A list that reads is
// written again and read again: after one such round (the reader retags and normalises
// values) writing and reading must agree. The written text may
// not read at all: the writer leaves encoded values of non-text types unquoted, as the
// app expects them, and such a text is outside the reader's grammar.
#include <optional>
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

// The text `list` writes after reading `text`; nothing when it does not read.
std::optional<std::string> Rewritten(std::string_view text, bool binaryRequest) {
  formats::TDWParams list;
  try {
    list.FromJSON(text, binaryRequest);
  } catch (const Error&) {
    return std::nullopt;
  }
  std::string written = list.ToJSON();
  return written == "null" ? std::string() : written;
}

void List(std::string_view text, bool binaryRequest) {
  std::optional<std::string> first = Rewritten(text, binaryRequest);
  if (!first) return;
  std::optional<std::string> second = Rewritten(*first, false);
  if (!second) return;
  std::optional<std::string> third = Rewritten(*second, false);
  Require(third == second, "the written list reads to another", *second);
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
