// Writes the seed corpora of the fuzz targets, one folder per target and one file per
// input, all valid inputs as the clients and the client-side test writers produce them.
// Run once; its output is committed in fuzz/corpus/ (scripts/fuzz reads it from there).
// Usage: fuzz_seeds FOLDER
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "formats/base64.h"
#include "formats/compression.h"
#include "formats/dw_params.h"
#include "formats/property_persist.h"
#include "pipeline/pipeline_test_util.h"
#include "tests/massive_writer.h"
#include "tests/upload_writer.h"

namespace velmora::testing {
namespace {

using Seeds = std::vector<std::pair<std::string, std::string>>;

using enum formats::TObjectValue;
using enum formats::TMassiveSQLMode;

// Builds the detail side of a master and detail pair. The tag "dsPedido" and the NumPed link must
// agree with Order(), whose batch stands before this one in the "cache" seed.
MassiveBatchDef Items() {
  MassiveBatchDef b;
  b.tableName = "pedidoitens";
  b.reflectChanges = true;
  b.sequenceName = "gen_itens";
  b.sequenceField = "Codigo";
  b.myCompTag = "dsItens";
  b.masterCompTag = "dsPedido";
  b.linkFields = {{"NumPed", "NumPed"}};
  // Insert and delete lines fill these fields by position, eight cells for eight fields. Codigo,
  // the autoinc field named by sequenceField, is left null in the insert.
  b.fields = {Field("NumPed", ovInteger, "KR"),     Field("Item", ovInteger, "KR"),
              Field("Descricao", ovString, "", 60), Field("Preco", ovFloat, "", 0, 12),
              Field("Entrega", ovDateTime),         Field("Foto", ovBlob),
              Field("Codigo", ovAutoInc, "OA"),     Field("DWFIELDBOOKMARK", ovInteger)};
  // One line of each kind, with updates in two shapes: the first has two changed columns and a
  // list of primaries, one of them without a value, the second a single column and no primaries.
  // RawCell puts the quoted word "null" into Descricao, so a reader meets the word as a text as
  // well as the real null of NullCell.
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
  // The master row is inserted with a negative key, -1, in its autoinc field; the four cells
  // follow the four fields above.
  b.lines = {InsertLine({Cell("-1"), Cell("Ana"), Cell("44778"), Cell("1")})};
  return b;
}

// Builds texts for all the readers of the massive target at once. Since that target hands every
// input to every reader, a seed made for one of them is an input the others must refuse cleanly.
Seeds MassiveSeeds() {
  std::string items = MassiveBuffer(Items());
  std::string order = MassiveBuffer(Order());
  db::QueryParam cod("codcli", db::FieldType::ftInteger);
  cod.Value = 1542;
  const std::string jsonParams =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"true\", "
      "\"ValueType\":\"ovString\", \"NOME\":\"QW5h\"}";
  // The shortened batch ends before "reflectionchanges" and gets its closing brace back, so it
  // stays an object with fewer members. The cut relies on the writer's exact spelling, comma and
  // space included: if find misses, substr keeps the full text and the brace is one too many. The
  // designated initializers must keep the order in which the structs declare their members, or
  // they do not compile.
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

const std::string kEnvelope =
    "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"true\", "
    "\"ValueType\":\"ovString\", \"NOME\":\"QW5h\"}";

// A list of parameters of every kind of value the events exchange.
void FillList(formats::TDWParams& list) {
  using D = formats::TObjectDirection;
  using P = formats::TJSONParam;
  // Runs parallel to the setters below: entry i here takes its value from setter i, so both arrays
  // need the same length and order. The directions are mixed to give the tdwpxt_OUT save in
  // BinaryParamsSeeds a list with more than one direction.
  const std::pair<const char*, D> names[] = {
      {"texto", D::odIN},   {"inteiro", D::odOUT}, {"grande", D::odINOUT}, {"logico", D::odOUT},
      {"real", D::odINOUT}, {"data", D::odOUT},    {"palavra", D::odOUT},  {"vazio", D::odIN}};
  // The values lean towards the edges of their types: 1LL << 40 is 1099511627776 and does not fit
  // 32 bits, and 65000 fits an unsigned 16-bit word but not a signed one. The last setter does
  // nothing, which leaves "vazio" without a value.
  void (*const setters[])(P&) = {[](P& p) {
                                   // The literal is split before the 1 because a hex escape takes
                                   // every hex digit that follows; in one piece, \xAC1 would be
                                   // read as a single escape too large for a char.
                                   p.SetAsString(
                                       "Pre\xC3\xA7o \xE2\x82\xAC"
                                       "1");
                                 },
                                 [](P& p) { p.SetAsInteger(-42); },
                                 [](P& p) { p.SetAsLargeInt(1LL << 40); },
                                 [](P& p) { p.SetAsBoolean(true); },
                                 [](P& p) { p.SetAsFloat(12.34567); },
                                 [](P& p) { p.SetAsDateTime(44778.5); },
                                 [](P& p) { p.SetAsWord(65000); },
                                 [](P&) {}};
  // The bound comes from names alone, so a missing setter would be read past the end of the array
  // rather than reported.
  for (size_t i = 0; i < std::size(names); ++i) {
    P& p = list.CreateParam(names[i].first);
    p.SetObjectDirection(names[i].second);
    setters[i](p);
  }
}

Seeds JsonSeeds() {
  formats::TDWParams list;
  FillList(list);
  // The "lenient" text gathers what strict JSON forbids: single quotes, = and => for the colon,
  // semicolons, bare words, skipped array elements, a trailing comma and three comment styles.
  // ToJSON is put in brackets here to make one array of it, while ParamsSeeds passes the same text
  // bare, the form the parameter target itself reads back.
  return {
      {"object",
       "{\"a\": 1, \"b\": [1, 2.5, -3e4, true, false, null], \"c\": {\"d\": \"\\u00e9\\n\"}}"},
      {"array", "[[], {}, \"x\", 0, -0.5]"},
      {"lenient",
       "{'a' = 1; b => 'x', # comment\n c: [1,,2,], /* block */ d: sem_aspas, // fim\n}"},
      {"envelope", kEnvelope},
      {"list", "[" + list.ToJSON() + "]"},
      {"scalar", "\"texto\""},
  };
}

Seeds ParamsSeeds() {
  formats::TDWParams list;
  FillList(list);
  db::QueryParam cod("codcli", db::FieldType::ftInteger);
  cod.Value = 1542;
  db::QueryParam nome("nome", db::FieldType::ftString);
  nome.Value = std::string("Ana");
  // The parameter target tries each input as an envelope, as a JSON list and as a binary list, so
  // the seeds cover all three: two envelopes, encoded and plain, then one list of each form.
  return {
      {"envelope", kEnvelope},
      {"envelope_plain",
       "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"false\", "
       "\"ValueType\":\"ovInteger\", \"NUMPED\":10}"},
      {"list", list.ToJSON()},
      {"binary_list", BinaryParamsList({cod, nome})},
  };
}

Seeds BinaryParamsSeeds() {
  formats::TDWParams list;
  FillList(list);
  MemoryStream all, out;
  list.SaveToStream(all);
  // The same list goes out a second time under the OUT filter, into a stream of its own so that
  // each seed holds exactly one saved list.
  list.SaveToStream(out, formats::TDWParamExpType::tdwpxt_OUT);
  formats::TDWParams one;
  one.CreateParam("x", "y");
  MemoryStream single;
  one.SaveToStream(single);
  return {{"all", all.Bytes()}, {"out", out.Bytes()}, {"single", single.Bytes()}};
}

Seeds PropertySeeds() {
  Seeds seeds;
  // A fresh stream for each parameter keeps one property list per file, which is what the property
  // target loads from the start of its input.
  auto add = [&](const char* name, db::QueryParam param) {
    MemoryStream stream;
    formats::TPropertyPersist::SaveToStream(param, stream);
    seeds.emplace_back(name, stream.Bytes());
  };
  db::QueryParam integer("codcli", db::FieldType::ftInteger);
  integer.Value = 1542;
  add("integer", integer);
  db::QueryParam text("nome", db::FieldType::ftString);
  // The explicit length counts bytes, not characters: three letters, a space and the two UTF-8
  // bytes of the last letter make 6. Change the text and the count must change with it.
  text.Value = std::string("Ana \xC3\xA7", 6);
  add("text", text);
  db::QueryParam longText("obs", db::FieldType::ftString);
  // 300 bytes is more than a one-byte length can express, the largest being 255.
  longText.Value = std::string(300, 'x');
  add("long_text", longText);
  db::QueryParam real("preco", db::FieldType::ftFloat);
  real.Value = 12.5;
  add("float", real);
  // No Value is assigned, so this parameter is saved in its null state.
  add("null", db::QueryParam("vazio", db::FieldType::ftString));
  return seeds;
}

Seeds StorageSeeds() {
  const std::vector<UploadColumn> columns = {{"Codigo", "Int32"},       {"Nome", "WideString", 40},
                                             {"Preco", "Double"},       {"Data", "DateTime"},
                                             {"Dia", "Date"},           {"Hora", "Time"},
                                             {"Foto", "Blob"},          {"Ativo", "Boolean"},
                                             {"Obs", "AnsiString", 20}, {"Grande", "UInt64"},
                                             {"Valor", "Currency"}};
  // Cells follow the eleven columns by position and are raw document text: Json() marks the ones
  // given as strings, the rest go in as written. The first row fills every column, with
  // 18446744073709551615 being the largest unsigned 64-bit value; the second mixes a bare null
  // with empty cells.
  const std::vector<UploadRow> rows = {
      {"1", Json("Ana"), "15.9", Json("20240105T101500"), Json("20240105"), Json("101500"),
       Json("0aff"), "true", Json("N"), "18446744073709551615", "1.25"},
      {"2", "null", "", Json("20240105"), "", "", "", "false", "", "0", ""}};
  // "items" uses the item upload's own columns, so the storage target's ReadItemRows check has a
  // plausible row to work on: quantity 2 at 15.9 gives 31.8. The other two share columns and rows
  // and differ in the wrapper and inserted options.
  return {
      {"items", UploadDocument(ItemUploadColumns(), {{"1542", Json("C1"), "7", "3", "2", "15.9",
                                                      "31.8", "1", Json("N")}})},
      {"types", UploadDocument(columns, rows)},
      {"unwrapped_unchanged", UploadDocument(columns, rows, {.wrapper = false, .inserted = false})},
  };
}

Seeds CompressionSeeds() {
  // Three sizes of content: nothing at all, a short text, and 4000 equal bytes that compress to a
  // small fraction of their length.
  return {{"empty", formats::CompressFrame("")},
          {"text", formats::CompressFrame("{\"a\": [1, 2, 3], \"b\": \"texto\"}")},
          {"repeated", formats::CompressFrame(std::string(4000, 'a'))}};
}

// Requests as "METHOD URL", header lines, an empty line and the body (see request_fuzz.cc).
Seeds RequestSeeds() {
  const std::string auth = pipeline::testing::BasicAuth("rolbe", "rolbe");
  // Ends after the last header's CR LF, not after the empty line. Each request below must
  // therefore add either one more CR LF to close the header block or further headers and then the
  // empty line.
  const std::string head = "Host: localhost\r\n" + auth + "\r\n";
  formats::TDWParams list;
  list.CreateParam("entrada", "x");
  MemoryStream binary;
  list.SaveToStream(binary);
  // The Content-Type header carries this value as it is, while in the body each delimiter puts two
  // more dashes before it and the last one two more after it.
  const std::string boundary = "----velmora";
  const std::string multipart =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"entrada\"\r\n\r\nvalor\r\n--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"binarydata\"\r\n"
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
      binary.Bytes() + "\r\n--" + boundary + "\r\nContent-Disposition: form-data; " +
      "name=\"arquivo\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nconteudo\r\n--" +
      boundary + "--\r\n";
  // The first line holds no HTTP version, because the request target takes everything after the
  // first space as the URL. The same parameter "entrada" arrives by query, form, envelope,
  // multipart, JSON and header line; "get_open" and "options" go without credentials.
  return {
      {"get_query", "GET /Eco?entrada=abc&dwencodestrings=false\r\n" + head + "\r\n"},
      {"get_path", "GET /SEV/Lista/1/2?dwservereventname=Lista\r\n" + head + "\r\n"},
      {"get_open", "GET /Aberto\r\nHost: localhost\r\n\r\n"},
      {"post_form",
       "POST /Eco\r\n" + head +
           "Content-Type: application/x-www-form-urlencoded\r\n\r\nentrada=a%20b&dwaccesstag=t"
           "&datacompression=true&dwusecript=false&dwassyncexec=false&BinaryCompatibleMode=false"},
      {"post_envelope", "POST /Eco\r\n" + head +
                            "Content-Type: application/x-www-form-urlencoded\r\n\r\nentrada=" +
                            pipeline::testing::ParamEnvelope("entrada", "odIN", "QW5h")},
      {"post_multipart", "POST /Eco\r\n" + head + "Content-Type: multipart/form-data; boundary=" +
                             boundary + "\r\n\r\n" + multipart},
      {"post_json",
       "POST /Eco\r\n" + head + "Content-Type: application/json\r\n\r\n{\"entrada\": \"x\"}"},
      {"put_headers", "PUT /Eco\r\n" + head + "entrada: y\r\ndwwelcomemessage: ola\r\n\r\n"},
      {"delete_falha", "DELETE /Falha?binaryrequest=true\r\n" + head + "\r\n"},
      {"options", "OPTIONS /Eco\r\nHost: localhost\r\n\r\n"},
  };
}

struct Target {
  const char* name;
  Seeds (*seeds)();
};

// A new target needs its row here; the name becomes its folder. Storing functions instead of ready
// seeds means each corpus is built when main reaches it and released before the next.
constexpr Target kTargets[] = {
    {"json", JsonSeeds},         {"params", ParamsSeeds},
    {"request", RequestSeeds},   {"binary_params", BinaryParamsSeeds},
    {"property", PropertySeeds}, {"storage", StorageSeeds},
    {"massive", MassiveSeeds},   {"compression", CompressionSeeds},
};

}  // namespace
}  // namespace velmora::testing

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds FOLDER\n";
    return 2;
  }
  for (const auto& target : velmora::testing::kTargets) {
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / target.name;
    // A folder that already exists is no error, so a rerun overwrites files of the same name;
    // files of seeds since renamed or dropped stay behind, as nothing is deleted.
    std::filesystem::create_directories(folder);
    for (const auto& [name, text] : target.seeds()) {
      // Binary mode keeps CR LF pairs and the binary streams byte for byte on platforms that would
      // translate line ends.
      std::ofstream out(folder / name, std::ios::binary);
      out << text;
      if (!out) {
        std::cerr << "fuzz_seeds: cannot write " << (folder / name) << "\n";
        return 1;
      }
    }
  }
  return 0;
}
