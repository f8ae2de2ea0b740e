// Test patches describe their own results: beside a block of data comes a table that says where each item lies and
// how it is shown. Neither is trusted; an item that lies outside the data is reported as such.
#pragma once

#include <jox/qebTypes.h>

// Turns debug data into text. An entry of the decode table is shown if its selection bits meet both nibbles of the
// mask. *pSize is the room in `text` on entry, and the bytes used with the terminator on return. With a map buffer of
// more than columns x rows bytes, pixel failures and test areas are also drawn as maps.
JOX_API qebResult_t parsePatchDebugToBuffer(const uint8_t* data, uint32_t dataLength, const uint8_t* table,
                                            uint32_t tableLength, uint8_t selectionMask, char* text, uint32_t* pSize,
                                            uint8_t* map, uint32_t mapSize);

enum parsePatchResultFormat_t : uint32_t {
  PARSE_PATCH_FORMAT_UNSIGNED = 0,
  PARSE_PATCH_FORMAT_HEX = 0x1,
  PARSE_PATCH_FORMAT_TENTHS = 0x2,
  PARSE_PATCH_FORMAT_HUNDREDTHS = 0x4,
  PARSE_PATCH_FORMAT_SIGNED = 0x08000000,
};

struct parsePatchResultRow_t {
  uint32_t formatFlags;  // parsePatchResultFormat_t
  uint32_t testNumber;
  uint32_t value;
};

// Of the options below; their bits 0xF0 and 0x07 must each meet an entry's selection bits.
inline constexpr uint8_t PARSE_PATCH_OPTION_SHORT_TABLE = 0x08;

// Judges a patch's measurements by its own test-information table and writes one line for each. *pSize is as above.
// `rows` and pRowCount (capacity on entry, count on return) are optional. A table that ends early gives
// BUFFER_TOO_SMALL, and leaves both counts as they were.
JOX_API qebResult_t parsePatchDebugTestInfoToBuffer(const uint8_t* data, uint32_t dataLength, const uint8_t* table,
                                                    uint32_t tableLength, uint8_t options, uint32_t testNumberBase,
                                                    char* text, uint32_t* pSize, parsePatchResultRow_t* rows,
                                                    uint32_t* pRowCount);
