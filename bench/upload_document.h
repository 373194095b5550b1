// Upload documents for the benchmarks that load one: the frame of a JSON storage document
// around given columns and rows, and the item upload as the sales app writes it.
#pragma once

#include <iterator>
#include <string>

namespace velmora::bench {

// Both arguments are pasted in unescaped as the elements of ColumnList and RowList, so each must
// be valid JSON objects separated by commas. An empty string leaves an empty array and the
// document still parses.
inline std::string UploadDocument(const std::string& columns, const std::string& rows) {
  return "{\"FDBS\": {\"Version\": 15, \"Manager\": {\"UpdatesRegistry\": true, \"TableList\": "
         "[{\"class\": \"Table\", \"Name\": \"memPedidoItens\", \"SourceName\": "
         "\"memPedidoItens\", \"TabID\": 0, \"EnforceConstraints\": false, \"MinimumCapacity\": "
         "50, \"ColumnList\": [" +
         columns + "], \"ConstraintList\": [], \"ViewList\": [], \"RowList\": [" + rows +
         "]}], \"RelationList\": [], \"UpdatesJournal\": {\"Changes\": []}}}}";
}

// Full column descriptions, inserted rows of nine values.
inline std::string ItemUploadDocument(int rows) {
  // Each pair is a column's name and data type. The names must match the keys of Current in the
  // rows below, which are spelled out there separately.
  const char* columns[][2] = {{"CLI_COD", "Int32"},
                              {"PED_COD_CENTRAL", "Int32"},
                              {"PRO_COD", "Int32"},
                              {"VDD_COD", "Int32"},
                              {"ITM_QUANTIDADE", "Double"},
                              {"ITM_PRECO_UNITARIO", "Double"},
                              {"ITM_TOTAL_LIQUIDO", "Double"},
                              {"ITM_COD", "Int32"},
                              {"PROMOCAO", "WideString"}};
  std::string columnList, rowList;
  // The separator goes before every element but the first, so the array has no trailing comma.
  // SourceID counts from 1: CLI_COD gets 1 and PROMOCAO gets 9.
  for (size_t i = 0; i < std::size(columns); ++i) {
    if (i) columnList += ", ";
    columnList += std::string("{\"class\": \"Column\", \"Name\": \"") + columns[i][0] +
                  "\", \"SourceName\": \"" + columns[i][0] +
                  "\", \"SourceID\": " + std::to_string(i + 1) + ", \"DataType\": \"" +
                  columns[i][1] +
                  "\", \"Precision\": 0, \"Scale\": 0, \"Size\": 10, \"Searchable\": true, "
                  "\"AllowNull\": true, \"Base\": true, \"OInUpdate\": true, \"OInWhere\": true, "
                  "\"OriginColName\": \"" +
                  columns[i][0] + "\", \"SourcePrecision\": 0, \"SourceSize\": 10}";
  }
  // With zero or negative rows the loop does not run and RowList stays empty.
  for (int r = 0; r < rows; ++r) {
    if (r) rowList += ", ";
    // RowID and ITM_COD both take r, so they are distinct in every row, while PRO_COD cycles
    // through 100 to 104: row 7 gets 102. The total of 31.8 is the quantity 2 times the price
    // 15.9.
    rowList += "{\"RowID\": " + std::to_string(r) +
               ", \"RowState\": \"Inserted\", \"Current\": {\"CLI_COD\": 1542, "
               "\"PED_COD_CENTRAL\": 77, \"PRO_COD\": " +
               std::to_string(100 + r % 5) +
               ", \"VDD_COD\": 1, \"ITM_QUANTIDADE\": 2, \"ITM_PRECO_UNITARIO\": 15.9, "
               "\"ITM_TOTAL_LIQUIDO\": 31.8, \"ITM_COD\": " +
               std::to_string(r) + ", \"PROMOCAO\": \"N\"}}";
  }
  return UploadDocument(columnList, rowList);
}

}  // namespace velmora::bench
