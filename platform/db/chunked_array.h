// ChunkedArray: an append-only array that grows in chunks and never moves what it holds, the
// storage of dataset rows. Growing copies nothing (no moment with the old and the new block
// both alive), and the memory held stays within one chunk of what is used: chunks double from
// 16 elements to 256 and stay there, so a small table costs little and a large one few
// allocations. Elements are reached by index in constant time. Not thread-safe.
#pragma once

#include <bit>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace velmora::db {

template <typename T>
class ChunkedArray {
 public:
  ChunkedArray() = default;
  ~ChunkedArray() { clear(); }
  ChunkedArray(const ChunkedArray& other) { Append(other); }
  ChunkedArray& operator=(const ChunkedArray& other) {
    if (this != &other) {
      clear();
      Append(other);
    }
    return *this;
  }
  ChunkedArray(ChunkedArray&& other) noexcept { Take(other); }
  ChunkedArray& operator=(ChunkedArray&& other) noexcept {
    if (this != &other) {
      clear();
      Take(other);
    }
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void push_back(const T& value) { Emplace(value); }
  void push_back(T&& value) { Emplace(std::move(value)); }

  // Drops the elements from `count` on, and the chunks left empty.
  // REQUIRES: count <= size().
  void Truncate(size_t count) {
    while (size_ > count) std::destroy_at(&(*this)[--size_]);
    std::allocator<T> allocator;
    while (!chunks_.empty() && capacity_ - ChunkSize(chunks_.size() - 1) >= size_) {
      capacity_ -= ChunkSize(chunks_.size() - 1);
      allocator.deallocate(chunks_.back(), ChunkSize(chunks_.size() - 1));
      chunks_.pop_back();
    }
    end_ = size_ ? &(*this)[size_ - 1] + 1 : nullptr;
  }

  // Drops every element and chunk.
  void clear() { Truncate(0); }

  T& operator[](size_t i) {
    auto [chunk, offset] = Locate(i);
    return chunks_[chunk][offset];
  }
  const T& operator[](size_t i) const {
    auto [chunk, offset] = Locate(i);
    return chunks_[chunk][offset];
  }

 private:
  static constexpr size_t kFirst = 16;
  static constexpr size_t kLast = 256;
  // Elements in the doubling chunks 16, 32, 64, 128, before the first chunk of kLast.
  static constexpr size_t kDoubling = kLast - kFirst;
  static constexpr size_t kDoublingChunks = std::bit_width(kLast / kFirst) - 1;

  static size_t ChunkSize(size_t chunk) {
    return chunk < kDoublingChunks ? kFirst << chunk : kLast;
  }

  static std::pair<size_t, size_t> Locate(size_t i) {
    if (i < kDoubling) {
      size_t chunk = std::bit_width(i / kFirst + 1) - 1;
      return {chunk, i - kFirst * ((size_t{1} << chunk) - 1)};
    }
    return {kDoublingChunks + (i - kDoubling) / kLast, (i - kDoubling) % kLast};
  }

  template <typename U>
  void Emplace(U&& value) {
    if (size_ == capacity_) Grow();
    std::construct_at(end_, std::forward<U>(value));
    ++end_;
    ++size_;
  }

  void Append(const ChunkedArray& other) {
    for (size_t i = 0; i < other.size_; ++i) push_back(other[i]);
  }

  // REQUIRES: this array holds no chunk.
  void Take(ChunkedArray& other) {
    chunks_ = std::move(other.chunks_);
    other.chunks_.clear();
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    end_ = std::exchange(other.end_, nullptr);
  }

  void Grow() {
    chunks_.reserve(chunks_.size() + 1);  // so that the push below cannot lose the chunk
    size_t n = ChunkSize(chunks_.size());
    chunks_.push_back(std::allocator<T>().allocate(n));
    capacity_ += n;
    end_ = chunks_.back();
  }

  // Owned. Elements [0, size_) are constructed; the last chunk holds the last of them.
  std::vector<T*> chunks_;
  size_t size_ = 0;
  size_t capacity_ = 0;  // elements the chunks hold
  T* end_ = nullptr;     // where the next element goes while size_ < capacity_
};

}  // namespace velmora::db
