/*
 * Feeds short JSON texts to the reader and checks what comes back through its public handles. A
 * text goes in through the constructor of TDWJSONObject or TDWJSONArray, or through
 * ParseJSONValue, and kinds, texts and counts are read out again. Bad input must end in a
 * JsonParseError whose message is compared from its first character. The tests share no state, and
 * those that loop over inputs print the failing one, so a failure can be traced to its case.
 */
#include "formats/json_reader.h"

#include <gtest/gtest.h>

#include <random>

namespace velmora::formats {
namespace {

using K = JsonKind;

TEST(JsonReader, PairsByPositionWithDuplicatesAndCaseFreeLookup) {
  TDWJSONObject o(R"({"A":1, "a":2})");
  ASSERT_EQ(o.PairCount(), 2u);
  EXPECT_EQ(o.GetPair(0).name, "A");
  EXPECT_EQ(o.GetPair(1).name, "a");
  // The lower-case key answers with pair 0, "A", although pair 1 matches it letter for letter:
  // text order decides, not the closer spelling.
  EXPECT_EQ(o.Get("a").AsText(), "1");
  TDWJSONPair beyond = o.GetPair(5);
  EXPECT_TRUE(beyond.name.empty() && beyond.value.empty() && beyond.isnull);
}

TEST(JsonReader, ValueTextsByKind) {
  TDWJSONObject o(R"({"s":"a\"b\\c\/d\u00e7\ud83d\ude00\q", "i":-12, "f":1.50, "t":TRUE,
                      "n":null, "o":{"x":[1,"a b",null]}, "e":""})");
  struct Case {
    size_t index;
    K kind;
    const char* text;
  } cases[] = {{0, K::kString, "a\"b\\c/d\xC3\xA7\xF0\x9F\x98\x80q"},
               {1, K::kInteger, "-12"},
               {2, K::kFloat, "1.5"},
               {3, K::kBoolean, "true"},
               {4, K::kNull, ""},
               {5, K::kObject, "{\"x\":[1,\"a\\u0020b\",null]}"},
               {6, K::kString, ""}};
  for (const Case& c : cases) {
    TDWJSONPair p = o.GetPair(c.index);
    EXPECT_EQ(p.kind, c.kind) << c.index;
    EXPECT_EQ(p.value, c.text) << c.index;
    // The empty string and null both give an empty text, so isnull and the kind are all that tells
    // pair 6 from pair 4.
    EXPECT_EQ(p.isnull, c.kind == K::kNull) << c.index;
  }
}

TEST(JsonReader, LenientSyntax) {
  TDWJSONObject o(
      "# comment\n{'single':'q', unquoted : some text , // line\n"
      " \"eq\" = 1; \"arrow\" => 2, /* block */ \"arr\":[1,,3,], \"last\":4,}");
  // The six are single, unquoted, eq, arrow, arr and last; the comma after 4 adds no seventh pair.
  ASSERT_EQ(o.PairCount(), 6u);
  EXPECT_EQ(o.Get("single").AsText(), "q");
  // The blank between the unquoted text and its comma is not part of the value, while the one
  // inside it is kept.
  EXPECT_EQ(o.Get("UNQUOTED").AsText(), "some text");
  EXPECT_EQ(o.Get("eq").AsInt64(), 1);
  EXPECT_EQ(o.Get("arrow").AsInt64(), 2);
  TDWJSONArray a = o.Get("arr").AsArray();
  ASSERT_EQ(a.ElementCount(), 3u);  // the empty element is null, the trailing comma nothing
  EXPECT_TRUE(a.Element(1).IsNull());
  EXPECT_EQ(a.Element(1).AsText(), "");
  EXPECT_EQ(a.Element(2).AsInt64(), 3);
}

TEST(JsonReader, NumberRuns) {
  // A run counts as a number only if all of it reads as one, so "12abc" and "1 2" stay strings. A
  // leading zero ends an integer at 0 ("0123") but not a float ("012.5"). Floats are written with
  // at most 15 significant digits, and an integer beyond the int64 range becomes a float:
  // 9223372036854775807 stays exact, one more gives 9.22337203685478E18.
  struct Case {
    const char* run;
    K kind;
    const char* text;
  } cases[] = {{"0123", K::kInteger, "0"},
               {"012.5", K::kFloat, "12.5"},
               {"0x1F", K::kInteger, "31"},
               {"0x", K::kInteger, "0"},
               {"+7", K::kInteger, "7"},
               {"-.5", K::kFloat, "-0.5"},
               // More than 15 digits with a point: the sign is read once, not twice.
               {"-0.922337203685478", K::kFloat, "-0.922337203685478"},
               {"-1234567890.1234567", K::kFloat, "-1234567890.12346"},
               {"+0.9223372036854780", K::kFloat, "0.922337203685478"},
               {"1e3", K::kFloat, "1000"},
               {"12abc", K::kString, "12abc"},
               {"1 2", K::kString, "1 2"},
               {"9223372036854775807", K::kInteger, "9223372036854775807"},
               {"-9223372036854775808", K::kInteger, "-9223372036854775808"},
               {"1000000000000000000", K::kInteger, "1000000000000000000"},
               {"9223372036854775808", K::kFloat, "9.22337203685478E18"},  // 19 digits
               {"9999999999999999999", K::kFloat, "1E19"},
               {"-9999999999999999999", K::kFloat, "-1E19"},
               {"99999999999999999999", K::kFloat, "1E20"},
               {"1.2.3", K::kString, "1.2.3"},
               {"abc", K::kString, "abc"},
               {"Null", K::kNull, ""},
               {"12 ", K::kInteger, "12"},
               {"-", K::kString, "-"},
               {".", K::kString, "."}};
  for (const Case& c : cases) {
    TDWJSONObject o(std::string("{\"v\":") + c.run + "}");
    EXPECT_EQ(o.GetPair(0).kind, c.kind) << c.run;
    EXPECT_EQ(o.GetPair(0).value, c.text) << c.run;
  }
}

// A long input is quoted only around the error: a malformed buffer of megabytes must not
// come back whole in the reply that tells its error. Faults: the whole input quoted, or a
// stretch that misses the position.
TEST(JsonReader, ErrorTextsOfALongInputQuoteOnlyAroundThePosition) {
  // The fault is the stray 1 after the first string. It is character 100009: 6 characters up to
  // the opening quote, 100000 of x, the closing quote, a space, then the 1.
  const std::string text =
      "{\"a\":\"" + std::string(100000, 'x') + "\" 1, \"b\":\"" + std::string(100000, 'y') + "\"}";
  try {
    TDWJSONObject o(text);
    ADD_FAILURE() << "parsed";
  } catch (const JsonParseError& e) {
    const std::string message = e.what();
    EXPECT_LT(message.size(), 400u);
    const std::string prefix = "Expected a \",\" or \"}\" at character ";
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    // The position is taken from the message itself, as the digits up to the next space, so the
    // checks below prove that its start and its end name the same one.
    const std::string at =
        message.substr(prefix.size(), message.find(' ', prefix.size()) - prefix.size());
    EXPECT_EQ(message.find(prefix + at + " of ...xxx"), 0u) << message;
    EXPECT_NE(message.find("xxx\" 1, \"b\":\"yyy"), std::string::npos) << message;
    EXPECT_NE(message.find("yyy... next to : "), std::string::npos) << message;
    // 22 is the length of the closing phrase up to the number, with its line feed, carriage return
    // and blanks.
    EXPECT_EQ(message.substr(message.size() - at.size() - 22), "\n\r erro no caracter : " + at)
        << message;
  }
}

TEST(JsonReader, ErrorTextsCarryThePosition) {
  // These messages are compared whole. Positions count characters from 1: in the first text the 1
  // that stands where a colon belongs is the sixth.
  struct Whole {
    const char* text;
    const char* message;
  } wholes[] = {{R"({"a" 1})",
                 "Expected a \":\" after a key at character 6 of {\"a\" 1} next to : 1}"
                 "\n\r erro no caracter : 6"},
                // The text is quoted as received, escapes and all, though strings before the
                // fault were already decoded.
                {R"({"a":"x\ty\u00e9z" 1})",
                 "Expected a \",\" or \"}\" at character 20 of {\"a\":\"x\\ty\\u00e9z\" 1} "
                 "next to : 1}\n\r erro no caracter : 20"}};
  for (const Whole& w : wholes) {
    try {
      TDWJSONObject o(w.text);
      ADD_FAILURE() << w.text;
    } catch (const JsonParseError& e) {
      EXPECT_STREQ(e.what(), w.message);
    }
  }
  // Only the start of the message is compared here. End of input gives different problems by where
  // it falls: after a value a separator is expected, after a comma the closing brace is.
  struct Case {
    const char* text;
    const char* problem;
  } cases[] = {{"[1]", "A TJSONObject must begin with \"{\""},
               {"{\"a\":\"x", "Unterminated string"},
               {"{\"a\":\"x\ny\"}", "Unterminated string"},
               {"{\"a\":}", "Missing value."},
               {"{\"a\":1 /* open", "Unclosed comment."},
               {"{\"a\":1 \"b\":2}", "Expected a \",\" or \"}\""},
               {"{\"a\":[1 \"x\"]}", "Expected a \",\" or \"]\""},
               {"{\"a\":[1", "Expected a \",\" or \"]\""},
               {"{\"a\":1", "Expected a \",\" or \"}\""},
               {"{\"a\":1,", "A TJSONObject text must end with \"}\""},
               {"{\"a\":\"\\u00G0\"}", "Illegal escape."},
               {"", "A TJSONObject must begin with \"{\""}};
  for (const Case& c : cases) {
    try {
      TDWJSONObject o(c.text);
      ADD_FAILURE() << c.text;
    } catch (const JsonParseError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.problem, 0), 0u) << c.text << " -> " << e.what();
    }
  }
  EXPECT_THROW(TDWJSONArray("{}"), JsonParseError);
  try {
    TDWJSONObject("{\"a\":1}").Get("b");
    FAIL();
  } catch (const JsonParseError& e) {
    // A failed look-up happens after the parse, so its message carries neither position nor input.
    EXPECT_STREQ(e.what(), "TJSONObject[\"b\"] not found.");
  }
}

