// The strict streaming reader of storage documents: what it reads, and everything it must
// refuse with the loader's format error instead of reading on.
#include "formats/json_pull_reader.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace velmora::formats {
namespace {

using Kind = JsonPullReader::Kind;

// Reads any value back as compact JSON text, strings decoded, so a test can compare what
// the reader saw.
std::string Echo(JsonPullReader& r) {
  std::string out, name;
  switch (r.Peek()) {
    case Kind::kObject:
      r.BeginObject();
      out = "{";
      while (r.NextMember(name)) {
        if (out.size() > 1) out += ",";
        out += "<" + name + ">:" + Echo(r);
      }
      return out + "}";
    case Kind::kArray:
      r.BeginArray();
      out = "[";
      while (r.NextElement()) {
        if (out.size() > 1) out += ",";
        out += Echo(r);
      }
      return out + "]";
    case Kind::kString:
      return "<" + std::string(r.String()) + ">";
    case Kind::kNumber:
      return std::string(r.Number());
    case Kind::kTrue:
    case Kind::kFalse:
      return r.Boolean() ? "true" : "false";
    case Kind::kNull:
      r.Null();
      return "null";
  }
  return "?";
}

std::string ReadWhole(std::string_view text) {
  JsonPullReader r(text);
  std::string out = Echo(r);
  r.Finish();
  return out;
}

TEST(JsonPullReader, ReadsTokensInOrder) {
  EXPECT_EQ(ReadWhole("\xEF\xBB\xBF \t\r\n{\"a\" : [1, -2.5E+3, true, false, null, {}, []],"
                      "\"B\":{\"c\":\"d\"}} \r\n"),
            "{<a>:[1,-2.5E+3,true,false,null,{},[]],<B>:{<c>:<d>}}");
  // A number is any run of its characters; judging it is the caller's part.
  EXPECT_EQ(ReadWhole("[1.2.3, +-e, 007]"), "[1.2.3,+-e,007]");
}

TEST(JsonPullReader, DecodesStrings) {
  struct Case {
    const char* json;
    std::string text;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e7\u00C7\u20AC")", "\xC3\xA7\xC3\x87\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a pair is one character of four bytes
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xC3\xA7\xE2\x82\xAC\xEF\xBF\xBD\"", "\xC3\xA7\xE2\x82\xAC\xEF\xBF\xBD"},  // U+FFFD
      {"\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\"",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},  // edges of each length
      {"\"\xC3\xA7\\n\xC3\xA7\"", "\xC3\xA7\n\xC3\xA7"},  // UTF-8 around an escape
  };
  for (const Case& c : cases) {
    JsonPullReader r(c.json);
    EXPECT_EQ(r.String(), c.text) << c.json;
    r.Finish();
  }
}

TEST(JsonPullReader, RefusesWhatTheFormatDoesNot) {
  const char* cases[] = {
      // UTF-8: overlong forms, encoded surrogates, four bytes, broken sequences.
      "\"\xC0\xAF\"",
      "\"\xC1\xBF\"",
      "\"\xE0\x80\xAF\"",
      "\"\xE0\x9F\xBF\"",
      "\"\xED\xA0\x80\"",
      "\"\xED\xBF\xBF\"",
      "\"\xF0\x9F\x98\x80\"",
      "\"\xF4\x8F\xBF\xBF\"",
      "\"\xF8\x88\x80\x80\x80\"",
      "\"\x80\"",
      "\"\xC3(\"",
      "\"\xE2\x82(\"",
      "\"\xE2\x82\"",
      "\"a\\n\xC0\xAF\"",
      // Escapes.
      R"("\q")",
      R"("\x41")",
      R"("\'")",
      R"("\u12")",
      R"("\u12G4")",
      R"("\ud800")",
      R"("\ud800x")",
      R"("\ud800\u0041")",
      R"("\ud800\ue000")",
      R"("\udc00")",
      R"("\ude00\ud83d")",
      "\"\\\xC3\xA7\"",
      // Syntax beyond the format.
      "'single'",
      "{'a':1}",
      "{a:1}",
      "{\"a\"=1}",
      "{\"a\":1;\"b\":2}",
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "[1]]",
      "{\"a\":1]",
      "[1}",
      "// c\n[]",
      "/* c */[]",
      "# c\n[]",
      "True",
      "nul",
      "tru",
      "[undefined]",
      "0x1F",
      "$1F",
      "[\"a\" \"b\"]",
      // Ends and junk.
      "",
      " ",
      "\xEF\xBB\xBF",
      "\"abc",
      "[",
      "{\"a\"",
      "{\"a\":",
      "[1] x",
      "[1] []",
      "{} }",
  };
  for (std::string_view text : cases) {
    try {
      ReadWhole(text);
      ADD_FAILURE() << "read: " << text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("[FDBS] Invalid JSON storage document: ", 0), 0u)
          << e.what();
    }
  }
  EXPECT_THROW(ReadWhole(std::string_view("[]\0", 3)), Error);
}

TEST(JsonPullReader, NestingIsBounded) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  std::string fitting = nested(64), tooDeep = nested(65), hostile(100000, '[');
  JsonPullReader fits(fitting);
  fits.SkipValue();
  fits.Finish();
  JsonPullReader deep(tooDeep);
  EXPECT_THROW(deep.SkipValue(), Error);
  JsonPullReader endless(hostile);
  EXPECT_THROW(endless.SkipValue(), Error);
}

TEST(JsonPullReader, KindsAreCheckedBeforeReading) {
  JsonPullReader r(R"({"n": 5, "s": "x"})");
  r.BeginObject();
  std::string name;
  ASSERT_TRUE(r.NextMember(name));
  EXPECT_THROW(r.String(), Error);
  EXPECT_THROW(r.Boolean(), Error);
  EXPECT_THROW(r.Null(), Error);
  EXPECT_THROW(r.BeginArray(), Error);
  EXPECT_EQ(r.Number(), "5");
  ASSERT_TRUE(r.NextMember(name));
  EXPECT_THROW(r.Number(), Error);
  EXPECT_EQ(r.String(), "x");
  EXPECT_FALSE(r.NextMember(name));
  r.Finish();
}

// Every prefix of a document is refused with the format error; none crashes or reads past
// its end (the sanitizer build watches the second part).
TEST(JsonPullReader, EveryPrefixIsRefused) {
  const std::string whole =
      "\xEF\xBB\xBF{\"a\": [1, -2.5e3, true, false, null, {\"b\": \"c\\u00e7\\ud83d\\ude00"
      "\xC3\xA7\xE2\x82\xAC\\n\"}], \"d\": {}}";
  ASSERT_EQ(
      ReadWhole(whole),
      "{<a>:[1,-2.5e3,true,false,null,{<b>:<c\xC3\xA7\xF0\x9F\x98\x80\xC3\xA7\xE2\x82\xAC\n>}]"
      ",<d>:{}}");
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    std::string part = whole.substr(0, cut);  // its own buffer, so reading past it shows
    EXPECT_THROW(ReadWhole(part), Error) << cut;
  }
}

}  // namespace
}  // namespace velmora::formats
