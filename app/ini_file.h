// IniFile: the configuration file's INI text, read and written as plain text by section and
// key. Section and key names are compared without letter case; values are kept exactly as
// written, less the blanks around them. Writing a key changes only its own line (or adds
// one), so comments, other sections and other keys of the file stay as they were.
// Not thread-safe; one owner at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

class IniFile {
 public:
  // Reads the file at `path`; a missing or unreadable file reads as empty. A UTF-8
  // byte-order mark (as Notepad saves one) is skipped, and written back.
  explicit IniFile(std::string path);

  const std::string& Path() const { return path_; }

  // The value of section/key, or `fallback` when the section or key is missing. The first
  // of several lines with the same key is the one read and written.
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& fallback) const;
  // Sets section/key in memory, adding the section at the end and the key at the end of
  // its section when missing.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Writes the text to the file, creating it when missing. Raises velmora::Error
  // "Unable to write to <path>" when it cannot.
  void UpdateFile() const;

 private:
  // The line of section/key, or npos; `sectionEnd` receives the index after the
  // section's last line that holds anything (npos when the section is missing).
  size_t Find(std::string_view section, std::string_view key, size_t* sectionEnd) const;

  std::string path_;
  bool byteOrderMark_ = false;
  std::vector<std::string> lines_;
};

}  // namespace velmora::app
