// The fields of the 100-byte header that opens an SQLite database file, for the code that reads the file without
// SQLite. All are big-endian.
#pragma once

#include "pal/os/palBytes.h"

namespace qebStg::fileHeader {

inline constexpr uint32_t kSize = 100;
inline constexpr uint32_t kPageSize = 16;        // u16; 1 stands for 65536
inline constexpr uint32_t kWriteVersion = 18;    // u8: the format of writing, 1 with a rollback journal, 2 with a log
inline constexpr uint32_t kReadVersion = 19;     // u8: the format of reading, as the format of writing
inline constexpr uint32_t kReservedBytes = 20;   // u8: unused at the end of each page
inline constexpr uint32_t kChangeCounter = 24;   // u32
inline constexpr uint32_t kPageCount = 28;       // u32, valid only while kValidFor equals the change counter
inline constexpr uint32_t kFirstFreeTrunk = 32;  // u32, followed by the u32 count of free pages
inline constexpr uint32_t kValidFor = 92;        // u32: the change counter of the writer that set the page count

inline constexpr uint32_t kLargestPage = 65536;

// A field of a header, or 0 if the bytes end before it.
constexpr uint32_t u32At(pal::Bytes header, uint32_t offset) {
  pal::ByteReader in{header};
  in.seek(offset);
  return in.u32be();
}

// The page size that the header states; 0 if the bytes end before it.
constexpr uint32_t statedPageSize(pal::Bytes header) {
  pal::ByteReader in{header};
  in.seek(kPageSize);
  const uint32_t field = in.u16be();
  return field == 1 ? kLargestPage : field;
}

}  // namespace qebStg::fileHeader
