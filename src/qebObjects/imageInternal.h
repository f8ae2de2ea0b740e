// What the files of the image object share.
#pragma once

#include "pal/debug/palTrace.h"
#include "qebObjects/qebObjects.h"

namespace qebObjects {

// Never initialized, and so silent unless a debugger sets its flags.
inline constinit DbgInfo_t gImageDbg{};
inline constexpr pal::TraceSystem kSystemImage{&gImageDbg, 0x1};

inline constexpr char kImageMagic[] = {'Q', 'I', 'M', 'G'};

// Leaves room for the head of every format that an image is converted to.
inline constexpr uint32_t kMaxImageSize = UINT32_MAX - 4096;

// BAD_PARAM for a null handle or a wrong magic.
qebResult_t _ValidateImage(const qebImage_t* image);

// Imagers write the header themselves, so whatever walks the rows first checks that they lie inside the data.
qebResult_t validateGeometry(const qebImage_t& image);

inline uint64_t pixelCount(const qebImage_t& image) { return uint64_t{image.rows} * image.columns; }

inline auto rowOf(auto& image, uint32_t row) {
  return pixels(image).subspan(size_t{row} * image.columns, image.columns);
}

// A zeroed image with the magic and room for `capacity` pixels; empty if there is no memory.
[[nodiscard]] Image allocateImage(uint32_t capacity);

}  // namespace qebObjects
