// What ties enrollment data to their row. The core packs an enrollment as the wrapped form of
//
//   u32 length | tag-value container {1: packed template, 2: bound data} | zeros up to a whole cipher block
//
// whose bound data are SHA-256(sub id | user id | template id). The recovery of a damaged file reads them to tell which
// of two copies of a row's ids, its own columns' or an index's, are the ones its data were sealed with.
#pragma once

#include "pal/crypto/primitives.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"

namespace qebStg {

inline constexpr uint16_t kTemplateTag = 1;
inline constexpr uint16_t kBoundIdsTag = 2;

struct RowIds {
  pal::Bytes subId;
  pal::Bytes userId;
  pal::Bytes templateId;
};

// The bound data of a row of these ids.
qebResult_t boundDataOf(const RowIds& ids, pal::DigestOut bound);

// The bound data that unwrapped enrollment data hold; not `found` in data that do not read as the layout above. Fails
// only for memory.
qebResult_t boundDataIn(pal::Bytes plain, pal::DigestOut bound, bool& found);

// Whether unwrapped enrollment data hold the bound data of these ids. Data that do not read as the layout above are
// bound to no ids. Fails only when the check itself cannot run.
qebResult_t holdsIds(pal::Bytes plain, const RowIds& ids, bool& bound);

}  // namespace qebStg
