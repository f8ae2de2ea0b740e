/*
 * Moves whole blocks of bytes in and out of open stdio files and does the small conversions around
 * them: 4-bit pixels to 8 bits, words between host and sensor order, a path with its extension.
 * The insertion builds on the file helpers: it takes the file's size, reads what lies behind the
 * offset into memory, then writes the new bytes and that tail from the same offset. Nothing is
 * kept between calls but the position of the file.
 */
#include <algorithm>

#include "fcl/fclInternal.h"
#include "pal/os/palSystem.h"

namespace fcl {

bool readAll(FILE* file, pal::MutableBytes bytes) {
  return bytes.empty() || palFileRead(bytes.data(), 1, static_cast<uint32_t>(bytes.size()), file) == bytes.size();
}

bool writeAll(FILE* file, pal::Bytes bytes) {
  return bytes.empty() || palFileWrite(bytes.data(), 1, static_cast<uint32_t>(bytes.size()), file) == bytes.size();
}

bool seekTo(FILE* file, uint64_t offset) {
  // The seek takes a signed 32-bit offset, so anything above INT32_MAX is refused here before the
  // cast could turn it negative.
  return offset <= INT32_MAX && palFileSeek(file, static_cast<int32_t>(offset), SEEK_SET) == 0;
}

bool closeWritten(pal::File& file) {
  // Read before the close, which destroys the stream and its error flag. Otherwise a write that
  // failed earlier would be lost whenever the close itself succeeds.
  const bool failedEarlier = std::ferror(file.get()) != 0;
  return palFileClose(file.release()) == 0 && !failedEarlier;
}

}  // namespace fcl

using namespace fcl;

void fclUnpack4bitArray(const uint8_t* packed, uint8_t* pixels, uint32_t count) {
  // Backwards, so that no byte is overwritten before it has been read.
  for (size_t pair = count / 2; pair-- > 0;) {
    // Copied first, because in place the pair 0 writes over its own source byte. With bytes AB CD
    // and a count of 4, pair 1 writes C0 D0, then pair 0 writes A0 B0.
    const uint8_t both = packed[pair];
    pixels[2 * pair] = both & 0xF0;
    pixels[2 * pair + 1] = static_cast<uint8_t>(both << 4);
  }
}

int32_t fclGetFileSize(FILE* file) {
  const int32_t position = palFileTell(file);
  if (position < 0 || palFileSeek(file, 0, SEEK_END) != 0) return -1;
  const int32_t size = palFileTell(file);
  return seekTo(file, position) ? size : -1;
}

qebResult_t fclAppendExtentionToPath(char** pathOut, const char* extension, const char* path) {
  pal::Trace trace{kSystemFiles};
  const char* suffix = palStrstr(path, extension) == nullptr ? extension : "";
  const uint32_t size = palStrlen(path) + palStrlen(suffix) + 1;
  *pathOut = static_cast<char*>(pal::allocate(size));
  if (*pathOut == nullptr) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  palStrcpy(*pathOut, size, path);
  palStrcat(*pathOut, size, suffix);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t fclInsertDataToFile(FILE* file, const uint8_t* data, uint32_t size, uint32_t offset) {
  pal::Trace trace{kSystemFiles};
  const int32_t fileSize = fclGetFileSize(file);
  if (fileSize < 0) return trace.error(QEB_RESULT_SYS_FILE_WRITE_FAILED, "Can't write data to file.\n");
  if (offset > static_cast<uint32_t>(fileSize)) {
    return trace.error(QEB_RESULT_GEN_BAD_PARAM, "Raw fingerprint data section offset is greater than file size.\n");
  }

  pal::Buffer<> tail;
  // Offset 40 in a file of 100 bytes gives a tail of 60, which must be in memory before the new
  // bytes go over it. An offset equal to the size leaves no tail and simply appends.
  if (const uint32_t tailSize = fileSize - offset; tailSize != 0) {
    if (tail.allocate(tailSize) != QEB_RESULT_OK) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
    if (!seekTo(file, offset) || !readAll(file, tail)) {
      return trace.error(QEB_RESULT_SYS_FILE_READ_FAILED, "Can't read data from file.\n");
    }
  }
  if (!seekTo(file, offset) || !writeAll(file, {data, size}) || !writeAll(file, tail)) {
    return trace.error(QEB_RESULT_SYS_FILE_WRITE_FAILED, "Can't write data to file.\n");
  }
  return trace.leave(QEB_RESULT_OK);
}

void _HostToSensor32Array(uint32_t* destination, const uint32_t* source, uint32_t count) {
  std::transform(source, source + count, destination, palHostToSensor32);
}

void _SensorToHost32Array(uint32_t* destination, const uint32_t* source, uint32_t count) {
  std::transform(source, source + count, destination, palSensorToHost32);
}
