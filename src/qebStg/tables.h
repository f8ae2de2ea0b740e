// The library's tables as the reading of a damaged file numbers them, for the scan of its pages, the shapes of their
// records and the witnesses that vouch for the rows.
#pragma once

#include <cstdint>

namespace qebStg {

// The tables, owners before what they own.
enum TableIndex : uint8_t {
  kInternalEidsIndex,
  kEnrollmentsIndex,
  kEnrollmentPropertiesIndex,
  kTemplatePropertiesIndex,
  kCommonPropertiesIndex,
  kTableCount,
};

constexpr uint8_t tableBit(int table) { return static_cast<uint8_t>(1U << table); }

}  // namespace qebStg
