#include "qebStg/boundIds.h"

#include <algorithm>

#include "pal/os/palOwners.h"
#include "pal/os/palTagVal.h"

namespace qebStg {

qebResult_t boundDataOf(const RowIds& ids, pal::DigestOut bound) {
  pal::Sha256 digest;
  QEB_CHECK(digest.start());
  for (const pal::Bytes id : {ids.subId, ids.userId, ids.templateId}) QEB_CHECK(digest.update(id));
  return digest.finish(bound);
}

qebResult_t boundDataIn(pal::Bytes plain, pal::DigestOut bound, bool& found) {
  found = false;
  pal::ByteReader in{plain};
  const pal::Bytes items = in.bytes(in.u32());
  if (!in.ok() || items.empty()) return QEB_RESULT_OK;
  pal::TagValContainer container;
  QEB_CHECK(palTagValContainerInit(container.out()));
  // The container fails for memory with GEN_INVALID, which is no answer; its other failures are the bytes'.
  if (const qebResult_t read = palTagValSetBlobAsContainerDataByRef(container.get(), items.size(), items.data());
      read != QEB_RESULT_OK) {
    return read == QEB_RESULT_GEN_INVALID ? read : QEB_RESULT_OK;
  }
  uint32_t length = 0;
  const uint8_t* stored = nullptr;
  if (palTagValGetByteDataPropertyByRef(container.get(), kBoundIdsTag, &length, &stored) != QEB_RESULT_OK ||
      length != bound.size()) {
    return QEB_RESULT_OK;
  }
  std::copy_n(stored, length, bound.begin());
  found = true;
  return QEB_RESULT_OK;
}

qebResult_t holdsIds(pal::Bytes plain, const RowIds& ids, bool& bound) {
  bound = false;
  pal::Secret<PAL_SHA256_SIZE> stored;
  bool found = false;
  QEB_CHECK(boundDataIn(plain, stored, found));
  if (!found) return QEB_RESULT_OK;
  pal::Secret<PAL_SHA256_SIZE> expected;
  QEB_CHECK(boundDataOf(ids, expected));
  bound = pal::equalInConstantTime(stored, expected);
  return QEB_RESULT_OK;
}

}  // namespace qebStg
