// FileBody's opening and reading of the file, a piece at a time, with pread.
#include "platform/http/file_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora::http {

std::unique_ptr<FileBody> FileBody::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto file = std::make_unique<FileBody>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  file->size_ = static_cast<uint64_t>(st.st_size);
  return file;
}

FileBody::~FileBody() { ::close(fd_); }

bool FileBody::Next(std::string& piece) {
  size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, size_ - sent_));
  piece.resize(want);
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd_, piece.data() + got, want - got, static_cast<off_t>(sent_ + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  sent_ += want;
  return true;
}

}  // namespace velmora::http
