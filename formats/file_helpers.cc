/*
 * Answers questions about files from their names, going to the disk only for the existence test.
 * GetMIMEType searches two tables in turn, first by substring and then by final extension, and
 * ends in a general binary type. The other tests look for fixed fragments in the name or text. No
 * state is kept between calls.
 */
#include "formats/file_helpers.h"

#include <sys/stat.h>

#include <utility>

#include "platform/text/strings.h"

namespace velmora::formats {
namespace {

// Keys are upper case with their dot, to match the upper-cased name. Table order decides, not
// position in the name: "a.css.html" meets .HTML first and is text/html.
constexpr std::pair<const char*, const char*> kListed[] = {
    {".HTML", "text/html"},      {".PHP", "text/php"},
    {".PNG", "image/png"},       {".BMP", "image/bmp"},
    {".ICO", "image/ico"},       {".GIF", "image/gif"},
    {".JPG", "image/jpg"},       {".JS", "application/javascript"},
    {".PDF", "application/pdf"}, {".ZIP", "application/zip"},
    {".RAR", "application/rar"}, {".CSS", "text/css"}};

// Extensions the listed texts miss, matched on the final extension.
constexpr std::pair<const char*, const char*> kByExtension[] = {
    {"htm", "text/html"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"xml", "application/xml"},
    {"jpeg", "image/jpeg"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"wasm", "application/wasm"},
    {"gz", "application/gzip"},
    {"7z", "application/x-7z-compressed"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"apk", "application/vnd.android.package-archive"}};

// Any entry that stat can reach counts, directories included.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string GetMIMEType(std::string_view fileName) {
  std::string upper = text::UpperAscii(fileName);
  for (const auto& [ext, mime] : kListed) {
    if (upper.find(ext) != std::string::npos) return mime;
  }
  size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos) {
    // Only the part after the last dot is compared, so "a.tar.gz" looks up "gz".
    std::string ext = text::LowerAscii(fileName.substr(dot + 1));
    for (const auto& [known, mime] : kByExtension) {
      if (ext == known) return mime;
    }
  }
  return "application/octet-stream";
}

bool DWFileExists(std::string_view fileName, std::string_view base) {
  if (fileName.find('.') == std::string_view::npos) return false;
  std::string name(fileName);
  // The name is tried as given, then behind base. The two are joined without a separator, so base
  // must end with one.
  return Exists(name) || Exists(std::string(base) + name);
}

bool SystemProtectFiles(std::string_view fileName) {
  std::string lower = text::LowerAscii(fileName);
  // With slashes folded, one spelling of each folder suffices: "C:/Windows/x" becomes
  // "c:\windows\x" and matches.
  for (char& c : lower) {
    if (c == '/') c = '\\';
  }
  return lower.find("\\winnt\\") != std::string::npos ||
         lower.find("\\windows\\") != std::string::npos;
}

bool Scripttags(std::string_view text) {
  return text.find(".map") != std::string_view::npos ||
         text.find(".webdwpc") != std::string_view::npos;
}

}  // namespace velmora::formats
