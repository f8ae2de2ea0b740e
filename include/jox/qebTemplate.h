// The enrollment template: a fixed header and the matcher's data in one allocation.
//
// A null output, and a handle that is not a live template, are QEB_RESULT_GEN_BAD_PARAM; the magic is not checked.
#pragma once

#include <jox/qebTypes.h>

// The header, 144 bytes on every target. `dataSize` bytes of matcher data and one spare byte follow it.
typedef struct qebTemplate_t {
  char magic[4];  // "QTML"
  uint32_t dataSize;
  uint32_t type;  // 1 unless a matcher made the template
  uint16_t version;
  uint16_t revision;
  uint32_t features;
  uint8_t reserved[120];
  uint32_t progressMask;  // kept by the matcher during enrollment: one bit per collected view
} qebTemplate_t;
JOX_STATIC_ASSERT(sizeof(qebTemplate_t) == 144);

// Makes a template from a copy of `data`, which may not be empty.
JOX_API qebResult_t qebTemplateCreate(qebTemplate_t** phTemplate, uint32_t dataSize, const uint8_t* data);

// Wipes and frees the template; null is accepted, and anything that is not a live template is left alone.
JOX_API qebResult_t qebTemplateDestroy(qebTemplate_t* hTemplate);

// Makes a template with the same data and a fresh header.
JOX_API qebResult_t qebTemplateClone(qebTemplate_t* hTemplate, qebTemplate_t** phClone);

// Header fields.
JOX_API qebResult_t qebTemplateGetDataSize(qebTemplate_t* hTemplate, uint32_t* pSize);
JOX_API qebResult_t qebTemplateGetType(qebTemplate_t* hTemplate, uint32_t* pType);
JOX_API qebResult_t qebTemplateGetFeatures(qebTemplate_t* hTemplate, uint32_t* pFeatures);
JOX_API qebResult_t qebTemplateSetFeatures(qebTemplate_t* hTemplate, uint32_t features);

// Copies the matcher data; the buffer must hold all of it.
JOX_API qebResult_t qebTemplateGetData(qebTemplate_t* hTemplate, uint32_t bufferSize, uint8_t* buffer);

// Writes the 32-byte SHA-256 digest of the matcher data.
JOX_API qebResult_t qebTemplateGetDataSHA256(qebTemplate_t* hTemplate, uint32_t outSize, uint8_t* out);

// Packs the matcher data (the header does not travel) into a new buffer, which the caller frees with palPrfFree.
JOX_API qebResult_t qebTemplatePack(qebTemplate_t* hTemplate, qebBlobData_s* pPacked);

// Makes a template from packed data.
JOX_API qebResult_t qebTemplateUnPack(const qebBlobData_s* pPacked, qebTemplate_t** phTemplate);

// Always QEB_RESULT_GEN_NOT_IMPLEMENTED.
JOX_API qebResult_t qebTemplateGetAspProfileSize(qebTemplate_t* hTemplate, uint32_t* pSize);
JOX_API qebResult_t qebTemplateGetAspProfile(qebTemplate_t* hTemplate, uint32_t bufferSize, uint8_t* buffer);
JOX_API qebResult_t qebTemplateSetAspProfile(qebTemplate_t* hTemplate, uint32_t size, const uint8_t* profile);
JOX_API qebResult_t qebTemplateSetParamEem(qebTemplate_t* hTemplate, uint32_t value);
