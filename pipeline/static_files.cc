/*
 * Turns a request path into a file on disk in two steps: FindFileInside resolves the name and
 * checks that it lies under the root, and ReadWholeFile loads the path it returns. A failed lookup
 * gives nullopt, while a failed open throws.
 */
#include "pipeline/static_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/error.h"

namespace velmora::pipeline {

namespace fs = std::filesystem;

std::optional<ServedFile> FindFileInside(const std::string& root, std::string_view relative) {
  if (relative.find('.') == std::string_view::npos) return std::nullopt;
  std::string rel(relative);
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  if (rel.empty() || rel.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) return std::nullopt;
  // A leading slash left in rel would make this join discard base, since an absolute right side
  // replaces the left.
  fs::path full = fs::weakly_canonical(base / rel, ec);
  if (ec) return std::nullopt;
  // Inside the root: the canonical path starts with the root's, component by component.
  auto [rootEnd, unused] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
  // With root /srv/www, the path /srv/www2/a.txt differs at www2 and is refused, though a plain
  // string prefix would match.
  if (rootEnd != base.end() || full == base) return std::nullopt;
  if (!fs::is_regular_file(full, ec)) return std::nullopt;
  return ServedFile{full.string(), rel};
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Cannot open file " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace velmora::pipeline