// Strings are scanned many bytes at a time and their escapes undone where they stand, so
// every length of the plain stretches around an escape is tried, with values after it.
TEST(JsonReader, EscapedStringsAtEveryOffset) {
  // A high surrogate without its partner decodes to U+FFFD, the bytes EF BF BD. The last row is no
  // escape at all: a single quote is plain text between double quotes.
  struct Escape {
    const char* raw;
    const char* text;
  } escapes[] = {{"\\n", "\n"},
                 {"\\\"", "\""},
                 {"\\u00e9", "\xC3\xA9"},
                 {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
                 {"\\ud800", "\xEF\xBF\xBD"},
                 {"'", "'"}};
  for (const Escape& e : escapes) {
    // The two stretches add up to 36, so one grows as the other shrinks; at either end of the loop
    // one of them is empty, which also tries empty strings as values.
    for (size_t before = 0; before <= 36; ++before) {
      const std::string a(before, 'a'), b(36 - before, 'b');
      const std::string raw = a + e.raw + b + e.raw + "c";
      const std::string text = a + e.text + b + e.text + "c";
      // Undoing an escape in place shortens the string within the buffer. The values that follow
      // would come out damaged if the decoder wrote too far or the scan went on from the wrong
      // spot.
      const std::string doc =
          "{\"k\":\"" + raw + "\",\"n\":[\"" + raw + "\",12,'" + b + "'],\"z\":\"" + a + "\"}";
      TDWJSONObject o(doc);
      ASSERT_EQ(o.PairCount(), 3u) << doc;
      EXPECT_EQ(o.Get("k").AsText(), text) << doc;
      TDWJSONArray n = o.Get("n").AsArray();
      ASSERT_EQ(n.ElementCount(), 3u) << doc;
      EXPECT_EQ(n.Element(0).AsText(), text) << doc;
      EXPECT_EQ(n.Element(1).AsInt64(), 12) << doc;
      EXPECT_EQ(n.Element(2).AsText(), b) << doc;
      EXPECT_EQ(o.Get("z").AsText(), a) << doc;
    }
  }
}

// A line break or NUL ends no string: wherever it stands, the string is unterminated at
// the character after it. The other quote character is plain text.
TEST(JsonReader, StringBreaksAtEveryOffset) {
  for (size_t length = 0; length <= 36; ++length) {
    const std::string plain(length, 'x');
    EXPECT_EQ(TDWJSONObject("{\"a\":\"" + plain + "'\"}").Get("a").AsText(), plain + "'");
    EXPECT_EQ(TDWJSONObject("{'a':'" + plain + "\"'}").Get("a").AsText(), plain + "\"");
    // The NUL needs its length given, since a view made from the bare literal would be empty.
    for (std::string_view stop :
         {std::string_view("\n"), std::string_view("\r"), std::string_view("\0", 1)}) {
      // The escape takes two characters of input but decodes to one, so a position counted in
      // decoded text would be one too small.
      for (std::string_view escaped : {std::string_view(""), std::string_view("\\t")}) {
        const std::string doc = "{\"a\":\"" + std::string(escaped) + plain + std::string(stop) +
                                "x\",\"b\":1}" + std::string(40, ' ');
        // The opening quote is character 6. With the escape and a length of 3 this gives 6 + 2 + 3
        // + 1 = 12, the place of the break itself.
        const std::string at = std::to_string(6 + escaped.size() + length + 1);
        try {
          TDWJSONObject o(doc);
          ADD_FAILURE() << length;
        } catch (const JsonParseError& e) {
          // The blank after the number keeps 12 from also matching 120.
          EXPECT_EQ(std::string(e.what()).rfind("Unterminated string at character " + at + " ", 0),
                    0u)
              << length << " " << e.what();
        }
      }
    }
  }
}

// A handle taken with the wrong As... on a scalar sees no members.
TEST(JsonReader, ScalarsHaveNoMembers) {
  for (const char* text : {"\"abc\"", "'a\\tb'", "12", "2.5", "true", "null", "text"}) {
    JsonElement v = ParseJSONValue(text);
    // The handles are taken against the REQUIRES of AsObject and AsArray on purpose: the counts
    // must be 0 instead of a misreading of the scalar's node.
    EXPECT_EQ(v.AsObject().PairCount(), 0u) << text;
    EXPECT_TRUE(v.AsObject().GetPair(0).isnull) << text;
    EXPECT_EQ(v.AsArray().ElementCount(), 0u) << text;
  }
}

TEST(JsonReader, ArraysAndNesting) {
  TDWJSONArray a(R"([{"k":[[],{}]}, "x", 2.25, false])");
  ASSERT_EQ(a.ElementCount(), 4u);
  EXPECT_EQ(a.Element(0).AsObject().Get("k").AsText(), "[[],{}]");
  EXPECT_EQ(a.Element(2).AsDouble(), 2.25);
  EXPECT_EQ(a.ToJSON(), "[{\"k\":[[],{}]},\"x\",2.25,false]");
  // 900 levels must parse, so a limit on nesting may not be set below that.
  std::string deep(900, '[');
  deep += std::string(900, ']');
  EXPECT_EQ(TDWJSONArray(deep).ElementCount(), 1u);
  // About a million open brackets must end in a JsonParseError, not in an exhausted stack.
  EXPECT_THROW(TDWJSONArray(std::string(1 << 20, '[')), JsonParseError);
  EXPECT_EQ(ParseJSONValue(" 42 ").AsInt64(), 42);
}

TEST(JsonReader, TruncationsAndGarbageNeverCrash) {
  const std::string doc =
      R"({"a":[1,2.5,"x\u0041\n",{"b":null,'c':true}], d: e, "f":/*c*/-3e2} # end)";
  // The cuts run from the empty text to the whole document. Parsing and raising JsonParseError
  // both pass; another exception fails the test. GetPair is called on what did parse because it
  // also renders the nested values.
  for (size_t cut = 0; cut <= doc.size(); ++cut) {
    try {
      TDWJSONObject o(doc.substr(0, cut));
      for (size_t i = 0; i < o.PairCount(); ++i) o.GetPair(i);
    } catch (const JsonParseError&) {
    }
  }
  // The fixed seed makes each run try the same inputs, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string s = doc;
    // Up to three bytes change, since a place can be drawn twice; the new byte may be a NUL or
    // invalid UTF-8.
    for (int k = 0; k < 3; ++k) s[rng() % s.size()] = static_cast<char>(rng() % 256);
    try {
      TDWJSONObject o(s);
      for (size_t i = 0; i < o.PairCount(); ++i) o.GetPair(i);
    } catch (const JsonParseError&) {
    }
  }
}

}  // namespace
}  // namespace velmora::formats
