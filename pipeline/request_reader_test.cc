// The URL grammar, the header block and the body as the pipeline reads them.
#include "pipeline/request_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "formats/base64.h"
#include "formats/dw_params.h"
#include "pipeline/pipeline_test_util.h"

namespace velmora::pipeline {
namespace {

using formats::TDWParams;

// Runs the URL grammar alone, with no header block or body: EnsureParams reads `s.url` as it makes
// the parameter list. The returned state therefore has a list, which Text needs.
RequestState Parsed(const std::string& url, ReaderSettings settings = {}) {
  RequestState s;
  s.url = url;
  EnsureParams(settings, s);
  return s;
}

std::string Text(const RequestState& s, const char* name) {
  auto* p = s.params->GetRecName(name);
  return p ? p->AsString() : "<none>";
}

// A single path segment is the event; with two or more, the first is the server event and the
// second the event. Names come out in lower case, and a "TDM." prefix stays part of the server
// event.
TEST(UrlGrammar, UrlForms) {
  struct Case {
    const char* url;
    const char* serverEvent;
    const char* eventName;
  } cases[] = {{"/", "", ""},
               {"", "", ""},
               {"/GetNumPed?numpedtab=7", "", "getnumped"},
               {"/DWSEV/GetNumPed", "dwsev", "getnumped"},
               {"/TDM.DWSEV/GetNumPed", "tdm.dwsev", "getnumped"},
               {"/a/b/c/d", "a", "b"},
               {"/getTiposPedido/x", "gettipospedido", "x"}};
  for (const Case& c : cases) {
    RequestState s = Parsed(c.url);
    EXPECT_EQ(s.uri.ServerEvent(), c.serverEvent) << c.url;
    EXPECT_EQ(s.uri.EventName(), c.eventName) << c.url;
  }
  // Segments after the event become input parameters named by their position from 0,
  // percent-decoded: here "x" is "0" and "y%C3%A7" is "1".
  RequestState s = Parsed("/DWSEV/getTiposPedido/x/y%C3%A7");
  EXPECT_EQ(Text(s, "0"), "x");
  EXPECT_EQ(Text(s, "1"), "y\xC3\xA7");
  EXPECT_EQ(s.params->GetRecName("0")->ObjectDirection(), formats::TObjectDirection::odIN);
  // "/" with a query reads nothing at all.
  EXPECT_EQ(Parsed("/?a=1").params->Count(), 0u);
}

TEST(UrlGrammar, QueryItems) {
  // Nine items cover the odd forms. An item without "=" is a value named "undefined", "dwmark:"
  // sets the URL mark instead of a parameter, and "+" stays a plus sign.
  RequestState s = Parsed("/Ev?a=1&a=2&x=%C3%A7&y=a+b&abc&dwmark:M1&=vazio&z=%zz9");
  EXPECT_EQ(Text(s, "a"), "1");  // the first occurrence wins
  EXPECT_EQ(Text(s, "x"), "\xC3\xA7");
  EXPECT_EQ(Text(s, "y"), "a+b");
  EXPECT_EQ(Text(s, "undefined"), "abc");  // "=vazio" finds "undefined" already there
  EXPECT_EQ(s.urlMark, "M1");
  EXPECT_EQ(Text(s, "z"), "9");  // a bad escape is dropped with its two characters
  EXPECT_TRUE(s.params->GetRecName("x")->Encoded());
}

// "%uXXXX" gives one code point, so "%u20AC" becomes the three bytes E2 82 AC, and a malformed one
// is dropped whole. Under esASCII each byte above 127 becomes U+FFFD, so the two bytes of "%C3%A7"
// give two of them. A "%" at the end of the text vanishes.
TEST(UrlGrammar, PercentDecoding) {
  using formats::TEncodeSelect;
  EXPECT_EQ(PercentDecode("a%20b+c", TEncodeSelect::esUtf8), "a b+c");
  EXPECT_EQ(PercentDecode("%u00E7%u20AC", TEncodeSelect::esUtf8), "\xC3\xA7\xE2\x82\xAC");
  EXPECT_EQ(PercentDecode("x%uZZZZy", TEncodeSelect::esUtf8), "xy");
  EXPECT_EQ(PercentDecode("%C3%A7", TEncodeSelect::esASCII), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(PercentDecode("%FF", TEncodeSelect::esUtf8), "\xEF\xBF\xBD");
  EXPECT_EQ(PercentDecode("100%", TEncodeSelect::esUtf8), "100");
}

// With a server context set, the leading "ctx" segment is taken as the base server and the others
// move along by one. Numbered parameters still start at 0 after the event, so "p0" is "0".
TEST(UrlGrammar, ServerContextAndRoutesAddSegments) {
  ReaderSettings withContext;
  withContext.serverContext = "ctx";
  RequestState s = Parsed("/ctx/DWSEV/Ev/p0", withContext);
  EXPECT_EQ(s.uri.BaseServer(), "ctx");
  EXPECT_EQ(s.uri.ServerEvent(), "dwsev");
  EXPECT_EQ(s.uri.EventName(), "ev");
  EXPECT_EQ(Text(s, "0"), "p0");
}

// Reads a header block with default settings. The URL is read only when the first ordinary header
// creates the parameter list, so a block of reserved names alone leaves `params` null.
RequestState WithHeaders(const std::string& block, const std::string& url = "/Ev") {
  RequestState s;
  s.url = url;
  ReadHeaders({}, block, s);
  return s;
}

// An ordinary header is kept twice: as a line of `headers` and as a parameter with its value
// trimmed. Parameter lookup ignores letter case.
TEST(Headers, OrdinaryHeadersBecomeParameters) {
  RequestState s =
      WithHeaders("Host: localhost:8082\r\nAuthorization: Basic abc\r\nX-Nome: Maria da Silva ");
  ASSERT_TRUE(s.params);
  EXPECT_EQ(Text(s, "authorization"), "Basic abc");
  EXPECT_EQ(Text(s, "HOST"), "localhost:8082");
  EXPECT_EQ(Text(s, "x-nome"), "Maria da Silva");
  EXPECT_EQ(s.headers.Value("authorization"), "Basic abc");
  EXPECT_EQ(s.uri.EventName(), "ev");  // the URL was read with the first parameter

  // A value loses every "Name:" of its own header (in that letter case); a line without a
  // colon is a parameter of that name and value; the block is read as Windows-1252.
  s = WithHeaders("X-Eco: a X-Eco:b x-eco:c\r\nSemDoisPontos\r\nX-Cidade: S\xE3o Paulo");
  // The text removed is "X-Eco:" exactly as the line begins. Both such occurrences go, leaving " a
  // b x-eco:c", which is then trimmed; the lower-case "x-eco:" does not match and stays.
  EXPECT_EQ(Text(s, "x-eco"), "a b x-eco:c");
  // Without a colon the whole line serves as the name, and again as the parameter's value, though
  // the stored header line has an empty value.
  EXPECT_EQ(Text(s, "semdoispontos"), "SemDoisPontos");
  EXPECT_EQ(Text(s, "x-cidade"), "S\xC3\xA3o Paulo");
}

// A reserved name is also found behind a prefix such as "X-". Values are trimmed before
// conversion, so "TRUE " with its trailing space still switches compression on.
TEST(Headers, ReservedNamesSetFlags) {
  RequestState s =
      WithHeaders("datacompression: TRUE \r\nX-dwaccesstag: " + formats::EncodeStrings("tag") +
                  "\r\ndwwelcomemessage: " + formats::EncodeStrings("oi") +
                  "\r\ndwencodestrings: 1\r\nbinaryrequest: true\r\ndwassyncexec: true\r\n"
                  "dwassyncexec: false");
  EXPECT_TRUE(s.flags.compression);
  EXPECT_EQ(s.accessTag, "tag");
  EXPECT_EQ(s.welcomeMessage, "oi");
  // The header did set this flag: StringToBoolean does not take "1" for true.
  EXPECT_FALSE(s.flags.encodeStrings);
  EXPECT_TRUE(s.flags.binaryRequest);
  EXPECT_TRUE(s.flags.async);
  // Once asynchronous, a second "dwassyncexec" header is an ordinary one.
  EXPECT_EQ(Text(s, "dwassyncexec"), "false");
  // The second "dwassyncexec" is the one ordinary header in this block, so it is what makes the
  // parameter list exist for this lookup. Removing it from the block would leave `params` null.
  EXPECT_EQ(s.params->GetRecName("datacompression"), nullptr);
}

// An envelope replaces what the header gave the parameter: it starts as "X-Param" with direction
// odIN and ends as "CODCLI" with odOUT. Connection definitions are wrapped twice, since the
// envelope's text is itself the JSON that TConnectionDefs reads.
TEST(Headers, EnvelopeValuesAndConnectionDefs) {
  std::string envelope = testing::ParamEnvelope("CODCLI", "odOUT", formats::EncodeStrings("1542"));
  TConnectionDefs defs;
  defs.databaseName = "beleza";
  defs.hostName = "db";
  defs.dbPort = 3306;
  defs.databaseType = TDWDatabaseType::dbtMySQL;
  std::string defsEnvelope = testing::ConnectionDefsEnvelope(defs);
  RequestState s = WithHeaders("X-Param: " + envelope + "\r\ndwconnectiondefs: " + defsEnvelope);
  auto* p = s.params->GetRecName("codcli");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ObjectDirection(), formats::TObjectDirection::odOUT);
  EXPECT_EQ(p->AsString(), "1542");
  ASSERT_TRUE(s.connectionDefs);
  EXPECT_EQ(s.connectionDefs->databaseName, "beleza");
  EXPECT_EQ(s.connectionDefs->hostName, "db");
  EXPECT_EQ(s.connectionDefs->dbPort, 3306);
  EXPECT_EQ(s.connectionDefs->databaseType, TDWDatabaseType::dbtMySQL);
}

// Reads headers, then body, in that order, because the body's type and boundary come from the
// stored Content-Type line. The request type must be set before ReadBody, which skips the fields
// of a GET or DELETE with headers. `rawBody` views the caller's bytes, so callers look only at the
// values read from it.
RequestState WithBody(TRequestType type, const std::string& contentType, const std::string& body,
                      const std::string& url = "/Ev") {
  RequestState s;
  s.url = url;
  s.requestType = type;
  s.rawBody = body;
  ReadHeaders({}, "Host: x\r\nContent-Type: " + contentType, s);
  ReadBody({}, s);
  return s;
}

// Form fields are separated by CR LF and split at their first "=" only, so "a=1&b=2" is one field
// "a" with the value "1&b=2". The query's "c" is already in the list when the body is read, and
// that same parameter receives "3".
TEST(Body, FormLinesAndQueryOverrides) {
  RequestState post = WithBody(TRequestType::rtPost, "application/x-www-form-urlencoded",
                               "a=1&b=2\r\nc=3", "/Ev?c=q&d=4");
  EXPECT_EQ(Text(post, "a"), "1&b=2");
  EXPECT_EQ(post.params->GetRecName("b"), nullptr);
  EXPECT_EQ(Text(post, "c"), "3");  // the body overwrites the query's parameter
  EXPECT_EQ(Text(post, "d"), "4");
  RequestState get = WithBody(TRequestType::rtGet, "text/plain", "a=1");
  EXPECT_EQ(get.params->GetRecName("a"), nullptr);
  // This body holds no "=", so the entire line is a value without a name and is stored as
  // "undefined".
  RequestState json = WithBody(TRequestType::rtPost, "application/json", "{\"x\":[1,2]}");
  EXPECT_EQ(Text(json, "undefined"), "{\"x\":[1,2]}");
}

// The header has already switched the flag on, so the body's "dwassyncexec" is no longer reserved
// and is stored as an ordinary parameter. Other reserved names keep working after that.
TEST(Body, AsyncFlagIsNotClearedByALaterField) {
  RequestState s;
  s.url = "/Ev";
  s.requestType = TRequestType::rtPost;
  s.rawBody = "dwassyncexec=false\r\ndatacompression=true";
  ReadHeaders({}, "Host: x\r\ndwassyncexec: true", s);
  ReadBody({}, s);
  EXPECT_TRUE(s.flags.async);
  EXPECT_TRUE(s.flags.compression);
}

// In "obs" the soft line break is joined first, giving "linha=3D1continua", and only then does
// "=3D" become "=". In the other order, a decoded "=" at a line's end would be taken for a soft
// break.
TEST(Body, MultipartFields) {
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"numpedtab\"\r\n\r\n7\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"codfunc\"\r\n\r\n3\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"obs\"\r\n"
      "Content-Type: text/plain\r\n\r\nlinha=3D1=\r\ncontinua\r\n--XyZ--\r\n";
  RequestState s = WithBody(TRequestType::rtPost, "multipart/form-data; boundary=XyZ", body);
  EXPECT_EQ(Text(s, "numpedtab"), "7");
  EXPECT_EQ(Text(s, "codfunc"), "3");
  EXPECT_EQ(Text(s, "obs"), "linha=1continua");
  // Boundary lines are fields too. Having no "=", each is stored as "undefined" over the one
  // before, so the closing line remains.
  EXPECT_EQ(Text(s, "undefined"), "--XyZ--");
}

// The transfer-encoding line makes the cursor return everything up to the boundary as one entry,
// so CR LF bytes inside the list do not split it. The framing CR LF and the dashes before the
// boundary are stripped. The list's own bytes must not contain the boundary, here the letter "B".
TEST(Body, BinaryParameterListInAnOctetStreamPart) {
  TDWParams sent;
  sent.CreateParam("codcli").SetAsInteger(1542);
  sent.CreateParam("nome", "Jos\xC3\xA9");
  MemoryStream stream;
  sent.SaveToStream(stream);
  std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"binarydata\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: binary\r\n\r\n" +
      stream.Bytes() + "\r\n--B--\r\n";
  RequestState s = WithBody(TRequestType::rtPost, "multipart/form-data; boundary=B", body);
  EXPECT_EQ(s.params->GetRecName("codcli")->AsInteger(), 1542);
  EXPECT_EQ(Text(s, "nome"), "Jos\xC3\xA9");
}

// Entries are counted without blank lines. In the first case the disposition for "x" is entry 3
// and follows "b=2", so reading skips to the part after "--B" and "x" is lost. In the second it is
// entry 2, where no boundary line is required.
TEST(Body, MultipartQuirks) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::pair<const char*, const char*>> params;  // "<none>" when absent
  } cases[] = {
      {"a part not after a boundary line gives way to the part after the next boundary",
       "a=1\r\nb=2\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nvx\r\n--B\r\n"
       "Content-Disposition: form-data; name=\"y\"\r\n\r\nvy\r\n--B--",
       {{"a", "1"}, {"b", "2"}, {"x", "<none>"}, {"y", "vy"}, {"undefined", "--B--"}}},
      {"a part among the first two entries needs no boundary line before it",
       "a=1\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nvx\r\n--B--",
       {{"a", "1"}, {"x", "vx"}, {"undefined", "--B--"}}},
      {"without a boundary after it, reading ends with the disposition as a name",
       "a=1\r\nb=2\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nvx",
       {{"content-disposition: form-data; name", ""}, {"x", "<none>"}, {"undefined", "<none>"}}},
      {"an octet-stream value is its last line, with =3D read as =",
       "--B\r\nContent-Disposition: form-data; name=\"o\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\nl1\r\nl2=3Dx\r\n--B--",
       {{"o", "l2=x"}}},
      {"soft line breaks join lines; an octet-stream line replaces what came before",
       "--B\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nab=\r\ncd\r\n"
       "Content-Type: application/octet-stream\r\nOCT\r\nContent-Type: text/plain\r\nef\r\n"
       "--B--",
       {{"t", "OCTef"}}},
      {"quotes are dropped from the field name",
       "--B\r\nContent-Disposition: form-data; "
       "name=\"n\"o\"me\"\r\n\r\nv\r\n--B--",
       {{"nome", "v"}}},
  };
  // The soft-break case runs like this: "ab=" and "cd" join to "abcd", the octet-stream line "OCT"
  // replaces that, and after the switch back to text "ef" is appended to "OCT".
  for (const Case& c : cases) {
    RequestState s = WithBody(TRequestType::rtPost, "multipart/form-data; boundary=B", c.body);
    for (const auto& [name, value] : c.params) EXPECT_EQ(Text(s, name), value) << c.what;
  }
}

