// A growable block of bytes with a read/write position, the stream that parameters,
// values and replies are written to and read from. Not thread-safe; owned by one request.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace velmora {

class MemoryStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  int64_t Size() const { return static_cast<int64_t>(data_.size()); }
  int64_t Position() const { return static_cast<int64_t>(pos_); }
  // Positions past the end are clamped to the end.
  void SetPosition(int64_t pos);

  // Writes at the position, overwriting and then growing; advances the position.
  void Write(const void* bytes, size_t count);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  template <typename T>
  void WritePod(const T& value) {
    Write(&value, sizeof(T));
  }

  // Reads up to `count` bytes; returns the number read.
  size_t Read(void* bytes, size_t count);
  // Reads exactly `count` bytes or raises StreamError("Stream read error").
  void ReadExact(void* bytes, size_t count);
  template <typename T>
  T ReadPod() {
    T value;
    ReadExact(&value, sizeof(T));
    return value;
  }
  // Reads up to `count` bytes as a string (a cut-short text reads as far as it goes).
  std::string ReadString(size_t count);

  void Clear() {
    data_.clear();
    pos_ = 0;
  }
  const std::string& Bytes() const { return data_; }
  std::string TakeBytes() {
    pos_ = 0;
    return std::move(data_);
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace velmora
