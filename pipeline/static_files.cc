#include "pipeline/static_files.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/text/strings.h"

namespace velmora::pipeline {
namespace {

namespace fs = std::filesystem;

// Longer names are absent: the system could not open them, and resolving one costs a
// look at the disk per component.
constexpr size_t kMaxNameBytes = 4096;

constexpr std::string_view kPrivateExtensions[] = {"ini", "log", "pem", "key", "crt", "p12", "pfx"};

// The components of a request path, "." dropped and ".." taken back; nothing when it
// climbs above its start, names nothing or has too many components.
std::optional<std::vector<std::string_view>> LexicalComponents(std::string_view rel) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view part = rel.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
    if (parts.size() > kMaxFileComponents) return std::nullopt;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

bool HasPrivateExtension(std::string_view name) {
  size_t dot = name.find('.');
  while (dot != std::string_view::npos) {
    size_t next = name.find('.', dot + 1);
    std::string_view ext = name.substr(
        dot + 1, next == std::string_view::npos ? std::string_view::npos : next - dot - 1);
    for (std::string_view bad : kPrivateExtensions) {
      if (text::EqualsIgnoreCase(ext, bad)) return true;
    }
    dot = next;
  }
  return false;
}

// The program's name, or that name followed by an extension ("ServidorVelmora.ini").
bool NamedLikeProgram(std::string_view name, std::string_view program) {
  if (program.empty()) return false;
  if (text::EqualsIgnoreCase(name, program)) return true;
  return name.size() > program.size() && name[program.size()] == '.' &&
         text::EqualsIgnoreCase(name.substr(0, program.size()), program);
}

// Whether a path's components (the last being the file's name) break a rule.
template <class Components>
bool Refused(const Components& parts, const std::vector<std::string>& programNames) {
  std::string_view last;
  for (const auto& part : parts) {
    std::string_view p(part);
    if (!p.empty() && p.front() == '.') return true;
    last = p;
  }
  if (HasPrivateExtension(last)) return true;
  return std::any_of(programNames.begin(), programNames.end(), [last](const std::string& program) {
    return NamedLikeProgram(last, program);
  });
}

}  // namespace

std::optional<ServedFile> FindFileInside(const std::string& root, std::string_view relative,
                                         const std::string& programPath) {
  std::optional<ServedFile> file = LookUpFile(root, relative, programPath);
  if (file && file->refused) return std::nullopt;
  return file;
}

std::optional<ServedFile> LookUpFile(const std::string& root, std::string_view relative,
                                     const std::string& programPath) {
  if (relative.size() > kMaxNameBytes || relative.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string rel(relative);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  std::optional<std::vector<std::string_view>> named = LexicalComponents(rel);
  // Most requests name events, which hold no ".": they never cost a look at the disk.
  if (!named || std::none_of(named->begin(), named->end(), [](std::string_view part) {
        return part.find('.') != std::string_view::npos;
      })) {
    return std::nullopt;
  }

  // The program's own name and, for "ServidorVelmora.exe", the name without the extension.
  std::vector<std::string> programNames;
  const fs::path program(programPath);
  if (!programPath.empty()) {
    programNames.push_back(program.filename().string());
    if (program.has_extension()) programNames.push_back(program.stem().string());
  }
  bool refused = Refused(*named, programNames);

  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path wanted = base;
  for (std::string_view part : *named) wanted /= fs::path(part);
  const fs::path full = fs::canonical(wanted, ec);  // symbolic links resolved
  if (ec) return std::nullopt;
  // Strictly inside the root: the resolved path continues the root's, component by component.
  auto [rootEnd, fileAt] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
  if (rootEnd != base.end() || fileAt == full.end()) return std::nullopt;
  const fs::path resolved = full.lexically_relative(base);
  if (resolved.string().find('.') == std::string::npos) return std::nullopt;
  if (!fs::is_regular_file(full, ec)) return std::nullopt;
  std::vector<std::string> resolvedParts;
  for (const fs::path& part : resolved) resolvedParts.push_back(part.string());
  refused = refused || Refused(resolvedParts, programNames);
  // The same file as the program, by its identity on disk: a hard link has a name and a
  // path of its own.
  if (!programPath.empty()) refused = refused || fs::equivalent(full, program, ec);
  rel.erase(0, rel.find_first_not_of('/'));
  return ServedFile{full.string(), rel, refused};
}

}  // namespace velmora::pipeline
