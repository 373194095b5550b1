#include "app/openapi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "formats/json_reader.h"
#include "orders/dm.h"

namespace velmora::app {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using formats::JsonElement;

// The member `key` of an object, letter case counting (the reader's own lookup ignores it);
// a null element when absent.
JsonElement Member(const JsonElement& object, std::string_view key) {
  if (!object.IsObject()) return {};
  formats::TDWJSONObject o = object.AsObject();
  for (size_t i = 0; i < o.PairCount(); ++i) {
    if (o.Key(i) == key) return o.ValueAt(i);
  }
  return {};
}

// `element`, or what its "$ref" ("#/a/b/c") names in `doc`.
JsonElement Resolve(const JsonElement& doc, const JsonElement& element) {
  JsonElement ref = Member(element, "$ref");
  if (ref.IsNull()) return element;
  std::string path = ref.AsText().substr(2);
  JsonElement at = doc;
  for (size_t from = 0; from <= path.size();) {
    size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    at = Member(at, path.substr(from, slash - from));
    from = slash + 1;
  }
  return at;
}

// The names of an operation's parameters, letter case as written.
std::set<std::string> ParameterNames(const JsonElement& doc, const JsonElement& operation) {
  std::set<std::string> names;
  JsonElement list = Member(operation, "parameters");
  if (!list.IsArray()) return names;
  for (size_t i = 0; i < list.AsArray().ElementCount(); ++i) {
    names.insert(Member(Resolve(doc, list.AsArray().Element(i)), "name").AsText());
  }
  return names;
}

class OpenApi : public ::testing::Test {
 protected:
  const std::string text_ = OpenApiDocument();
  const JsonElement doc_ = formats::ParseJSONValue(text_);
  const JsonElement paths_ = Member(doc_, "paths");
  orders::TDM dm_;
};

constexpr std::pair<formats::TDWRoute, const char*> kMethods[] = {
    {formats::TDWRoute::crGet, "get"},
    {formats::TDWRoute::crPost, "post"},
    {formats::TDWRoute::crPut, "put"},
    {formats::TDWRoute::crPatch, "patch"},
    {formats::TDWRoute::crDelete, "delete"}};

// The committed document is what the program prints: a change of the catalogue, the
// commands or the generator that was not written back to docs/openapi.json fails here.
TEST_F(OpenApi, CommittedDocumentIsCurrent) {
  const std::string committed = ReadFile(std::string(VELMORA_SOURCE_DIR) + "/docs/openapi.json");
  ASSERT_FALSE(committed.empty()) << "docs/openapi.json is missing";
  EXPECT_TRUE(text_ == committed) << "docs/openapi.json is out of date; regenerate it with\n"
                                     "  build/app/ServidorVelmora --openapi > docs/openapi.json";
}

TEST_F(OpenApi, EndsWithANewlineAndIsTheSameEachTime) {
  ASSERT_TRUE(paths_.IsObject());
  EXPECT_EQ(text_.back(), '\n');
  EXPECT_EQ(text_, OpenApiDocument());
}

// Every event of the catalogue in both path forms, spelled as the catalogue spells it, with
// the methods its routes accept and no other: a GET-only event has no post, an event of
// every method has all five. Every declared input is a query parameter of its own name,
// letter case kept.
TEST_F(OpenApi, EveryEventWithItsMethodsAndInputs) {
  int events = 0;
  for (const auto& e : dm_.DWSEV.Events.Items()) {
    ++events;
    for (const std::string& path : {"/" + e->EventName, "/{component}/" + e->EventName}) {
      JsonElement item = Member(paths_, path);
      ASSERT_TRUE(item.IsObject()) << path;
      for (const auto& [route, method] : kMethods) {
        const bool accepted =
            e->Routes.Contains(formats::TDWRoute::crAll) || e->Routes.Contains(route);
        JsonElement operation = Member(item, method);
        ASSERT_EQ(operation.IsObject(), accepted) << path << " " << method;
        if (!accepted) continue;
        std::set<std::string> names = ParameterNames(doc_, operation);
        for (const auto& p : e->DWParams.Items()) {
          const bool input = p.ObjectDirection != formats::TObjectDirection::odOUT;
          EXPECT_EQ(names.count(p.ParamName), input ? 1u : 0u)
              << path << " " << method << " " << p.ParamName;
        }
      }
    }
  }
  EXPECT_EQ(events, 31);
}

TEST_F(OpenApi, RepliesCarryTheWireNamesAndTexts) {
  // An output comes back under its name in upper case, as the envelope writes it.
  JsonElement reply = Resolve(
      doc_, Member(Member(Member(Member(paths_, "/GetNumPed"), "post"), "responses"), "200"));
  EXPECT_NE(reply.AsText().find("\"NUMPEDIDO\""), std::string::npos) << reply.AsText();
  // The refusal a GET-only event gives other methods, with its exact text.
  EXPECT_NE(Member(Member(Member(paths_, "/getEstados"), "get"), "description")
                .AsText()
                .find("\"Request rejected. Acceptable HTTP methods: GET\""),
            std::string::npos);
  EXPECT_TRUE(
      Member(Member(Member(doc_, "components"), "securitySchemes"), "basicAuth").IsObject());
}

TEST_F(OpenApi, EveryPoolerCommandWithItsEnvelope) {
  for (const char* name :
       {"GetPoolerList", "GetServerEventsList", "EchoPooler", "ExecuteCommandPureJSON",
        "ExecuteCommandPureJSONTB", "ExecuteCommandJSON", "ExecuteCommandJSONTB", "ApplyUpdates",
        "ApplyUpdatesTB", "ApplyUpdates_MassiveCache", "ApplyUpdates_MassiveCacheTB",
        "ProcessMassiveSQLCache", "GetTableNames", "GetFieldNames", "GetKeyFieldNames",
        "InsertMySQLReturnID_PARAMS", "InsertMySQLReturnID", "OpenDatasets"}) {
    JsonElement item = Member(paths_, std::string("/") + name);
    ASSERT_TRUE(item.IsObject()) << name;
    for (const auto& [route, method] : kMethods) {
      EXPECT_TRUE(Member(item, method).IsObject()) << name << " " << method;
    }
  }
  JsonElement get = Member(Member(paths_, "/ExecuteCommandJSON"), "get");
  std::set<std::string> names = ParameterNames(doc_, get);
  for (const char* input :
       {"Pooler", "SQL", "Params", "Execute", "Error", "MessageError", "RowsAffected", "Result"}) {
    EXPECT_EQ(names.count(input), 1u) << input;
  }
  // The outputs come back as the envelopes the client sent, under their names in lower case.
  JsonElement reply = Resolve(doc_, Member(Member(get, "responses"), "200"));
  for (const char* output : {"\"error\"", "\"messageerror\"", "\"rowsaffected\"", "\"result\""}) {
    EXPECT_NE(reply.AsText().find(output), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace velmora::app
