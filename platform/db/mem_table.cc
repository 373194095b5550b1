#include "platform/db/mem_table.h"

#include <utility>
#include <variant>

#include "platform/error.h"
#include "platform/text/code_page.h"
#include "platform/text/date_time.h"
#include "platform/text/number_format.h"
#include "platform/text/strings.h"

namespace velmora::db {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw Error("[FDBS] Invalid JSON storage document: " + what);
}

// A parsed node of the document; objects keep their members in order.
struct Node {
  enum class Kind { kNull, kBool, kNumber, kString, kObject, kArray } kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // numbers and strings
  std::vector<std::pair<std::string, Node>> members;
  std::vector<Node> items;
};

// A strict reader: the escapes and UTF-8 forms the format allows, nothing more.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
  }

  Node Document() {
    Skip();
    if (Peek() != '{') Fail("the first token is not \"{\"");
    Node n = Value(0);
    return n;
  }

 private:
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void Skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
      ++i_;
  }
  void Expect(char c) {
    Skip();
    if (Peek() != c) Fail(std::string("expected \"") + c + "\" at byte " + std::to_string(i_));
    ++i_;
  }

  Node Value(int depth) {
    if (depth > 64) Fail("nesting too deep");
    Skip();
    Node n;
    char c = Peek();
    if (c == '{') {
      ++i_;
      n.kind = Node::Kind::kObject;
      Skip();
      if (Peek() == '}') {
        ++i_;
        return n;
      }
      for (;;) {
        Skip();
        if (Peek() != '"') Fail("expected a member name at byte " + std::to_string(i_));
        std::string name = String();
        Expect(':');
        n.members.emplace_back(std::move(name), Value(depth + 1));
        Skip();
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        Expect('}');
        return n;
      }
    }
    if (c == '[') {
      ++i_;
      n.kind = Node::Kind::kArray;
      Skip();
      if (Peek() == ']') {
        ++i_;
        return n;
      }
      for (;;) {
        n.items.push_back(Value(depth + 1));
        Skip();
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        Expect(']');
        return n;
      }
    }
    if (c == '"') {
      n.kind = Node::Kind::kString;
      n.text = String();
      return n;
    }
    if (s_.substr(i_, 4) == "true") return i_ += 4, n.kind = Node::Kind::kBool, n.boolean = true, n;
    if (s_.substr(i_, 5) == "false") return i_ += 5, n.kind = Node::Kind::kBool, n;
    if (s_.substr(i_, 4) == "null") return i_ += 4, n;
    size_t start = i_;
    while (i_ < s_.size() &&
           std::string_view("+-.0123456789Ee").find(s_[i_]) != std::string_view::npos)
      ++i_;
    if (i_ == start) Fail("unexpected character at byte " + std::to_string(i_));
    n.kind = Node::Kind::kNumber;
    n.text = std::string(s_.substr(start, i_ - start));
    return n;
  }

  unsigned Hex4() {
    if (i_ + 4 > s_.size()) Fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = text::HexDigitValue(s_[i_++]);
      if (d < 0) Fail("bad \\u escape");
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  }

  std::string String() {
    ++i_;  // the opening quote
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) Fail("unterminated string");
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c == '\\') {
        if (++i_ >= s_.size()) Fail("unterminated string");
        char e = s_[i_++];
        switch (e) {
          case '"':
            out += '"';
            break;
          case '/':
            out += '/';
            break;
          case '\\':
            out += '\\';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            char32_t cp = Hex4();
            if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
              i_ += 2;
              char32_t low = Hex4();
              if (low < 0xDC00 || low > 0xDFFF) Fail("bad surrogate pair");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
              Fail("lone surrogate");
            }
            text::AppendUtf8(out, cp);
            break;
          }
          default:
            Fail(std::string("escape \\") + e + " is not allowed");
        }
        continue;
      }
      // One to three byte UTF-8 sequences only.
      int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : -1;
      if (extra < 0 || (c >= 0x80 && c < 0xC2))
        Fail("malformed UTF-8 at byte " + std::to_string(i_));
      if (i_ + extra >= s_.size()) Fail("malformed UTF-8 at the end");
      for (int k = 1; k <= extra; ++k) {
        if ((static_cast<unsigned char>(s_[i_ + k]) & 0xC0) != 0x80) Fail("malformed UTF-8");
      }
      out.append(s_, i_, extra + 1);
      i_ += extra + 1;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Members of an object taken in their fixed order; a member out of order is left over and
