#include "platform/db/sql_params.h"

namespace velmora::db {
namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The server takes "--" for a comment only before a blank or control character (or at the
// end); "5--:x" is five minus minus x.
bool DashComment(std::string_view sql, size_t i) {
  if (sql.compare(i, 2, "--") != 0) return false;
  if (i + 2 >= sql.size()) return true;
  auto next = static_cast<unsigned char>(sql[i + 2]);
  return next <= ' ' || next == 0x7F;
}

}  // namespace

ParsedSql ParseNamedParams(std::string_view sql) {
  ParsedSql out;
  out.sql.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      // A quoted text or name, with doubled quotes and backslash escapes inside.
      size_t start = i++;
      while (i < sql.size()) {
        if (sql[i] == '\\' && c != '`' && i + 1 < sql.size()) {
          i += 2;
        } else if (sql[i] == c) {
          if (i + 1 < sql.size() && sql[i + 1] == c) {
            i += 2;
          } else {
            ++i;
            break;
          }
        } else {
          ++i;
        }
      }
      out.sql.append(sql, start, i - start);
    } else if (DashComment(sql, i) || c == '#') {
      size_t end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
      out.sql.append(sql, i, end - i);
      i = end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
      out.sql.append(sql, i, end - i);
      i = end;
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      out.sql += "::";  // a cast, never a parameter
      i += 2;
    } else if (c == ':' && i + 1 < sql.size() && IsNameChar(sql[i + 1])) {
      size_t start = ++i;
      while (i < sql.size() && IsNameChar(sql[i])) ++i;
      out.names.emplace_back(sql.substr(start, i - start));
      out.sql += '?';
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == '=') {
      out.sql += ":=";
      i += 2;
    } else {
      out.sql += c;
      ++i;
    }
  }
  return out;
}

}  // namespace velmora::db
