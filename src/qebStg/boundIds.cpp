#include "qebStg/boundIds.h"

#include "pal/os/palOwners.h"
#include "pal/os/palTagVal.h"

namespace qebStg {

qebResult_t boundDataOf(const RowIds& ids, pal::DigestOut bound) {
  pal::Sha256 digest;
  QEB_CHECK(digest.start());
  for (const pal::Bytes id : {ids.subId, ids.userId, ids.templateId}) QEB_CHECK(digest.update(id));
  return digest.finish(bound);
}

qebResult_t holdsIds(pal::Bytes plain, const RowIds& ids, bool& bound) {
  bound = false;
  pal::ByteReader in{plain};
  const pal::Bytes items = in.bytes(in.u32());
  if (!in.ok()) return QEB_RESULT_OK;
  pal::TagValContainer container;
  QEB_CHECK(palTagValContainerInit(container.out()));
  uint32_t length = 0;
  const uint8_t* stored = nullptr;
  if (palTagValSetBlobAsContainerDataByRef(container.get(), items.size(), items.data()) != QEB_RESULT_OK ||
      palTagValGetByteDataPropertyByRef(container.get(), kBoundIdsTag, &length, &stored) != QEB_RESULT_OK) {
    return QEB_RESULT_OK;
  }
  pal::Secret<PAL_SHA256_SIZE> expected;
  QEB_CHECK(boundDataOf(ids, expected));
  bound = pal::equalInConstantTime({stored, length}, expected);
  return QEB_RESULT_OK;
}

}  // namespace qebStg
