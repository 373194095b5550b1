// libFuzzer target over the binary parameter stream. A list that reads is written again
// and read again until writing and reading agree; every round that does not agree must make
// the stream shorter, so that they come to agree. Every parameter's value must be reachable
// through the accessors the events use.
#include <string>

#include "formats/dw_params.h"
#include "fuzz/fuzz_target.h"
#include "platform/error.h"

namespace velmora::fuzz {
namespace {

void Touch(const formats::TDWParams& list) {
  for (size_t i = 0; i < list.Count(); ++i) {
    formats::TJSONParam* param = list.Items(static_cast<int>(i));
    Require(list.GetRecName(param->ParamName()) != nullptr || param->ParamName().empty(),
            "a parameter is not found by its name");
    try {
      param->AsString();
      param->Value();
    } catch (const Error&) {
    }
  }
}

std::string Rewritten(formats::TDWParams& list) {
  MemoryStream written;
  list.SaveToStream(written);
  return written.Bytes();
}

// The stream of what `bytes` reads to in `list`.
std::string Rewritten(const std::string& bytes, formats::TDWParams& list) {
  MemoryStream stream{bytes};
  try {
    list.LoadFromStream(stream);
  } catch (const Error&) {
    Require(false, "the written parameter stream does not read");
  }
  return Rewritten(list);
}

}  // namespace
}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  using namespace velmora::fuzz;
  formats::TDWParams list;
  MemoryStream input{std::string(Text(data, size))};
  try {
    list.LoadFromStream(input);
  } catch (const Error&) {
    return 0;
  }
  Touch(list);
  // The reader rounds floats to four decimals and retags what it sets, so the first
  // written stream may read to another; from there on writing and reading must agree.
  // A value the writer cannot convert to its type's field (a text left under a float type
  // by a later record of the same name) is refused through the system's own error.
  std::string first;
  try {
    first = Rewritten(list);
  } catch (const Error&) {
    return 0;
  }
  // Reading a text strips a quote at either end and then the blanks and control characters
  // before and after it, and a text value loses one more leading quote; what that uncovers
  // (a blank behind the quote, a quote behind the blanks) goes in the next round.
  formats::TDWParams again;
  std::string written = Rewritten(first, again);
  for (;;) {
    formats::TDWParams next;
    std::string rewritten = Rewritten(written, next);
    if (rewritten == written) break;
    Require(rewritten.size() < written.size(), "the written parameter stream reads to another");
    written = std::move(rewritten);
  }
  return 0;
}
