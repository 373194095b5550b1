// FileBody: a file reply's body, read from disk a piece at a time, so that a download
// costs one piece of memory however large the file. Used on one connection's strand at a
// time. Internal to platform/http.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora::http {

// A file reply's body, read from disk a piece at a time as the client takes the last one.
class FileBody {
 public:
  static constexpr size_t kPiece = 64 * 1024;

  // Nothing when the file cannot be opened or is not a regular file.
  static std::unique_ptr<FileBody> Open(const std::string& path);
  explicit FileBody(int fd) : fd_(fd) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  uint64_t Size() const { return size_; }
  bool Done() const { return sent_ == size_; }
  // The next piece into `piece`; false when the file ends before its opened size (it
  // shrank meanwhile), which leaves the reply short of its Content-Length.
  bool Next(std::string& piece);

 private:
  const int fd_;
  uint64_t size_ = 0;
  uint64_t sent_ = 0;
};

}  // namespace velmora::http
