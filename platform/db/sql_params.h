// Named parameters in SQL text: ":name" (letters, digits, "_") becomes the client's "?"
// placeholder. Quoted texts, quoted names, comments (as the server reads them: "--" only
// before a blank) and the assignment ":=" are left alone; a name used twice is bound twice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::db {

struct ParsedSql {
  std::string sql;                 // with "?" in place of each parameter
  std::vector<std::string> names;  // in placeholder order
};

ParsedSql ParseNamedParams(std::string_view sql);

}  // namespace velmora::db
