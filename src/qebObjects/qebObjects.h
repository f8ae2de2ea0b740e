// Images, templates and events as the library itself holds them.
#pragma once

#include <jox/qebEvent.h>
#include <jox/qebImage.h>
#include <jox/qebTemplate.h>

#include "pal/os/palBytes.h"
#include "pal/os/palOwners.h"

namespace qebObjects {

using Image = pal::Handle<qebImageHandle_t, qebImageDestroy>;
using Template = pal::Handle<qebTemplate_t*, qebTemplateDestroy>;
using Event = pal::Handle<qebEvent_s*, qebEventDestroy>;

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

// A template with a fresh header and zeroed data, for a matcher to fill in; empty if there is no memory.
[[nodiscard]] Template makeTemplate(uint32_t dataSize);

}  // namespace qebObjects