// Body values are converted one by one as they are stored, while field names keep their received
// bytes. Headers differ: their whole block is converted before it is split, names included.
TEST(Body, HighBytesAreReadInTheEightBitCodePage) {
  RequestState s = WithBody(TRequestType::rtPost, "text/plain", "nome=Jos\xE9\r\n\x80=euro");
  EXPECT_EQ(Text(s, "nome"), "Jos\xC3\xA9");
  EXPECT_EQ(Text(s, "\xC2\x80"), "<none>");  // names are not converted
  EXPECT_EQ(Text(s, "\x80"), "euro");
}

// Only letter case may vary in the envelope's opening. The order of its two keys and the single
// space after the comma are part of the text searched for.
TEST(Body, EnvelopeValuesInAnyLetterCase) {
  std::string envelope =
      "{\"OBJECTTYPE\":\"toParam\", \"DIRECTION\":\"odOUT\", \"Encoded\":\"true\", "
      "\"ValueType\":\"ovString\", \"CODCLI\":\"" +
      formats::EncodeStrings("77") + "\"}";
  RequestState s = WithBody(TRequestType::rtPost, "text/plain", "x=" + envelope);
  auto* p = s.params->GetRecName("codcli");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ObjectDirection(), formats::TObjectDirection::odOUT);
  EXPECT_EQ(p->AsString(), "77");
}

