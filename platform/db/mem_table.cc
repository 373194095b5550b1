// The binary storage of TMemTable: fields and rows as they are, read back by
// LoadFromBinary only.
#include "platform/db/mem_table.h"

#include <algorithm>

#include "platform/error.h"

namespace velmora::db {

namespace {

constexpr char kMagic[4] = {'V', 'M', 'D', 'S'};
// The type byte of an integer above the signed 64-bit range, beside those of Variant::Type.
constexpr uint8_t kLargeUnsigned = 0x80;

// The length goes first as four bytes, so text and binary values may contain zero bytes.
void PutText(MemoryStream& s, const std::string& t) {
  s.WritePod(static_cast<uint32_t>(t.size()));
  s.Write(t);
}

// Compares the stored length with what is left in the stream before ReadString is asked for it, so
// a damaged length such as 0xFFFFFFFF ends in a StreamError here.
std::string GetText(MemoryStream& s) {
  uint32_t n = s.ReadPod<uint32_t>();
  if (n > s.Size() - s.Position()) throw StreamError("Stream read error");
  return s.ReadString(n);
}

}  // namespace

// The marks are row indices and mean nothing once the rows are gone; left behind, they would apply
// to whatever rows come next.
void TMemTable::Close() {
  deletedRows_.clear();
  DataSet::Close();
}

// The binary search needs deletedRows_ ascending, which holds as long as rows are only appended
// between marks.
bool TMemTable::RowDeleted(size_t row) const {
  return std::binary_search(deletedRows_.begin(), deletedRows_.end(), row);
}

void TMemTable::MarkLastRowDeleted() {
  if (rows_.empty()) throw Error("No row to mark as deleted");
  deletedRows_.push_back(rows_.size() - 1);
}

// Writes the header, the field definitions, the row count and then the values row by row.
// LoadFromBinary reads the same sequence with the same widths, so a change to either must be made
// in both.
void TMemTable::SaveToBinary(MemoryStream& s) const {
  s.Write(kMagic, 4);
  s.WritePod(uint32_t{1});
  s.WritePod(static_cast<uint32_t>(fields_.size()));
  for (const FieldDef& f : fields_) {
    PutText(s, f.Name);
    s.WritePod(static_cast<uint8_t>(f.DataType));
    s.WritePod(static_cast<int32_t>(f.Size));
    s.WritePod(static_cast<int32_t>(f.Precision));
    s.WritePod(static_cast<int32_t>(f.Scale));
    // A field with InKey and AutoInc set gives 1 + 8 = 9; LoadFromBinary tests the same bits.
    uint8_t flags = (f.InKey ? 1 : 0) | (f.Required ? 2 : 0) | (f.ReadOnly ? 4 : 0) |
                    (f.AutoInc ? 8 : 0) | (f.Calculated ? 16 : 0) | (f.Lookup ? 32 : 0);
    s.WritePod(flags);
  }
  s.WritePod(static_cast<uint64_t>(rows_.size()));
  for (size_t r = 0; r < rows_.size(); ++r) {
    for (size_t f = 0; f < fields_.size(); ++f) {
      // Every field gets a type byte, also where the row holds no value, because the loader finds
      // a value's field by counting.
      const Variant& v = Value(r, f);
      // Tested before the type is written: such a value, 2^63 for instance, does not fit the
      // signed eight bytes of the integer case.
      if (v.IsLargeUnsigned()) {
        s.WritePod(kLargeUnsigned);
        s.WritePod(v.ToUInt64());
        continue;
      }
      s.WritePod(static_cast<uint8_t>(v.type()));
      switch (v.type()) {
        case Variant::Type::kUnassigned:
        case Variant::Type::kNull:
          break;
        case Variant::Type::kInteger:
        case Variant::Type::kBoolean:
          s.WritePod(v.ToInt64());
          break;
        case Variant::Type::kFloat:
        case Variant::Type::kCurrency:
        case Variant::Type::kDateTime:
          s.WritePod(v.ToDouble());
          break;
        case Variant::Type::kString:
        case Variant::Type::kBytes:
          PutText(s, v.ToBytes());
          break;
      }
    }
  }
}

// Replaces the table's contents. The fields must be set before the first AppendRow, which would
// otherwise cut each row to no values.
void TMemTable::LoadFromBinary(MemoryStream& s) {
  Close();
  try {
    char magic[4];
    s.ReadExact(magic, 4);
    // The number after the magic is read only when the magic matches; any value but 1 is refused.
    if (std::string_view(magic, 4) != std::string_view(kMagic, 4) || s.ReadPod<uint32_t>() != 1) {
      throw StreamError("Invalid Stream...");
    }
    uint32_t count = s.ReadPod<uint32_t>();
    std::vector<FieldDef> defs;
    for (uint32_t i = 0; i < count; ++i) {
      FieldDef f;
      f.Name = GetText(s);
      uint8_t type = s.ReadPod<uint8_t>();
      // An ordinal outside the enumeration, 52 or more, loads as ftUnknown instead of failing the
      // load.
      f.DataType = type < kFieldTypeCount ? static_cast<FieldType>(type) : FieldType::ftUnknown;
      f.Size = s.ReadPod<int32_t>();
      f.Precision = s.ReadPod<int32_t>();
      f.Scale = s.ReadPod<int32_t>();
      uint8_t flags = s.ReadPod<uint8_t>();
      f.InKey = flags & 1, f.Required = flags & 2, f.ReadOnly = flags & 4, f.AutoInc = flags & 8;
      f.Calculated = flags & 16, f.Lookup = flags & 32;
      defs.push_back(std::move(f));
    }
    SetFields(std::move(defs));
    uint64_t rows = s.ReadPod<uint64_t>();
    for (uint64_t r = 0; r < rows; ++r) {
      std::vector<Variant> row;
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t code = s.ReadPod<uint8_t>();
        // This code is not a Variant::Type, so it has to be handled before the switch, whose
        // default would reject it.
        if (code == kLargeUnsigned) {
          row.push_back(Variant::UInt64(s.ReadPod<uint64_t>()));
          continue;
        }
        switch (static_cast<Variant::Type>(code)) {
          // Unassigned and null both load as null; neither has bytes after its type byte.
          case Variant::Type::kUnassigned:
          case Variant::Type::kNull:
            row.push_back(Variant::Null());
            break;
          case Variant::Type::kInteger:
            row.push_back(Variant(s.ReadPod<int64_t>()));
            break;
          case Variant::Type::kBoolean:
            row.push_back(Variant(s.ReadPod<int64_t>() != 0));
            break;
          case Variant::Type::kFloat:
            row.push_back(Variant(s.ReadPod<double>()));
            break;
          case Variant::Type::kCurrency:
            row.push_back(Variant::Currency(s.ReadPod<double>()));
            break;
          case Variant::Type::kDateTime:
            row.push_back(Variant::DateTime(s.ReadPod<double>()));
            break;
          case Variant::Type::kString:
            row.push_back(Variant(GetText(s)));
            break;
          case Variant::Type::kBytes:
            row.push_back(Variant::Bytes(GetText(s)));
            break;
          // The length of an unknown type's value cannot be told, so nothing after it could be
          // read in step.
          default:
            throw StreamError("Invalid Stream...");
        }
      }
      AppendRow(std::move(row));
    }
    First();
  } catch (...) {
    // SetFields has already made the table active and some rows may be in, so closing keeps a
    // half-loaded table from being seen; the caller still gets the original exception.
    Close();
    throw;
  }
}

}  // namespace velmora::db
