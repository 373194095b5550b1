// TCripto: the cipher options that travel with parameter lists and parameters.
#pragma once

#include <string>

namespace velmora::formats {

// Cipher options of parameters. This server never turns the cipher on, so no parameter
// is ever encrypted; the options only travel with lists and parameters.
struct TCripto {
  bool Use = false;
  std::string Key;
};

}  // namespace velmora::formats
