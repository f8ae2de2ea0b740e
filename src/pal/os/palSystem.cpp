#include "pal/os/palSystem.h"

#include <dlfcn.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "pal/os/palFile.h"

static_assert(std::endian::native == std::endian::little, "every target has the sensor's byte order");

namespace {

constexpr uint32_t kMapsLineSize = 4224;

const char* programFromLink(const pal::Buffer<char>& scratch) {
  const ssize_t length = readlink("/proc/self/exe", scratch.data(), scratch.size() - 1);
  if (length <= 0) return nullptr;
  scratch[length] = '\0';
  return access(scratch.data(), F_OK) == 0 ? scratch.data() : nullptr;
}

// The first mapping is the program's code.
const char* programFromMaps(const pal::Buffer<char>& scratch) {
  const pal::File maps{palFileOpen("/proc/self/maps", "r")};
  if (!maps || palFileGets(scratch.data(), kMapsLineSize, maps.get()) == nullptr) return nullptr;
  scratch[std::strcspn(scratch.data(), "\n")] = '\0';
  return palStrstr(scratch.data(), " r-xp ") != nullptr ? palStrchr(scratch.data(), '/') : nullptr;
}

}  // namespace

uint32_t palGetModuleFileName(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  pal::Buffer<char> scratch;
  if (scratch.allocate(kMapsLineSize) != QEB_RESULT_OK) return 0;
  const char* path = programFromLink(scratch);
  if (path == nullptr) path = programFromMaps(scratch);
  if (path != nullptr) palStrcpy(buffer, size, path);
  return palStrlen(buffer);
}

void* palLoadLibrary(const char* name) { return dlopen(name, RTLD_LAZY); }
void* palGetProcAddress(void* hLibrary, const char* symbolName) { return dlsym(hLibrary, symbolName); }
int palFreeLibrary(void* hLibrary) { return hLibrary != nullptr && dlclose(hLibrary) == 0; }

void palSort(void* base, uint32_t count, uint32_t size, int (*compare)(const void*, const void*)) {
  if (count != 0) std::qsort(base, count, size, compare);
}

uint16_t palHostToSensor16(uint16_t value) { return value; }
uint32_t palHostToSensor32(uint32_t value) { return value; }
uint16_t palSensorToHost16(uint16_t value) { return value; }
uint32_t palSensorToHost32(uint32_t value) { return value; }
