// A scratch folder for one test, removed with it, and small file helpers.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::app::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp writes the unique name over the six X's, so the pattern must be a writable array.
    char pattern[] = "/tmp/velmora-app-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchFolder() {
    // With ec, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, just like an empty one.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace velmora::app::testing
