// libFuzzer target over the compression frame reader. A frame it reads must hold the
// payload that the frame writer's frame of that payload gives back; and the input itself,
// taken as a payload, must come back whole through the writer and the reader.
#include <string>

#include "formats/compression.h"
#include "fuzz/fuzz_target.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  using namespace velmora::fuzz;
  const std::string_view input = Text(data, size);
  Require(formats::DecompressFrame(formats::CompressFrame(input)) == input,
          "a payload does not come back through its frame");
  std::string payload;
  try {
    payload = formats::DecompressFrame(input);
  } catch (const Error&) {
    return 0;
  }
  Require(formats::DecompressFrame(formats::CompressFrame(payload)) == payload,
          "a read payload does not come back through its frame");
  return 0;
}