// fails the load at Finish.
class Members {
 public:
  Members(const Node& object, const char* what) : o_(object), what_(what) {
    if (object.kind != Node::Kind::kObject) Fail(std::string(what) + " is not an object");
  }
  const Node* Take(std::string_view name) {
    if (next_ < o_.members.size() && text::EqualsIgnoreCase(o_.members[next_].first, name)) {
      return &o_.members[next_++].second;
    }
    return nullptr;
  }
  const Node& Required(std::string_view name, Node::Kind kind) {
    const Node* n = Take(name);
    if (!n || n->kind != kind) Fail(std::string(what_) + " lacks \"" + std::string(name) + "\"");
    return *n;
  }
  bool Bool(std::string_view name, bool fallback) {
    const Node* n = Take(name);
    return n && n->kind == Node::Kind::kBool ? n->boolean : fallback;
  }
  int64_t Int(std::string_view name, int64_t fallback) {
    const Node* n = Take(name);
    int64_t v;
    return n && n->kind == Node::Kind::kNumber && text::TryStrToInt64(n->text, v) ? v : fallback;
  }
  std::string Text(std::string_view name) {
    const Node* n = Take(name);
    return n && n->kind == Node::Kind::kString ? n->text : std::string();
  }
  void Skip(std::initializer_list<const char*> names) {
    for (const char* n : names) Take(n);
  }
  void Finish() {
    if (next_ < o_.members.size()) {
      Fail("member \"" + o_.members[next_].first + "\" of " + what_ + " is not recognised");
    }
  }

 private:
  const Node& o_;
  const char* what_;
  size_t next_ = 0;
};

constexpr std::pair<const char*, FieldType> kStorageTypes[] = {
    {"Boolean", FieldType::ftBoolean},
    {"SByte", FieldType::ftShortint},
    {"Int16", FieldType::ftSmallint},
    {"Int32", FieldType::ftInteger},
    {"Int64", FieldType::ftLargeint},
    {"Byte", FieldType::ftByte},
    {"UInt16", FieldType::ftWord},
    {"UInt32", FieldType::ftLongWord},
    {"UInt64", FieldType::ftLargeint},
    {"Single", FieldType::ftSingle},
    {"Double", FieldType::ftFloat},
    {"Extended", FieldType::ftExtended},
    {"Currency", FieldType::ftCurrency},
    {"BCD", FieldType::ftBCD},
    {"FmtBCD", FieldType::ftFMTBcd},
    {"Date", FieldType::ftDate},
    {"Time", FieldType::ftTime},
    {"DateTime", FieldType::ftDateTime},
    {"DateTimeStamp", FieldType::ftTimeStamp},
    {"AnsiString", FieldType::ftString},
    {"Memo", FieldType::ftMemo},
    {"HMemo", FieldType::ftMemo},
    {"WideString", FieldType::ftWideString},
    {"WideMemo", FieldType::ftWideMemo},
    {"XML", FieldType::ftWideMemo},
    {"WideHMemo", FieldType::ftWideMemo},
    {"ByteString", FieldType::ftVarBytes},
    {"Blob", FieldType::ftBlob},
    {"HBlob", FieldType::ftBlob},
    {"HBFile", FieldType::ftBlob},
    {"GUID", FieldType::ftGuid}};

int Digits(const std::string& t, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (i >= t.size() || t[i] < '0' || t[i] > '9') Fail("bad date or time \"" + t + "\"");
    v = v * 10 + (t[i] - '0');
  }
  return v;
}

