/*
 * Holds an INI file as a list of raw lines and edits single lines in place. The constructor loads
 * them, and ReadString and WriteString both locate a key through Find, so they agree on which line
 * counts. Changes stay in memory until UpdateFile rewrites the whole file, with "\n" line ends
 * whatever it had before.
 */
#include "app/ini_file.h"

#include <fstream>
#include <string>

#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::app {
namespace {

using text::EqualsIgnoreCase;
using text::TrimView;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The name of a "[section]" line, or false when the line is none.
bool SectionName(std::string_view line, std::string_view& name) {
  line = TrimView(line);
  if (line.size() < 2 || line.front() != '[') return false;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = TrimView(line.substr(1, close - 1));
  return true;
}

bool IsComment(std::string_view line) {
  line = TrimView(line);
  return line.empty() || line.front() == ';' || line.front() == '#';
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the first line can carry the mark; left in place, it would hide a "[" there and the
    // section would not be recognised.
    if (lines_.empty() && line.starts_with(kByteOrderMark)) {
      byteOrderMark_ = true;
      line.erase(0, kByteOrderMark.size());
    }
    lines_.push_back(std::move(line));
  }
}

size_t IniFile::Find(std::string_view section, std::string_view key, size_t* sectionEnd) const {
  *sectionEnd = std::string::npos;
  bool inSection = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view line = lines_[i];
    std::string_view name;
    if (SectionName(line, name)) {
      // Only the first section of a given name is searched; a later one with the same name is not
      // reached.
      if (inSection) return std::string::npos;  // the section ended without the key
      inSection = EqualsIgnoreCase(name, section);
      if (inSection) *sectionEnd = i + 1;
      continue;
    }
    // Blank and comment lines leave the end where it was. For "[Banco]", "Porta=1", "", "[Outro]"
    // it stops at 2, so a new key goes in above the blank line.
    if (!inSection || IsComment(line)) continue;
    *sectionEnd = i + 1;
    size_t eq = line.find('=');
    if (eq != std::string_view::npos && EqualsIgnoreCase(TrimView(line.substr(0, eq)), key))
      return i;
  }
  return std::string::npos;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                const std::string& fallback) const {
  size_t sectionEnd;
  size_t at = Find(section, key, &sectionEnd);
  if (at == std::string::npos) return fallback;
  std::string_view line = lines_[at];
  // Find returns only lines that contain "=", and the split is at the first one, so "Endereco=a=b"
  // gives "a=b".
  return std::string(TrimView(line.substr(line.find('=') + 1)));
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string entry = std::string(key) + "=" + std::string(value);
  size_t sectionEnd;
  size_t at = Find(section, key, &sectionEnd);
  if (at != std::string::npos) {
    lines_[at] = std::move(entry);
  } else if (sectionEnd != std::string::npos) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(sectionEnd), std::move(entry));
  } else {
    // A blank line sets the new section apart, unless the text is empty or already ends in one.
    if (!lines_.empty() && !TrimView(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(std::move(entry));
  }
}

void IniFile::UpdateFile() const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  if (byteOrderMark_) out << kByteOrderMark;
  for (const std::string& line : lines_) out << line << '\n';
  // Buffered text may fail to reach the file only here, so the stream is tested after the flush.
  out.flush();
  if (!out) throw Error("Unable to write to " + path_);
}

}  // namespace velmora::app
