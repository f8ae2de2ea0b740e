// A device request as its receivers see it. The records may lie at any alignment, so they are copied in and out.
#pragma once

#include <cstring>

#include "pal/spi/qebDrvIoctl.h"

namespace pal {

struct DeviceRequest {
  qebDrvIoctlCode_t code;
  const void* in;
  uint32_t inLength;
  void* out;
  uint32_t outLength;
  uint32_t* pWritten;

  const char* name() const { return DbgDrvIoctlCode(code); }

  bool brings(size_t size) const { return in != nullptr && inLength >= size; }
  bool bringsExactly(size_t size) const { return in != nullptr && inLength == size; }
  bool hasRoom(size_t size) const { return out != nullptr && outLength >= size; }
  bool hasRoomExactly(size_t size) const { return out != nullptr && outLength == size; }

  template <typename Record>
  Record input() const {
    Record record;
    std::memcpy(&record, in, sizeof record);
    return record;
  }

  template <typename Record>
  void answer(const Record& record) const {
    std::memcpy(out, &record, sizeof record);
  }

  void reportWritten(uint32_t count) const {
    if (pWritten != nullptr) *pWritten = count;
  }
};

}  // namespace pal
