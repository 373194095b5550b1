// The one exception hierarchy of the server. Every failure the system reports is a
// velmora::Error (or a subclass) whose what() is the exact text the caller sees.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A text that cannot be converted to the number, date or GUID that was asked for.
class ConversionError : public Error {
 public:
  using Error::Error;
};

// A stream that ends inside a fixed-width field, or holds data of the wrong shape.
class StreamError : public Error {
 public:
  using Error::Error;
};

}  // namespace velmora