// Every reserved name, as a header and as a body field: it sets its flag or value and
// becomes no parameter.
TEST(ReservedNames, SetTheirFlagsAndBecomeNoParameters) {
  // As a header or body field, the name loses everything up to its first dot, so "TDM.Outro" ends
  // as "outro". A query parameter of the same name keeps the prefix.
  std::string serverEvent =
      testing::ParamEnvelope("N", "odIN", formats::EncodeStrings("TDM.Outro"));
  TConnectionDefs defs;
  defs.databaseName = "beleza";
  std::string defsEnvelope = testing::ConnectionDefsEnvelope(defs);
  struct Case {
    const char* name;
    std::string value;
    std::function<bool(const RequestState&)> set;
  } cases[] = {
      {"DWWelcomeMessage", formats::EncodeStrings("oi"),
       [](const RequestState& s) { return s.welcomeMessage == "oi"; }},
      {"dwaccesstag", formats::EncodeStrings("tag"),
       [](const RequestState& s) { return s.accessTag == "tag"; }},
      {"datacompression", "true", [](const RequestState& s) { return s.flags.compression; }},
      {"dwencodestrings", "true", [](const RequestState& s) { return s.flags.encodeStrings; }},
      {"dwusecript", "true", [](const RequestState& s) { return s.flags.useCript; }},
      {"dwassyncexec", "true", [](const RequestState& s) { return s.flags.async; }},
      {"binaryrequest", "true", [](const RequestState& s) { return s.flags.binaryRequest; }},
      {"BinaryCompatibleMode", "true",
       [](const RequestState& s) { return s.flags.binaryCompatible; }},
      {"dwconnectiondefs", defsEnvelope,
       [](const RequestState& s) {
         return s.connectionDefs && s.connectionDefs->databaseName == "beleza";
       }},
      {"dwservereventname", serverEvent,
       [](const RequestState& s) { return s.uri.ServerEvent() == "outro"; }},
  };
  for (const Case& c : cases) {
    // The prefix makes every case also check that the reserved name is found inside a longer one.
    std::string name = std::string("X-") + c.name;
    // "Host" is an ordinary header that brings the parameter list into being; the lookup for an
    // absent name below would otherwise go through a null pointer.
    RequestState header = WithHeaders("Host: x\r\n" + name + ": " + c.value);
    EXPECT_TRUE(c.set(header)) << "header " << c.name;
    EXPECT_EQ(header.params->GetRecName(name), nullptr) << "header " << c.name;
    // The field is cut at its first "=" only, so an encoded value that itself contains "=" arrives
    // whole.
    RequestState field = WithBody(TRequestType::rtPost, "text/plain", name + "=" + c.value);
    EXPECT_TRUE(c.set(field)) << "field " << c.name;
    EXPECT_EQ(field.params->GetRecName(name), nullptr) << "field " << c.name;
  }
}