Variant ColumnValue(const std::string& typeName, FieldType type, const Node& n) {
  if (n.kind == Node::Kind::kNull) return Variant::Null();
  switch (type) {
    case FieldType::ftBoolean:
      if (n.kind != Node::Kind::kBool) Fail("a Boolean value is not true or false");
      return Variant(n.boolean);
    case FieldType::ftShortint:
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftLargeint:
    case FieldType::ftByte:
    case FieldType::ftWord:
    case FieldType::ftLongWord: {
      int64_t v;
      if (!text::TryStrToInt64(n.text, v)) Fail("\"" + n.text + "\" is no integer");
      return Variant(v);
    }
    case FieldType::ftSingle:
    case FieldType::ftFloat:
    case FieldType::ftExtended:
    case FieldType::ftCurrency:
    case FieldType::ftBCD:
    case FieldType::ftFMTBcd: {
      double v;
      if (!text::TryStrToFloat(n.text, v, '.')) Fail("\"" + n.text + "\" is no number");
      return Variant(v);
    }
    case FieldType::ftDate:
    case FieldType::ftDateTime:
    case FieldType::ftTimeStamp: {
      text::DateTimeParts p;
      p.year = Digits(n.text, 0, 4), p.month = Digits(n.text, 4, 2), p.day = Digits(n.text, 6, 2);
      if (n.text.size() > 8) {
        if (n.text[8] != 'T') Fail("bad date-time \"" + n.text + "\"");
        p.hour = Digits(n.text, 9, 2), p.minute = Digits(n.text, 11, 2),
        p.second = Digits(n.text, 13, 2);
      }
      return Variant::DateTime(text::EncodeDateTime(p));
    }
    case FieldType::ftTime: {
      int h = Digits(n.text, 0, 2), m = Digits(n.text, 2, 2), s = Digits(n.text, 4, 2);
      return Variant::DateTime((h * 3600.0 + m * 60.0 + s) / 86400.0);
    }
    case FieldType::ftVarBytes:
    case FieldType::ftBlob: {
      std::string bytes;
      if (n.text.size() % 2) Fail("odd hexadecimal text");
      for (size_t i = 0; i < n.text.size(); i += 2) {
        auto hex = [&](char c) {
          int d = text::HexDigitValue(c);
          if (d < 0) Fail("bad hexadecimal text");
          return d;
        };
        bytes += static_cast<char>(hex(n.text[i]) * 16 + hex(n.text[i + 1]));
      }
      return Variant::Bytes(std::move(bytes));
    }
    case FieldType::ftString:
    case FieldType::ftMemo:
      // Text of the ANSI kinds holds what the 8-bit code page can.
      return Variant(text::Win1252ToUtf8(text::Utf8ToWin1252(n.text)));
    default:
      (void)typeName;
      return Variant(n.kind == Node::Kind::kBool ? (n.boolean ? "True" : "False") : n.text);
  }
}

}  // namespace

FieldType StorageDataType(std::string_view name) {
  for (const auto& [n, t] : kStorageTypes) {
    if (text::EqualsIgnoreCase(n, name)) return t;
  }
  return FieldType::ftUnknown;
}

