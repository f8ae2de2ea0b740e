// Images, templates and events as the library itself holds them.
#pragma once

#include <jox/qebEvent.h>
#include <jox/qebImage.h>
#include <jox/qebTemplate.h>

#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"

namespace qebObjects {

// The exported makers hand what they make to their caller, and the exported destroyers end only what was handed out
// and not given back. The library's own objects are made through the exported makers and kept again at once, and are
// ended here, without asking.
void destroyImage(qebImage_t* image);
void destroyEvent(qebEvent_s* event);

using Image = pal::Handle<qebImageHandle_t, destroyImage>;
using Template = pal::Handle<qebTemplate_t*, qebTemplateDestroy>;
using Event = pal::Handle<qebEvent_s*, destroyEvent>;

// A maker's result, after which what it put into `*made` is the library's own again.
template <typename T>
qebResult_t keptAt(qebResult_t result, T* const* made) {
  if (result == QEB_RESULT_OK) pal::keep(*made);
  return result;
}

// The same for what the caller is given.
template <typename T>
qebResult_t handedOutAt(qebResult_t result, T* const* made) {
  if (result == QEB_RESULT_OK) pal::handOut(*made);
  return result;
}

// The library's own images and events, made as the exported makers make them.
inline qebResult_t createImage(qebImageHandle_t* phImage, const uint8_t* data, uint32_t size, uint32_t rows,
                               uint32_t columns, uint32_t quality, uint32_t xResolution, uint32_t yResolution) {
  return keptAt(qebImageCreate(phImage, data, size, rows, columns, quality, xResolution, yResolution), phImage);
}
inline qebResult_t unpackImage(const qebBlobData_s* pPacked, qebImageHandle_t* phImage) {
  return keptAt(qebImageUnPack(pPacked, phImage), phImage);
}
inline qebResult_t createEvent(qebEvent_s** phEvent, uint32_t id, uint32_t status, uint32_t dataSize,
                               const void* data) {
  return keptAt(qebEventCreate(phEvent, id, status, dataSize, data), phEvent);
}

// The pixels in use: dataSize bytes behind the header.
inline pal::MutableBytes pixels(qebImage_t& image) { return {reinterpret_cast<uint8_t*>(&image + 1), image.dataSize}; }
inline pal::Bytes pixels(const qebImage_t& image) {
  return {reinterpret_cast<const uint8_t*>(&image + 1), image.dataSize};
}

// All the room there is for pixels, for whoever fills an empty image.
inline pal::MutableBytes pixelArea(qebImage_t& image) { return {pixels(image).data(), image.allocSize}; }

// The matcher's data behind the header.
inline pal::MutableBytes dataOf(qebTemplate_t& tpl) { return {reinterpret_cast<uint8_t*>(&tpl + 1), tpl.dataSize}; }
inline pal::Bytes dataOf(const qebTemplate_t& tpl) {
  return {reinterpret_cast<const uint8_t*>(&tpl + 1), tpl.dataSize};
}

// An image that may be read: one of the library's, or a record of the caller's own with the magic. An object of
// another kind is refused before any of it is read.
bool isImage(const qebImage_t* image);

// A template that is live; nothing of the pointer is read to tell.
inline bool isTemplate(const qebTemplate_t* tpl) { return pal::isLive(tpl, pal::BlockKind::kTemplate); }

// A template with a fresh header and zeroed data, for a matcher to fill in; empty if there is no memory.
[[nodiscard]] Template makeTemplate(uint32_t dataSize);

}  // namespace qebObjects