// Whether a body can be read in two passes: only when no field is a parameter envelope or
// a binary list (reserved names are read in the first pass, so they do not count).
TEST(Body, BodiesReadableInTwoPasses) {
  // Stops right after the quote that opens the direction, which is all the check looks for. It
  // contains no "=", so a line starting with it is a field without a name.
  std::string marker = "{\"ObjectType\":\"toParam\", \"Direction\":\"";
  struct Case {
    const char* what;
    std::string contentType;
    std::string body;
    // An envelope counts even under a reserved name, because the check looks at values without
    // asking whether the name is reserved. It sees multipart values after their lines are joined,
    // hence the false for the soft-break case.
    bool twoPasses;
  } cases[] = {
      {"form lines", "application/x-www-form-urlencoded", "a=1&b=2\r\nc=\xE9\r\nsem nome", true},
      {"no body", "text/plain", "", true},
      {"a reserved name inside a field name", "text/plain", "a=1\r\nX-DWAccessTag=abc", true},
      {"an envelope", "text/plain", "a=1\r\nx=" + marker + "odIN\"}", false},
      {"an envelope in other letter case", "text/plain",
       "x={\"OBJECTTYPE\":\"TOPARAM\", \"DIRECTION\":\"odIN\"}", false},
      {"an envelope without a name", "text/plain", marker + "odIN\"}", false},
      {"an envelope as a reserved field's value", "text/plain", "dwaccesstag=" + marker + "odIN\"}",
       false},
      {"a binary list", "application/octet-stream", "binarydata=xyz", false},
      {"\"binarydata\" in a body that is no octet-stream", "text/plain", "binarydata=xyz", true},
      {"a binary list in an octet-stream part", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"binarydata\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\nxyz\r\n--B--",
       false},
      {"an envelope that only a soft line break makes", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\n{\"ObjectType\":\"to=\r\n"
       "Param\", \"Direction\":\"odIN\"}\r\n--B--",
       false},
      {"plain parts", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\nv\r\n--B--", true},
  };
  for (const Case& c : cases) {
    RequestState s;
    s.url = "/Ev";
    s.requestType = TRequestType::rtPost;
    s.rawBody = c.body;
    // The headers must be read first: whether "binarydata" is a list, and where parts end, depends
    // on the stored Content-Type.
    ReadHeaders({}, "Host: x\r\nContent-Type: " + c.contentType, s);
    EXPECT_EQ(BodyFieldsHoldNoEnvelopeOrList(s), c.twoPasses) << c.what;
  }
}

// Reserved names first and text values after give what one pass in order gives: the
// parameters in the same order with the same values, the same flags and URL parts. The
// cases are the orders in which one field decides what a later one is.
TEST(Body, TwoPassesReadWhatOnePassReads) {
  std::string event = formats::EncodeStrings("TDM.Outro");
  std::string eventEnvelope =
      "{\"ObjectType\":\"toParam\", \"Direction\":\"odIN\", "
      "\"Encoded\":\"true\", \"ValueType\":\"ovString\", \"v\":\"" +
      event + "\"}";
  struct Case {
    const char* what;
    // An empty block leaves the parameter list unmade and the URL unread until the first text
    // field. The two server-event cases use this to put the name before and after the URL is read.
    std::string headers;
    std::string body;
  } cases[] = {
      {"text and reserved fields interleaved", "Host: x",
       "a=1\r\ndwaccesstag=" + formats::EncodeStrings("tag") +
           "\r\nb=\xE9\r\ndatacompression=true"},
      {"a second dwassyncexec is an ordinary field once the first set the flag", "Host: x",
       "dwassyncexec=true\r\na=1\r\ndwassyncexec=again\r\nb=2"},
      {"a false dwassyncexec leaves the next one reserved", "Host: x",
       "dwassyncexec=false\r\nX-dwassyncexec=true\r\ndwassyncexec=third"},
      {"the server-event name after the first text field, without ordinary headers", "",
       "a=1\r\ndwservereventname=" + eventEnvelope},
      {"the server-event name before the first text field, without ordinary headers", "",
       "dwservereventname=" + eventEnvelope + "\r\na=1"},
      {"a field that overwrites a query item", "Host: x", "q=body\r\ndwencodestrings=true"},
  };
  for (const Case& c : cases) {
    auto read = [&c](bool twoPasses) {
      RequestState s;
      s.url = "/Ev?q=query";
      s.requestType = TRequestType::rtPost;
      s.rawBody = c.body;
      ReadHeaders({}, c.headers, s);
      // Must come before the flag is saved below, since parameters may themselves switch the
      // asynchronous flag on.
      EXPECT_TRUE(ReadBodyFlags({}, s));
      if (twoPasses) {
        // Saved because the first pass may change it. For "dwassyncexec=true, a=1,
        // dwassyncexec=again", a text pass starting from true would take the first field for an
        // ordinary one and add that parameter ahead of "a".
        bool async = s.flags.async;
        // Stores no text values, yet still makes the list and reads the URL at the first ordinary
        // field, so a later server-event name meets the same URL parts as in a single pass.
        ReadBodyFields({}, s, BodyFields::kAllButText);
        ReadBodyFields({}, s, BodyFields::kText, async);
      } else {
        ReadBodyFields({}, s);
      }
      // Gives ToJSON a list to work on even if neither headers nor body held an ordinary entry.
      EnsureParams({}, s);
      return s;
    };
    RequestState one = read(false), two = read(true);
    // Comparing the JSON of the whole list checks the order of the parameters as well as their
    // names and values.
    EXPECT_EQ(two.params->ToJSON(), one.params->ToJSON()) << c.what;
    // The base server is compared too, because a server-event name can push URL parts from one
    // place to another.
    EXPECT_EQ(two.uri.BaseServer(), one.uri.BaseServer()) << c.what;
    EXPECT_EQ(two.uri.ServerEvent(), one.uri.ServerEvent()) << c.what;
    EXPECT_EQ(two.uri.EventName(), one.uri.EventName()) << c.what;
    EXPECT_EQ(two.accessTag, one.accessTag) << c.what;
    EXPECT_EQ(two.flags.async, one.flags.async) << c.what;
    EXPECT_EQ(two.flags.compression, one.flags.compression) << c.what;
    EXPECT_EQ(two.flags.encodeStrings, one.flags.encodeStrings) << c.what;
  }
}

// The name is taken from the query while the flags are read, so an empty body is enough. For a
// POST the value is used as plain text, without the decoding that GET and DELETE apply. "/Ev" has
// no server event to move aside, so only that part changes and the event stays "ev".
TEST(Body, ServerEventNameFromAParameter) {
  RequestState s =
      WithBody(TRequestType::rtPost, "text/plain", "", "/Ev?dwservereventname=TDM.Outro");
  EXPECT_EQ(s.uri.ServerEvent(), "tdm.outro");
  EXPECT_EQ(s.uri.EventName(), "ev");
}

}  // namespace
}  // namespace velmora::pipeline