void TMemTable::LoadFromJSONStorage(std::string_view document) {
  Close();
  try {
    Node root = Parser(document).Document();
    Members top(root, "the document");
    const Node* managerNode = nullptr;
    Node wrapper;
    if (const Node* fdbs = top.Take("FDBS")) {
      Members inside(*fdbs, "FDBS");
      inside.Int("Version", 15);
      managerNode = &inside.Required("Manager", Node::Kind::kObject);
      inside.Finish();
    } else {
      managerNode = &top.Required("Manager", Node::Kind::kObject);
    }
    top.Finish();

    Members manager(*managerNode, "Manager");
    manager.Text("Name");
    manager.Skip({"CaseSensitive", "EnforceConstraints", "Locale"});
    bool journal = manager.Bool("UpdatesRegistry", false);
    manager.Skip(
        {"Round2Scale", "CheckPrecision", "StrsTrim2Len", "CheckNotNull", "CheckReadOnly"});
    const Node& tables = manager.Required("TableList", Node::Kind::kArray);
    const Node& relations = manager.Required("RelationList", Node::Kind::kArray);
    if (!relations.items.empty()) Fail("relations are not supported");
    if (journal) {
      if (const Node* j = manager.Take("UpdatesJournal")) {
        Members updates(*j, "UpdatesJournal");
        updates.Int("SavePoint", 0);
        updates.Required("Changes", Node::Kind::kArray);
        updates.Finish();
      }
    }
    manager.Finish();
    if (tables.items.size() != 1) Fail("the table list must hold one table");

    Members table(tables.items[0], "Table");
    if (table.Text("class") != "Table") Fail("the table element has no class \"Table\"");
    table.Skip({"Name", "SourceName", "SourceID", "TabID", "CaseSensitive", "EnforceConstraints",
                "Locale", "MinimumCapacity", "Nested", "Round2Scale", "CheckPrecision",
                "StrsTrim2Len", "CheckNotNull", "CheckReadOnly", "InlineDataSize"});
    const Node& columns = table.Required("ColumnList", Node::Kind::kArray);
    if (!table.Required("ConstraintList", Node::Kind::kArray).items.empty())
      Fail("constraints are not supported");
    if (!table.Required("ViewList", Node::Kind::kArray).items.empty())
      Fail("views are not supported");
    const Node& rows = table.Required("RowList", Node::Kind::kArray);
    table.Finish();

    std::vector<FieldDef> defs;
    std::vector<std::string> typeNames;
    for (const Node& c : columns.items) {
      Members col(c, "Column");
      if (col.Text("class") != "Column") Fail("a column element has no class \"Column\"");
      FieldDef d;
      d.Name = col.Text("Name");
      col.Skip({"SourceName", "SourceID"});
      std::string typeName = col.Text("DataType");
      d.DataType = StorageDataType(typeName.empty() ? "Unknown" : typeName);
      d.Precision = static_cast<int>(col.Int("Precision", 0));
      d.Scale = static_cast<int>(col.Int("Scale", 0));
      d.Size = static_cast<int>(col.Int("Size", 0));
      col.Skip({"Searchable"});
      d.Required = !col.Bool("AllowNull", true);
      col.Skip({"FixedLen", "BlobData"});
      d.ReadOnly = col.Bool("ReadOnly", false);
      d.AutoInc = col.Bool("AutoInc", false);
      col.Skip({"ROWID", "Default", "RowVersion", "Internal"});
      d.Calculated = col.Bool("Calculated", false);
      col.Skip({"Volatile", "Unnamed", "Virtual", "Base", "Expr", "AutoIncrement",
                "AutoIncrementSeed", "AutoIncrementStep", "Caption", "Expression", "OAllowNull",
                "OUnique", "OReadOnly", "OInUpdate", "OInWhere"});
      d.InKey = col.Bool("OInKey", false);
      col.Skip({"OAfterInsChanged", "OAfterUpdChanged", "OriginName", "OriginTabName",
                "OriginColName", "SourceDataType", "SourcePrecision", "SourceScale", "SourceSize",
                "SourceDataTypeName", "SourceDirectory", "SourceGenerator"});
      col.Finish();
      if (d.Name.empty()) Fail("a column has no name");
      defs.push_back(std::move(d));
      typeNames.push_back(typeName);
    }
    SetFields(defs);

    for (const Node& r : rows.items) {
      Members row(r, "Row");
      row.Int("RowID", 0);
      row.Skip({"RowState", "RowPriorState"});
      const Node* original = row.Take("Original");
      const Node* current = row.Take("Current");
      row.Take("Proposed");
      row.Finish();
      const Node* values = current ? current : original;
      std::vector<Variant> cells(defs.size(), Variant::Null());
      if (values) {
        Members v(*values, "the row's values");
        for (size_t i = 0; i < defs.size(); ++i) {
          if (const Node* n = v.Take(defs[i].Name))
            cells[i] = ColumnValue(typeNames[i], defs[i].DataType, *n);
        }
        v.Finish();
      }
      AppendRow(std::move(cells));
    }
    First();
  } catch (...) {
    Close();
    throw;
  }
}

}  // namespace velmora::db
