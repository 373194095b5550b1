// Upload documents as the sales app writes them: a table in the JSON storage format (with or
// without the outer "FDBS" member; rows as Inserted with "Current" values or as Unchanged
// with "Original" ones), carried as base64 in the parameters DSPedidos and DSPedidosItens.
#pragma once

#include <string>
#include <vector>

namespace velmora::testing {

struct UploadColumn {
  std::string name;
  std::string dataType;  // "Int32", "Double", "WideString", "AnsiString", ...
  int size = 0;          // of text columns
};

// The columns of the item upload (DSPedidosItens) as the app writes them, in its order.
const std::vector<UploadColumn>& ItemUploadColumns();

// One row: a JSON value text per column ("1542", "15.9", "\"N\"", "null"); an empty text
// leaves the column's member out.
using UploadRow = std::vector<std::string>;

struct UploadShape {
  bool wrapper = true;   // the outer {"FDBS": {"Version": 15, ...}}
  bool inserted = true;  // RowState "Inserted" with "Current"; else "Unchanged" with "Original"
  std::vector<size_t> deleted = {};  // rows written as the app deletes them: "Deleted", "Original"
};

std::string UploadDocument(const std::vector<UploadColumn>& columns,
                           const std::vector<UploadRow>& rows, UploadShape shape = {});
// The document as the parameter carries it: base64 of its bytes.
std::string UploadParameter(const std::vector<UploadColumn>& columns,
                            const std::vector<UploadRow>& rows, UploadShape shape = {});

// A JSON string value ("\"abc\"", quotes and backslashes escaped).
std::string Json(const std::string& text);

}  // namespace velmora::testing
