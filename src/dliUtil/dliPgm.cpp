#include "dliUtil/dliPgm.h"

#include <algorithm>
#include <limits>

#include "pal/os/palFile.h"

namespace {

constexpr int32_t kMaxGrey8 = 255;

// The type that `toGrey` returns sets the depth of the file.
template <class Pixel, class ToGrey>
qebResult_t save(const char* path, const char* comment, const Pixel* data, uint32_t width, uint32_t height,
                 ToGrey toGrey) {
  using Grey = decltype(toGrey(Pixel{}));
  if (path == nullptr || data == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  pal::File file{palFileOpen(path, "wb+")};
  if (!file) return QEB_RESULT_SYS_FILE_OPEN_FAILED;

  palFprintf(file.get(), "P5\n%04u %07u\n#%s\n%u\n", width, height, comment != nullptr ? comment : "no comment",
             uint32_t{std::numeric_limits<Grey>::max()});
  for (const Pixel pixel : std::span{data, size_t{width} * height}) {
    const uint32_t grey = toGrey(pixel);
    const uint8_t bytes[] = {static_cast<uint8_t>(grey), static_cast<uint8_t>(grey >> 8)};
    if (palFileWrite(bytes, sizeof(Grey), 1, file.get()) != 1) return QEB_RESULT_SYS_FILE_WRITE_FAILED;
  }
  return palFileClose(file.release()) == 0 ? QEB_RESULT_OK : QEB_RESULT_SYS_FILE_WRITE_FAILED;
}

}  // namespace

qebResult_t SaveDataToPgmFile(const char* path, const char* comment, const uint8_t* data, uint32_t width,
                              uint32_t height) {
  return save(path, comment, data, width, height, [](uint8_t pixel) { return pixel; });
}

qebResult_t SaveUint16DataToPgmFile(const char* path, const char* comment, const uint16_t* data, uint32_t width,
                                    uint32_t height) {
  return save(path, comment, data, width, height, [](uint16_t pixel) { return pixel; });
}

qebResult_t SaveInt16DataToPgm16File(const char* path, const char* comment, const int16_t* data, uint32_t width,
                                     uint32_t height) {
  return save(path, comment, data, width, height,
              [](int16_t pixel) { return static_cast<uint16_t>(pixel - INT16_MIN); });
}

qebResult_t SaveInt16DataToPgm8File(const char* path, const char* comment, const int16_t* data, uint32_t width,
                                    uint32_t height, int16_t low, int16_t high) {
  if (high <= low) return QEB_RESULT_GEN_BAD_PARAM;
  return save(path, comment, data, width, height, [low, high](int16_t pixel) {
    return static_cast<uint8_t>(kMaxGrey8 * (std::clamp(pixel, low, high) - low) / (high - low));
  });
}
