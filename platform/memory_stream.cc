/*
 * Copies bytes in and out of one string at a shared position. Each method keeps pos_ at or below
 * the data's size, so the subtractions that compute the remaining bytes cannot wrap around.
 */
#include "platform/memory_stream.h"

#include <algorithm>

#include "platform/error.h"

namespace velmora {

void MemoryStream::SetPosition(int64_t pos) {
  pos_ = pos < 0 ? 0 : std::min(static_cast<size_t>(pos), data_.size());
}

void MemoryStream::Write(const void* bytes, size_t count) {
  if (count == 0) return;
  if (pos_ + count > data_.size()) data_.resize(pos_ + count);
  std::memcpy(data_.data() + pos_, bytes, count);
  pos_ += count;
}

size_t MemoryStream::Read(void* bytes, size_t count) {
  size_t n = std::min(count, data_.size() - pos_);
  if (n) std::memcpy(bytes, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

void MemoryStream::ReadExact(void* bytes, size_t count) {
  // On a short read the position has already moved to the end when this throws.
  if (Read(bytes, count) != count) throw StreamError("Stream read error");
}

std::string MemoryStream::ReadString(size_t count) {
  size_t n = std::min(count, data_.size() - pos_);
  std::string out = data_.substr(pos_, n);
  pos_ += n;
  return out;
}

}  // namespace velmora
