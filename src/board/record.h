// One entry of zelto.dat as it lies on disk, for everything outside the
// plug-in: the door's host, the sysop commands and the check. This is the one
// place on this side that knows the record's layout.
//
//   offset   0  Name       80  Sysop      160  Number     240  Disk
//   offset 320  Nodes     400  Speed      480  Comment1   560  Comment2
//
// Each field is a CP437 text ended by a zero byte inside its 80 bytes, so it
// holds at most 79 characters; bytes after the zero carry no meaning. A
// record whose Name is empty is a blank slot, and the list is the run of
// records from the start of the file up to the first blank one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zelto::board {

inline constexpr size_t kFieldCount = 8;
inline constexpr size_t kFieldSize = 80;
inline constexpr size_t kFieldTextMax = kFieldSize - 1;  // room for the zero
inline constexpr size_t kRecordSize = kFieldCount * kFieldSize;
// Entries the list can hold: the most the door's signed 16-bit count numbers.
inline constexpr int32_t kEntryCapacity = 32767;

// The fields in their order in the record.
enum class Field : uint8_t { kName, kSysop, kNumber, kDisk, kNodes, kSpeed, kComment1, kComment2 };

inline constexpr std::array<Field, kFieldCount> kFields = {
    Field::kName,  Field::kSysop, Field::kNumber,   Field::kDisk,
    Field::kNodes, Field::kSpeed, Field::kComment1, Field::kComment2,
};

// The field's name on the command line (--name) and in CSV and JSON.
std::string_view FieldName(Field field);
// The field of that name (exact, lower case); nothing for any other text.
std::optional<Field> FieldNamed(std::string_view name);

class Record {
 public:
  using Bytes = std::array<char, kRecordSize>;

  // A blank record: 640 zero bytes.
  Record() = default;
  explicit Record(const Bytes& bytes) : bytes_(bytes) {}
  // The record in the first 640 bytes of data, which must hold that many.
  static Record FromBytes(std::span<const char> data);

  const Bytes& bytes() const { return bytes_; }

  // The field's text up to its zero; a damaged field without one gives its
  // 80 bytes, and nothing beyond them is read.
  std::string_view Text(Field field) const;
  // Stores text (CP437 bytes, cut to 79) in the field and zeroes the rest of
  // its 80 bytes.
  void SetText(Field field, std::string_view text);

  // The same texts with zeros after each (a field with no zero keeps its
  // first 79 bytes): the record as every writer stores one it has made, so
  // that no bytes of what a slot or buffer held before go with it.
  Record Whole() const;

  // True when the Name is empty: a free slot, not an entry.
  bool IsBlank() const { return bytes_[0] == '\0'; }

  bool operator==(const Record&) const = default;

 private:
  Bytes bytes_{};
};

}  // namespace zelto::board
