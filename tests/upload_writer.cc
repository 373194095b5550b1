/*
 * Writes the dataset document an upload carries, as JSON text, and encodes it in Base64 for use as
 * a form field. The document is put together from strings in three parts: the column list, the row
 * list and the manager object around both. Names are quoted through Json, but row values are
 * inserted untouched, so callers pass them as finished JSON texts.
 */
#include "tests/upload_writer.h"

#include <algorithm>

#include "formats/base64.h"

namespace velmora::testing {

// The list is built on the first call and lives until the program ends, so references to it stay
// valid, and constants in other files may bind to it while they are being initialized.
const std::vector<UploadColumn>& ItemUploadColumns() {
  static const std::vector<UploadColumn> columns = {{"CLI_COD", "Int32"},
                                                    {"PED_COD_CENTRAL", "AnsiString", 40},
                                                    {"PRO_COD", "Int32"},
                                                    {"VDD_COD", "Int32"},
                                                    {"ITM_QUANTIDADE", "Double"},
                                                    {"ITM_PRECO_UNITARIO", "Double"},
                                                    {"ITM_TOTAL_LIQUIDO", "Double"},
                                                    {"ITM_COD", "Int32"},
                                                    {"PROMOCAO", "AnsiString", 5}};
  return columns;
}

// Puts a backslash before quotes and backslashes, so a"b becomes "a\"b"; other characters pass as
// they are.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string UploadDocument(const std::vector<UploadColumn>& columns,
                           const std::vector<UploadRow>& rows, UploadShape shape) {
  std::string columnList;
  for (size_t i = 0; i < columns.size(); ++i) {
    const UploadColumn& c = columns[i];
    if (i) columnList += ", ";
    // SourceID counts from 1, while RowID further down counts from 0.
    columnList += "{\"class\": \"Column\", \"Name\": " + Json(c.name) +
                  ", \"SourceName\": " + Json(c.name) + ", \"SourceID\": " + std::to_string(i + 1) +
                  ", \"DataType\": " + Json(c.dataType) +
                  ", \"Precision\": 0, \"Scale\": 0, \"Size\": " + std::to_string(c.size) +
                  ", \"Searchable\": true, \"AllowNull\": true, \"Base\": true, "
                  "\"OInUpdate\": true, \"OInWhere\": true, \"OriginColName\": " +
                  Json(c.name) + "}";
  }
  std::string rowList;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) rowList += ", ";
    std::string values;
    // A row may be shorter than the column list; the columns it does not reach are left out of its
    // values.
    for (size_t i = 0; i < columns.size() && i < rows[r].size(); ++i) {
      // An empty text means the member is absent from the row. To send an empty string, the value
      // must be the two quotes.
      if (rows[r][i].empty()) continue;
      // Tests what has been written rather than the index, since the first columns may have been
      // skipped.
      if (!values.empty()) values += ", ";
      values += Json(columns[i].name) + ": " + rows[r][i];
    }
    // Rows are marked as deleted by their index in `rows`, and that mark wins over `inserted`.
    const bool deleted =
        std::find(shape.deleted.begin(), shape.deleted.end(), r) != shape.deleted.end();
    // Each choice ends with an opened object, named Current for inserted rows and Original
    // otherwise. The "}}" below closes it and the row.
    const char* state = deleted          ? "\"Deleted\", \"Original\": {"
                        : shape.inserted ? "\"Inserted\", \"Current\": {"
                                         : "\"Unchanged\", \"Original\": {";
    rowList += "{\"RowID\": " + std::to_string(r) + ", \"RowState\": " + state + values + "}}";
  }
  std::string manager =
      "\"Manager\": {\"UpdatesRegistry\": true, \"TableList\": [{\"class\": \"Table\", "
      "\"Name\": \"mem\", \"SourceName\": \"mem\", \"TabID\": 0, \"EnforceConstraints\": "
      "false, \"MinimumCapacity\": 50, \"ColumnList\": [" +
      columnList + "], \"ConstraintList\": [], \"ViewList\": [], \"RowList\": [" + rowList +
      "]}], \"RelationList\": [], \"UpdatesJournal\": {\"Changes\": []}}";
  // The same manager object stands either inside an FDBS object with a version or directly at the
  // top level.
  return shape.wrapper ? "{\"FDBS\": {\"Version\": 15, " + manager + "}}" : "{" + manager + "}";
}

std::string UploadParameter(const std::vector<UploadColumn>& columns,
                            const std::vector<UploadRow>& rows, UploadShape shape) {
  return formats::Base64Encode(UploadDocument(columns, rows, shape));
}

}  // namespace velmora::testing
