// Writes the seed corpus of the pooler's fuzz target into a folder, one file per input:
// update batches of every line and value kind, a massive cache, massive SQL caches with
// parameters in both forms and OpenDatasets request lines, all as the client writes them.
// Usage: massive_seeds FOLDER
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/massive_writer.h"

namespace velmora::testing {
namespace {

using enum formats::TObjectValue;
using enum formats::TMassiveSQLMode;

// Detail batch of the master that Order() builds: masterCompTag "dsPedido" repeats Order's
// myCompTag, and linkFields pairs NumPed with NumPed. Change a tag in one function and the two
// batches no longer match in the "cache" seed.
MassiveBatchDef Items() {
  MassiveBatchDef b;
  b.tableName = "pedidoitens";
  b.reflectChanges = true;
  b.sequenceName = "gen_itens";
  b.sequenceField = "Codigo";
  b.myCompTag = "dsItens";
  b.masterCompTag = "dsPedido";
  b.linkFields = {{"NumPed", "NumPed"}};
  // The field order is also the cell order of the insert and delete lines below, which give eight
  // cells for these eight fields; a field added here needs a cell in both.
  b.fields = {Field("NumPed", ovInteger, "KR"),     Field("Item", ovInteger, "KR"),
              Field("Descricao", ovString, "", 60), Field("Preco", ovFloat, "", 0, 12),
              Field("Entrega", ovDateTime),         Field("Foto", ovBlob),
              Field("Codigo", ovAutoInc, "OA"),     Field("DWFIELDBOOKMARK", ovInteger)};
  // An update names the columns it changes and gives cells for those alone: Item gets 2, and
  // Descricao gets the quoted word "null", which is a text, unlike the NullCell of the insert. Its
  // primaries are an integer 10 and an integer without a value; the second update passes none.
  b.lines = {
      InsertLine({Cell("10"), Cell("1"), Cell("Batom"), Cell("12D5"), Cell("3868871400000"),
                  Cell("img"), NullCell(), Cell("1")}),
      UpdateLine({"Item", "Descricao"}, {Cell("2"), RawCell("\"null\"")},
                 std::vector<MassivePrimary>{{ovInteger, "10"}, {ovInteger, {}}}),
      UpdateLine({"Preco"}, {Cell("13D9")}),
      DeleteLine({Cell("10"), Cell("3"), NullCell(), NullCell(), NullCell(), NullCell(), NullCell(),
                  Cell("3")}),
      ExecLine("update pedido set obs = :obs where numped = :numped",
               "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"false\", "
               "\"ValueType\":\"ovInteger\", \"NUMPED\":10}"),
  };
  return b;
}

MassiveBatchDef Order() {
  MassiveBatchDef b;
  b.tableName = "pedido";
  b.reflectChanges = true;
  b.myCompTag = "dsPedido";
  b.fields = {Field("NumPed", ovAutoInc, "KA"), Field("Cliente", ovWideString),
              Field("Data", ovDate), Field("DWFIELDBOOKMARK", ovInteger)};
  b.lines = {InsertLine({Cell("-1"), Cell("Ana"), Cell("44778"), Cell("1")})};
  return b;
}

std::vector<std::pair<std::string, std::string>> Seeds() {
  std::string items = MassiveBuffer(Items());
  std::string order = MassiveBuffer(Order());
  db::QueryParam cod("codcli", db::FieldType::ftInteger);
  cod.Value = 1542;
  const std::string jsonParams =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"true\", "
      "\"ValueType\":\"ovString\", \"NOME\":\"QW5h\"}";
  // Each name becomes a file name in main, so it must be unique. The six-member batch is cut just
  // before the "reflectionchanges" member and closed with a brace; the search needs that exact
  // spelling, since a miss would keep the whole text and add a stray brace.
  return {
      {"batch_items", items},
      {"batch_order", order},
      {"batch_six_members", items.substr(0, items.find(", \"reflectionchanges\"")) + "}"},
      {"cache", MassiveCacheText({order, items})},
      {"sql_cache",
       MassiveSQLCacheText({{.sql = "update cliente\vset nome = :nome", .params = jsonParams},
                            {.mode = msqlQuery, .sql = "select 1"}})},
      {"sql_cache_binary",
       MassiveSQLCacheText({{.sql = "delete from cliente where codcli = :codcli",
                             .params = BinaryParamsList({cod}),
                             .binaryRequest = true}})},
      {"open_datasets",
       OpenDatasetsLines({{.sql = "select * from cliente where nome = :nome", .params = jsonParams},
                          {.sql = "select 1", .binaryRequest = true}})},
  };
}

}  // namespace
}  // namespace velmora::testing

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: massive_seeds FOLDER\n";
    return 2;
  }
  for (const auto& [name, text] : velmora::testing::Seeds()) {
    std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary);
    out << text;
    // Also catches a FOLDER that does not exist, because nothing here creates it and the stream
    // then fails to open.
    if (!out) {
      std::cerr << "massive_seeds: cannot write " << name << "\n";
      return 1;
    }
  }
  return 0;
}
