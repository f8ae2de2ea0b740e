// What the shape of a record says of the table that it can belong to, for the scan of a damaged file's pages and for
// the witnesses that vouch for the rows that it finds.
#pragma once

#include <climits>

#include "qebStg/keySet.h"
#include "qebStg/pageFormat.h"
#include "qebStg/tables.h"

namespace qebStg::rowShape {

using pages::Record;
using pages::Value;

inline constexpr uint8_t kNoTable = 0xFF;

// The leading columns of each table that its one UNIQUE constraint indexes: EID, TUID, the owner and PROPID, PROPID.
inline constexpr int kKeyColumns[kTableCount] = {1, 1, 2, 2, 1};

inline bool is(const Record& record, int column, Value::Kind kind) { return record.values[column].kind == kind; }
// The library writes its ids and data as blobs. Text of the same bytes is such a value whose header lost a bit.
inline bool bytesAt(const Record& record, int column) {
  return is(record, column, Value::Kind::kBlob) || is(record, column, Value::Kind::kText);
}
inline bool blobOrNull(const Record& record, int column) {
  return bytesAt(record, column) || is(record, column, Value::Kind::kNull);
}

// The tables whose rows have this record's shape. The two kinds of owned property look alike.
inline uint8_t tablesOfShape(const Record& record) {
  constexpr auto kInteger = Value::Kind::kInteger;
  switch (record.columns) {
    case 1: return bytesAt(record, 0) ? tableBit(kInternalEidsIndex) : 0;
    case 2: return is(record, 0, kInteger) && blobOrNull(record, 1) ? tableBit(kCommonPropertiesIndex) : 0;
    case 3:
      return bytesAt(record, 0) && is(record, 1, kInteger) && blobOrNull(record, 2)
                 ? tableBit(kEnrollmentPropertiesIndex) | tableBit(kTemplatePropertiesIndex)
                 : 0;
    case 4:
      return bytesAt(record, 0) && bytesAt(record, 1) && blobOrNull(record, 2) && bytesAt(record, 3)
                 ? tableBit(kEnrollmentsIndex)
                 : 0;
    default: return 0;
  }
}

inline bool above(int64_t rowId, int64_t bound) { return bound == INT64_MIN || rowId > bound; }

inline uint64_t keyOf(uint8_t table, const Record& record, int64_t rowId) {
  return digestOf({record.values, static_cast<size_t>(kKeyColumns[table])}, rowId);
}

}  // namespace qebStg::rowShape
