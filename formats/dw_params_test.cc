/*
 * Checks the parameter list from three sides: its JSON text, its lookup by name and alias, and its
 * whole-list operations. The JSON tests compare exact text or parse a literal and read the
 * parameters back. The lookup tests change a list through its parameters and ask again after the
 * change, first with hand-written cases and then with random steps compared against a plain walk.
 * Parameters are held by reference or pointer across additions, which works because the list owns
 * each one through its own pointer and growth does not move them.
 */
#include "formats/dw_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "formats/base64.h"
#include "formats/json_reader.h"
#include "formats/property_persist.h"
#include "platform/error.h"
#include "platform/text/strings.h"

namespace velmora::formats {
namespace {

using enum TObjectValue;

// This text is compared byte for byte when rendered and is also parsed, so spacing and pair order
// matter. The integer stands bare and unencoded, while "MTU0Mg==" is the Base64 form of "1542".
constexpr char kWorkedExample[] =
    "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"false\", "
    "\"ValueType\":\"ovInteger\", \"NUMPEDIDO\":123}, "
    "{\"ObjectType\":\"toParam\", \"Direction\":\"odOUT\", \"Encoded\":\"true\", "
    "\"ValueType\":\"ovString\", \"CODCLI\":\"MTU0Mg==\"}";

TEST(DWParams, WorkedExampleRendersAndParsesBack) {
  TDWParams list;
  // The mixed-case name comes out as NUMPEDIDO, because CreateParam stores names in upper case.
  TJSONParam& num = list.CreateParam("NumPedido");
  num.SetObjectDirection(TObjectDirection::odOUT);
  num.SetObjectValue(ovInteger);
  TJSONParam& cli = list.CreateParam("CODCLI");
  cli.SetObjectDirection(TObjectDirection::odOUT);
  num.SetAsInteger(123);
  // No value type is set for this parameter, yet the expected text shows ovString and Encoded
  // "true".
  cli.SetAsString("1542");
  EXPECT_EQ(list.ToJSON(), kWorkedExample);

  TDWParams back;
  back.FromJSON(kWorkedExample);
  ASSERT_EQ(back.Count(), 2u);
  EXPECT_EQ(back.GetRec(0)->ParamName(), "NUMPEDIDO");
  EXPECT_EQ(back.GetRec(0)->AsInteger(), 123);
  EXPECT_EQ(back.GetRec(1)->ParamName(), "CODCLI");
  EXPECT_EQ(back.GetRec(1)->AsString(), "1542");
  EXPECT_EQ(back.GetRec(1)->ObjectDirection(), TObjectDirection::odOUT);
  // Rendering the parsed list again shows that order, directions, types and encoded flags all
  // survive, not just the values read above.
  EXPECT_EQ(back.ToJSON(), kWorkedExample);
}

TEST(DWParams, LookupsByNameAndAlias) {
  TDWParams list;
  list.CreateParam("NUMPEDIDO", "1");
  TJSONParam& unnamed = list.CreateParam("");
  // With an empty name, this parameter can be reached by its alias alone; the empty lookup below
  // must not return it.
  unnamed.SetAlias("apelido");
  EXPECT_EQ(list.GetRecName("numpedido"), list.GetRec(0));
  EXPECT_EQ(list.GetRecName(""), nullptr);
  EXPECT_EQ(list.GetRecName("APELIDO"), &unnamed);
  EXPECT_EQ(list.GetRecName("other"), nullptr);
  EXPECT_EQ(list.GetRec(5), nullptr);
  EXPECT_EQ(list.GetRec(-1), nullptr);
  list.CreateParam("undefined", "raw body");
  // The raw body is simply the parameter named "undefined"; it is stored in upper case and found
  // because lookups ignore case.
  EXPECT_EQ(list.GetRawBody()->AsString(), "raw body");
  try {
    list.ParamByName("missing");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Invalid DWParam");
  }
  // A position outside the list is ignored, so the count below drops only by the one deletion that
  // follows.
  list.Delete(99);
  // This destroys the parameter, so `unnamed` must not be used from here on.
  list.Delete(&unnamed);
  EXPECT_EQ(list.Count(), 2u);
  list.ClearList();
  EXPECT_EQ(list.Count(), 0u);
}

// Each case builds a list of (name, alias) entries, changes it, and says which entry
// (by its position when built) each name finds, or -1 for none.
TEST(DWParams, LookupPrecedenceFollowsEveryChange) {
  using Entries = std::vector<TJSONParam*>;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> entries;
    // An empty function means that the list is looked up just as it was built.
    std::function<void(TDWParams&, Entries&)> change;
    std::vector<std::pair<const char*, int>> finds;
  } cases[] = {
      {"a later parameter's name beats an earlier alias",
       {{"A", "x"}, {"X", ""}},
       [](TDWParams&, Entries&) {},
       {{"x", 1}, {"a", 0}}},
      {"the first of two names wins, whatever their case",
       {{"dup", ""}, {"DUP", ""}},
       [](TDWParams&, Entries& e) { e[1]->SetParamNameAsIs("Dup"); },
       {{"dUp", 0}}},
      {"the first of two aliases wins", {{"A", "x"}, {"B", "X"}}, {}, {{"x", 0}}},
      {"renames move parameters into and out of names",
       {{"A", ""}, {"B", ""}, {"C", ""}},
       [](TDWParams&, Entries& e) {
         // For a moment entries 0 and 2 are both called "A"; once entry 0 becomes "z", the name
         // must pass to entry 2. The old name "c" must find nothing.
         e[2]->SetParamName("a");
         e[0]->SetParamNameAsIs("z");
       },
       {{"a", 2}, {"z", 0}, {"c", -1}, {"b", 1}}},
      {"a rename into a name lands ahead of a later holder",
       {{"B", ""}, {"A", ""}},
       [](TDWParams&, Entries& e) { e[0]->SetParamNameAsIs("a"); },
       {{"A", 0}, {"b", -1}}},
      {"a rename to the same name in another case keeps the order",
       {{"A", ""}, {"A", ""}},
       [](TDWParams&, Entries& e) {
         // Old and new names are equal when case is ignored, so neither rename may move an entry
         // behind the other: entry 0 still answers.
         e[0]->SetParamNameAsIs("a");
         e[1]->SetParamName("a");
       },
       {{"A", 0}}},
      {"deleting the first by position exposes the second",
       {{"A", ""}, {"A", ""}},
       [](TDWParams& list, Entries&) { list.Delete(0); },
       {{"a", 1}}},
      {"deleting the first by pointer exposes the next",
       {{"A", "q"}, {"B", ""}, {"A", "q"}},
       [](TDWParams& list, Entries& e) { list.Delete(e[0]); },
       {{"a", 2}, {"q", 2}, {"b", 1}}},
      {"a name gained by rename outranks an alias",
       {{"A", "x"}, {"B", ""}},
       [](TDWParams&, Entries& e) { e[1]->SetParamName("x"); },
       {{"x", 1}, {"b", -1}}},
      {"re-aliasing moves the alias",
       {{"A", "x"}, {"B", "y"}},
       [](TDWParams&, Entries& e) {
         // Entry 0 takes "y" while entry 1 still holds it, and then entry 1 gives it up. Removing
         // the second holder must not take the first one's alias away, and "x" must be gone.
         e[0]->SetAlias("y");
         e[1]->SetAlias("");
       },
       {{"x", -1}, {"y", 0}}},
      {"copying a parameter renames it in place",
       {{"A", ""}, {"B", ""}},
       [](TDWParams&, Entries& e) {
         // This source belongs to no list. Copying from it turns entry 1 from "B" into "a" with
         // the alias "q", while entry 0 keeps answering for "a" because it was added first.
         TJSONParam other;
         other.SetParamNameAsIs("a");
         other.SetAlias("q");
         e[1]->CopyFrom(other);
       },
       {{"a", 0}, {"b", -1}, {"q", 1}}},
      {"an empty name finds nothing, not even an unnamed parameter",
       {{"", ""}, {"B", ""}},
       {},
       {{"", -1}}},
  };
  for (const Case& c : cases) {
    TDWParams list;
    Entries entries;
    // Pointers are collected in building order, so the expected positions still mean the same
    // entries after a deletion has shifted the list. A deleted entry's pointer dangles, and no
    // case expects one.
    for (auto [name, alias] : c.entries) {
      entries.push_back(&list.CreateParam(name));
      // The alias is set after the parameter has joined the list, so even the setup relies on the
      // index following changes.
      entries.back()->SetAlias(alias);
    }
    if (c.change) c.change(list, entries);
    for (auto [name, expected] : c.finds) {
      EXPECT_EQ(list.GetRecName(name), expected < 0 ? nullptr : entries[expected])
          << c.what << ": " << name;
    }
  }
}

// Random changes, checked against the rule read off the entries one by one.
TEST(DWParams, LookupAgreesWithAWalkAfterRandomChanges) {
  // Keys 6 and 7 are only ever aliases, so that look-ups also fall through to the aliases.
  const char* names[] = {"", "a", "B", "c", "A", "b", "x", "Y"};
  // The reference answer: one pass over all names, then a second over all aliases. Merging the
  // passes would let an early alias beat a later name, which the list does not allow.
  auto walk = [](const TDWParams& list, std::string_view name) -> TJSONParam* {
    if (name.empty()) return nullptr;
    for (size_t i = 0; i < list.Count(); ++i) {
      if (text::EqualsIgnoreCase(list.GetRec(static_cast<int>(i))->ParamName(), name)) {
        return list.GetRec(static_cast<int>(i));
      }
    }
    for (size_t i = 0; i < list.Count(); ++i) {
      if (text::EqualsIgnoreCase(list.GetRec(static_cast<int>(i))->Alias(), name)) {
        return list.GetRec(static_cast<int>(i));
      }
    }
    return nullptr;
  };
  // The fixed seed repeats the same steps in every run, so a reported step number can be
  // reproduced.
  std::mt19937 rng(11);
  TDWParams list;
  for (int step = 0; step < 4000; ++step) {
    auto pick = [&] { return names[rng() % 6]; };
    auto pickAlias = [&] { return names[rng() % 8]; };
    // Now and then the list grows by a dozen, so that short lists (walked) and longer ones
    // (hashed) both take every change.
    if (step % 500 == 250) {
      for (int i = 0; i < 12; ++i) list.CreateParam(pick()).SetAlias(pickAlias());
    }
    // Emptying the list every 1000 steps also checks that no index entry outlives its parameter.
    if (step % 1000 == 999) list.ClearList();
    // Chosen after the growth and the clearing above, so it never points to a parameter that the
    // clearing destroyed. It is null for an empty list, hence the checks below.
    TJSONParam* some = list.Count() ? list.GetRec(static_cast<int>(rng() % list.Count())) : nullptr;
    // Two of the eight outcomes add an entry and two delete one, so the list neither runs away nor
    // stays empty between the larger growths.
    switch (rng() % 8) {
      case 0:
      case 1:
        list.CreateParam(pick());
        break;
      case 2:
        if (some) some->SetParamName(pick());
        break;
      case 3:
        if (some) some->SetParamNameAsIs(pick());
        break;
      case 4:
        if (some) some->SetAlias(pickAlias());
        break;
      case 5:
        if (some) list.Delete(some);
        break;
      case 6:
        // The extra 1 avoids a division by zero on an empty list and sometimes yields a position
        // just past the end, which Delete must ignore.
        list.Delete(static_cast<int>(rng() % (list.Count() + 1)));
        break;
      default:
        // When `some` is entry 0 itself, this copies a parameter onto itself, and the lookup must
        // survive that too.
        if (some && list.Count()) some->CopyFrom(*list.GetRec(0));
        break;
    }
    // Every key is checked after every step, the empty one included. ASSERT stops at the first
    // mismatch, since later steps would only build on a broken state.
    for (const char* name : names) {
      ASSERT_EQ(list.GetRecName(name), walk(list, name)) << "step " << step << ": " << name;
    }
  }
}

TEST(DWParams, WholeListOperationsKeepTheLookup) {
  TDWParams source;
  source.CreateParam("A").SetAlias("x");
  source.CreateParam("B", "b");
  TDWParams copy;
  // The old "B" has the same name as a copied entry, so a stale index entry would show up as the
  // value "old" or a wrong pointer below.
  copy.CreateParam("B", "old");
  copy.CopyFrom(source);
  EXPECT_EQ(copy.GetRecName("x"), copy.GetRec(0));
  EXPECT_EQ(copy.GetRecName("b"), copy.GetRec(1));
  EXPECT_EQ(copy.GetRecName("b")->AsString(), "b");

  copy.ClearList();
  // The name must vanish with its parameter and then be free for a new one, which the next two
  // lines check.
  EXPECT_EQ(copy.GetRecName("a"), nullptr);
  TJSONParam& fresh = copy.CreateParam("a");
  EXPECT_EQ(copy.GetRecName("A"), &fresh);

  // Two elements of one name: the first answers; the parse leaves both in the list.
  copy.FromJSON(
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"false\", "
      "\"ValueType\":\"ovInteger\", \"N\":1}, "
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"false\", "
      "\"ValueType\":\"ovInteger\", \"n\":2}");
  ASSERT_EQ(copy.Count(), 2u);
  EXPECT_EQ(copy.GetRecName("n"), copy.GetRec(0));
  EXPECT_EQ(copy.GetRecName("x"), nullptr);
}

TEST(DWParams, RenderingEdges) {
  TDWParams list;
  EXPECT_EQ(list.ToJSON(), "null");
  TJSONParam& skipped = list.CreateParam("SKIPPED");
  // An ovUnknown entry is not rendered. As it is the first here, the initial "null" stays and the
  // second entry follows after a comma.
  skipped.SetObjectValue(ovUnknown);
  list.CreateParam("A", "x");
  std::string json = list.ToJSON();
  // rfind with position 0 tests for a prefix only, so the rest of the second entry is left open.
  EXPECT_EQ(json.rfind("null, {\"ObjectType\":\"toParam\"", 0), 0u) << json;

  TDWParams one;
  one.CreateParam("A", "x");
  EXPECT_EQ(one.ToJSON(), one.GetRec(0)->ToJSON());
  // The mode is changed after the parameter was created and still applies, because the list hands
  // it over when rendering. "eA==" is the Base64 form of "x".
  one.SetJsonMode(TJsonMode::jmPureJSON);
  EXPECT_EQ(one.ToJSON(), "{\"A\" : \"eA==\"}");
}

TEST(DWParams, ParsingEdges) {
  TDWParams list;
  list.CreateParam("OLD", "x");
  // The first round also shows that "OLD" is removed although there is nothing to parse.
  for (const char* empty : {"", "null", "NULL"}) {
    list.FromJSON(empty);
    EXPECT_EQ(list.Count(), 0u) << empty;
  }
  // A string sent without encoding: the reader undoes its escapes.
  list.FromJSON(
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"false\", "
      "\"ValueType\":\"ovString\", \"NOME\":\"Ab\\\"c\"}, "
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", \"Encoded\":\"true\", "
      "\"ValueType\":\"ovString\", \"VAZIO\":null}");
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.GetRec(0)->AsString(), "Ab\"c");
  // Null is recognised before decoding, so the Encoded "true" of this element makes no difference.
  EXPECT_TRUE(list.GetRec(1)->IsNull());

