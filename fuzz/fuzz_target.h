// What every fuzz target shares: the input as text, and the finding raised when a check
// beyond "no crash" fails. A reader that cannot read an input must raise velmora::Error;
// a crash, a sanitizer report, a hang, a leak, any other exception or a failed Require is
// a finding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velmora::fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Aborts, so that libFuzzer keeps the input, when a property of a read input fails;
// `detail` (what was written, say) is printed with the finding.
inline void Require(bool holds, const char* what, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "fuzz finding: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace velmora::fuzz
