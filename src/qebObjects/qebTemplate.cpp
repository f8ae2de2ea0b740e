#include "pal/crypto/palCrypto.h"
#include "pal/debug/palTrace.h"
#include "pal/os/palTagVal.h"
#include "qebObjects/qebObjects.h"

using namespace qebObjects;

namespace {

using pal::kSystemGeneral;

constexpr uint32_t kSpareSize = 1;
constexpr uint32_t kPlainType = 1;
constexpr uint16_t kVersion = 1;
constexpr uint32_t kSha256Size = 32;

// The one entry of a packed template.
constexpr uint16_t kMatcherDataTag = 1;
constexpr uint32_t kByteElements = 1;

qebResult_t _qebTemplateCreate(qebTemplate_t** phTemplate, uint32_t dataSize, const uint8_t* data) {
  Template made = makeTemplate(dataSize);
  if (!made) return pal::Log{kSystemGeneral}.outOfMemory(QEB_RESULT_GEN_INVALID);
  pal::copyBytes(dataOf(*made), {data, dataSize});
  *phTemplate = made.release();
  return QEB_RESULT_OK;
}

qebResult_t invalidHandle(pal::Log& log) { return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid template handle.\n"); }

qebResult_t invalidHandlePointer(pal::Log& log) {
  return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid template handle pointer.\n");
}

qebResult_t getField(const qebTemplate_t* tpl, uint32_t qebTemplate_t::*field, uint32_t* out, const char* nullWarning,
                     const char* function = __builtin_FUNCTION()) {
  pal::Trace trace{kSystemGeneral, function};
  if (!isTemplate(tpl)) return invalidHandle(trace);
  if (out == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, nullWarning);
  *out = tpl->*field;
  return trace.leave(QEB_RESULT_OK);
}

}  // namespace

Template qebObjects::makeTemplate(uint32_t dataSize) {
  void* block = pal::allocate(uint64_t{dataSize} + sizeof(qebTemplate_t) + kSpareSize);
  if (block == nullptr) return {};
  pal::setKind(block, pal::BlockKind::kTemplate);
  return Template{new (block) qebTemplate_t{{'Q', 'T', 'M', 'L'}, dataSize, kPlainType, kVersion}};
}

qebResult_t qebTemplateCreate(qebTemplate_t** phTemplate, uint32_t dataSize, const uint8_t* data) {
  pal::Trace trace{kSystemGeneral};
  if (phTemplate == nullptr) return invalidHandlePointer(trace);
  if (data == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid template data pointer.\n");
  if (dataSize == 0) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid data size\n");
  return trace.leave(_qebTemplateCreate(phTemplate, dataSize, data));
}

// Null is accepted; anything that is not a live template is refused, and nothing of it is written.
qebResult_t qebTemplateDestroy(qebTemplate_t* hTemplate) {
  pal::Trace trace{kSystemGeneral};
  if (hTemplate == nullptr) return trace.leave(QEB_RESULT_OK);
  // Retired in the step that checks it, so that of two threads that give one template back only one frees it.
  if (!pal::retire(hTemplate, pal::BlockKind::kTemplate)) return invalidHandle(trace);
  pal::wipe(hTemplate, sizeof *hTemplate + hTemplate->dataSize);
  pal::deallocate(hTemplate);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebTemplateClone(qebTemplate_t* hTemplate, qebTemplate_t** phClone) {
  pal::Trace trace{kSystemGeneral};
  if (!isTemplate(hTemplate)) return invalidHandle(trace);
  if (phClone == nullptr) return invalidHandlePointer(trace);
  return trace.leave(_qebTemplateCreate(phClone, hTemplate->dataSize, dataOf(*hTemplate).data()));
}

qebResult_t qebTemplateGetDataSize(qebTemplate_t* hTemplate, uint32_t* pSize) {
  return getField(hTemplate, &qebTemplate_t::dataSize, pSize, "Invalid size pointer.\n");
}

qebResult_t qebTemplateGetType(qebTemplate_t* hTemplate, uint32_t* pType) {
  return getField(hTemplate, &qebTemplate_t::type, pType, "Invalid type pointer.\n");
}

qebResult_t qebTemplateGetFeatures(qebTemplate_t* hTemplate, uint32_t* pFeatures) {
  return getField(hTemplate, &qebTemplate_t::features, pFeatures, "Invalid features number pointer.\n");
}

qebResult_t qebTemplateSetFeatures(qebTemplate_t* hTemplate, uint32_t features) {
  pal::Trace trace{kSystemGeneral};
  if (!isTemplate(hTemplate)) return invalidHandle(trace);
  hTemplate->features = features;
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebTemplateGetData(qebTemplate_t* hTemplate, uint32_t bufferSize, uint8_t* buffer) {
  pal::Trace trace{kSystemGeneral};
  if (!isTemplate(hTemplate)) return invalidHandle(trace);
  if (buffer == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid data buffer pointer.\n");
  if (bufferSize < hTemplate->dataSize) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid data size \n");
  pal::copyBytes({buffer, bufferSize}, dataOf(*hTemplate));
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebTemplateGetDataSHA256(qebTemplate_t* hTemplate, uint32_t outSize, uint8_t* out) {
  pal::Trace trace{kSystemGeneral};
  if (!isTemplate(hTemplate)) return invalidHandle(trace);
  if (out == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid tplDataHashBlob.\n");
  if (outSize < kSha256Size) return trace.warn(QEB_RESULT_GEN_BUFFER_TOO_SMALL, "Insufficient buffer\n");
  QEB_TRY_OR(trace, warn, palCryptoDigest(dataOf(*hTemplate).data(), hTemplate->dataSize, out, PAL_DIGEST_SHA256),
             "Failed to compute hash on template data\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebTemplatePack(qebTemplate_t* hTemplate, qebBlobData_s* pPacked) {
  pal::Trace trace{kSystemGeneral};
  if (!isTemplate(hTemplate)) return invalidHandle(trace);
  if (pPacked == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid packed template pointer.\n");

  pal::TagValContainer container;
  QEB_TRY_OR(trace, error, palTagValContainerInit(container.out()), "hContainer init failure.\n");
  QEB_TRY_OR(trace, error,
             palTagValSetByteDataPropertyByRef(container.get(), kMatcherDataTag, hTemplate->dataSize,
                                               dataOf(*hTemplate).data()),
             "hContainer cant set matcher data.\n");
  uint32_t length = 0;
  QEB_TRY_OR(trace, error, palTagValGetContainerDataAsBlob(container.get(), &length, nullptr),
             "hContainer cant get length.\n");

  pal::Buffer<> packed;
  if (packed.allocate(length) != QEB_RESULT_OK) return trace.outOfMemory();
  QEB_TRY_OR(trace, error, palTagValGetContainerDataAsBlob(container.get(), &length, packed.data()),
             "hContainer cant get data.\n");
  *pPacked = {length, packed.release()};
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebTemplateUnPack(const qebBlobData_s* pPacked, qebTemplate_t** phTemplate) {
  pal::Trace trace{kSystemGeneral};
  if (pPacked == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid packed template pointer.\n");
  if (pPacked->pData == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid packed template data pointer.\n");
  if (phTemplate == nullptr) return invalidHandlePointer(trace);

  pal::TagValContainer container;
  qebResult_t result = palTagValContainerInit(container.out());
  if (result == QEB_RESULT_OK)
    result = palTagValSetBlobAsContainerDataByRef(container.get(), pPacked->length, pPacked->pData);
  if (result != QEB_RESULT_OK) return trace.error(result, "hContainer init failure.\n");

  uint32_t length = 0;
  result = palTagValGetBlobDataProperty(container.get(), kMatcherDataTag, kByteElements, &length, nullptr);
  if (result == QEB_RESULT_OK && length == 0) result = QEB_RESULT_GEN_UNEXPECTED_FORMAT;
  if (result != QEB_RESULT_OK) return trace.error(result, "hContainer cant get matcher data length.\n");

  // Every identification unpacks all enrollments, so the data are copied just once, straight from the blob.
  const uint8_t* data = nullptr;
  QEB_TRY_OR(trace, error, palTagValGetByteDataPropertyByRef(container.get(), kMatcherDataTag, &length, &data),
             "hContainer cant get matcher data.\n");
  QEB_TRY_OR(trace, warn, _qebTemplateCreate(phTemplate, length, data),
             "_qebTemplateCreate failed with return value %s\n");
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t qebTemplateGetAspProfileSize(qebTemplate_t*, uint32_t*) { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }

qebResult_t qebTemplateGetAspProfile(qebTemplate_t*, uint32_t, uint8_t*) { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }

qebResult_t qebTemplateSetAspProfile(qebTemplate_t*, uint32_t, const uint8_t*) {
  return QEB_RESULT_GEN_NOT_IMPLEMENTED;
}

qebResult_t qebTemplateSetParamEem(qebTemplate_t*, uint32_t) { return QEB_RESULT_GEN_NOT_IMPLEMENTED; }