  try {
    // With only two pairs there is no named fifth pair, so the lookup by its empty name fails.
    list.FromJSON("{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\"}");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Invalid DWParam");
  }
  // Broken JSON fails in the reader with its own error type, not with "Invalid DWParam".
  EXPECT_THROW(list.FromJSON("{\"a\":"), JsonParseError);
}

TEST(DWParams, BinaryRequestVariantCarriesQueryParameters) {
  // Puts the Base64 property stream where "toParam" normally stands. The next three fields are
  // filler that the binary branch does not read: ValueType says ovString even for the integer,
  // which must still arrive as ovInteger from the stream.
  auto element = [](const db::QueryParam& q) {
    MemoryStream s;
    TPropertyPersist::SaveToStream(q, s);
    return "{\"ObjectType\":\"" + Base64Encode(s.Bytes()) +
           "\", \"Direction\":\"odIN\", \"Encoded\":\"true\", \"ValueType\":\"ovString\", "
           "\"" +
           q.Name + "\":\"\"}";
  };
  db::QueryParam cod("codcli", db::FieldType::ftInteger);
  cod.Value = 1542;
  db::QueryParam nome("nome", db::FieldType::ftString);
  nome.Value = "Maria";
  TDWParams list;
  // The binary form is given with its own brackets, unlike the plain lists in the other tests.
  list.FromJSON("[" + element(cod) + "," + element(nome) + "]", true);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.GetRec(0)->ParamName(), "CODCLI");
  EXPECT_EQ(list.GetRec(0)->ObjectValue(), ovInteger);
  EXPECT_EQ(list.GetRec(0)->AsInteger(), 1542);
  EXPECT_EQ(list.GetRec(1)->AsString(), "Maria");
}

TEST(DWParams, CopyFromReplacesWithIndependentCopies) {
  TDWParams source;
  source.CreateParam("A", "x");
  source.CreateParam("B").SetAsInteger(2);
  TDWParams copy;
  copy.CreateParam("OLD");
  copy.CopyFrom(source);
  ASSERT_EQ(copy.Count(), 2u);
  // Changing the source afterwards must not show in the copy, which would happen if the lists
  // shared parameters.
  source.GetRec(0)->SetAsString("changed");
  EXPECT_EQ(copy.GetRec(0)->AsString(), "x");
  EXPECT_EQ(copy.GetRec(1)->AsInteger(), 2);
}

}  // namespace
}  // namespace velmora::formats
