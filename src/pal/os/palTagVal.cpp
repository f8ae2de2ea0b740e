// Every target is little-endian like the flat form (see palSystem.cpp), so an item's bytes are never converted.
#include "pal/os/palTagVal.h"

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palList.h"

using pal::Bytes;
using pal::kSystemGeneral;
using pal::Log;
using pal::Trace;

struct palTagValItem_t {
  palTagValItem_t* next;
  uint16_t tag;
  uint32_t elementWidth;
  Bytes value;
  pal::Buffer<> copy;  // what value points to, unless the item was added by reference
};

struct palTagValContainer_t {
  pal::List<palTagValItem_t> items;
  uint32_t serializedSize;
};

namespace {

constexpr uint32_t kRecordHeaderSize = 6;
constexpr char kNoContainer[] = "hContaioner is NULL.\n";
constexpr char kNoItem[] = "No item with specified tag.\n";
constexpr char kNoLength[] = "pLength is NULL.\n";
constexpr char kNoData[] = "pData is NULL.\n";

enum class Storage { kCopy, kReference };

palTagValItem_t* findItem(const palTagValContainer_t& container, uint16_t tag) {
  return container.items.find([tag](const palTagValItem_t& item) { return item.tag == tag; });
}

qebResult_t SetPropertyPriv(Log& log, palTagValContainer_t* container, uint16_t tag, uint32_t elementWidth,
                            uint32_t length, const void* data, Storage storage) {
  if (container == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, kNoContainer);
  if (tag > PAL_TAGVAL_MAX_TAG) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Tag is too big.\n");
  if (data == nullptr && length != 0) return log.warn(QEB_RESULT_GEN_BAD_PARAM, kNoData);
  const uint64_t grownSize = uint64_t{container->serializedSize} + kRecordHeaderSize + length;
  if (grownSize > UINT32_MAX) return log.leave(QEB_RESULT_GEN_BAD_PARAM);

  auto item = pal::make<palTagValItem_t>();
  if (!item) return log.outOfMemory(QEB_RESULT_GEN_INVALID);
  item->tag = tag;
  item->elementWidth = elementWidth;
  if (length != 0) item->value = {static_cast<const uint8_t*>(data), length};
  if (length != 0 && storage == Storage::kCopy) {
    if (item->copy.assign(item->value) != QEB_RESULT_OK) return log.outOfMemory(QEB_RESULT_GEN_INVALID);
    item->value = item->copy;
  }
  container->items.append(std::move(item));
  container->serializedSize = static_cast<uint32_t>(grownSize);
  return log.leave(QEB_RESULT_OK);
}

qebResult_t parseBlob(Log& log, palTagValContainer_t* container, uint32_t length, const uint8_t* data,
                      Storage storage) {
  if (container == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, kNoContainer);
  if (data == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, kNoData);
  if (length == 0) return log.leave(QEB_RESULT_GEN_INVALID);

  for (pal::ByteReader in{{data, length}}; in.remaining() != 0;) {
    const uint16_t tag = in.u16();
    const uint32_t size = in.u32();
    const Bytes value = in.bytes(size);
    if (!in.ok()) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "pData is corrupted.\n");
    QEB_TRY_OR(log, warn, SetPropertyPriv(log, container, tag, 0, size, value.data(), storage),
               "SetPropertyPriv() failed with error: %s.\n");
  }
  return log.leave(QEB_RESULT_OK);
}

// All that is left of the conversion is its test that the item is an array of such elements.
qebResult_t HostToLittleEndian(uint32_t elementWidth, size_t length) {
  const bool whole = elementWidth <= 1 || ((elementWidth == 2 || elementWidth == 4) && length % elementWidth == 0);
  return whole ? QEB_RESULT_OK : QEB_RESULT_GEN_BAD_PARAM;
}

// A shorter item fills the number's low bytes.
template <typename Number>
qebResult_t getNumber(Log& log, palTagValContainer_t* container, uint16_t tag, Number* pValue) {
  if (container == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, kNoContainer);
  if (pValue == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "pValue is NULL.\n");
  const palTagValItem_t* item = findItem(*container, tag);
  if (item == nullptr) return log.warn(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST, kNoItem);
  if (item->value.size() > sizeof(Number)) {
    if (sizeof(Number) == sizeof(uint32_t)) log.warn("Data with specified tag can't fit in DWORD.\n");
    return log.leave(QEB_RESULT_GEN_BAD_PARAM);
  }
  uint8_t widened[sizeof(uint32_t)] = {};
  pal::copyBytes(widened, item->value);
  *pValue = static_cast<Number>(pal::ByteReader{widened}.u32());
  return log.leave(QEB_RESULT_OK);
}

}  // namespace

qebResult_t palTagValContainerInit(palTagValContainer_t** phContainer) {
  Trace trace{kSystemGeneral};
  if (phContainer == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNoContainer);
  *phContainer = pal::make<palTagValContainer_t>().release();
  return *phContainer != nullptr ? trace.leave(QEB_RESULT_OK) : trace.outOfMemory(QEB_RESULT_GEN_INVALID);
}

void palTagValContainerUnInit(palTagValContainer_t* hContainer) {
  const Trace trace{kSystemGeneral};
  pal::destroy(hContainer);
}

qebResult_t palTagValSetDwordProperty(palTagValContainer_t* hContainer, uint16_t tag, uint32_t value) {
  Trace trace{kSystemGeneral};
  return SetPropertyPriv(trace, hContainer, tag, sizeof value, sizeof value, &value, Storage::kCopy);
}

qebResult_t palTagValSetWordProperty(palTagValContainer_t* hContainer, uint16_t tag, uint16_t value) {
  Trace trace{kSystemGeneral};
  return SetPropertyPriv(trace, hContainer, tag, sizeof value, sizeof value, &value, Storage::kCopy);
}

qebResult_t palTagValSetByteProperty(palTagValContainer_t* hContainer, uint16_t tag, uint8_t value) {
  Trace trace{kSystemGeneral};
  return SetPropertyPriv(trace, hContainer, tag, sizeof value, sizeof value, &value, Storage::kCopy);
}

qebResult_t palTagValSetBlobDataProperty(palTagValContainer_t* hContainer, uint16_t tag, uint32_t elementWidth,
                                         uint32_t length, const void* data) {
  Trace trace{kSystemGeneral};
  return SetPropertyPriv(trace, hContainer, tag, elementWidth, length, data, Storage::kCopy);
}

qebResult_t palTagValSetByteDataPropertyByRef(palTagValContainer_t* hContainer, uint16_t tag, uint32_t length,
                                              const uint8_t* data) {
  Trace trace{kSystemGeneral};
  return SetPropertyPriv(trace, hContainer, tag, 1, length, data, Storage::kReference);
}

qebResult_t palTagValSetBlobAsContainerData(palTagValContainer_t* hContainer, uint32_t length, const uint8_t* data) {
  Trace trace{kSystemGeneral};
  return parseBlob(trace, hContainer, length, data, Storage::kCopy);
}

qebResult_t palTagValSetBlobAsContainerDataByRef(palTagValContainer_t* hContainer, uint32_t length,
                                                 const uint8_t* data) {
  Trace trace{kSystemGeneral};
  return parseBlob(trace, hContainer, length, data, Storage::kReference);
}

qebResult_t palTagValGetContainerDataAsBlob(palTagValContainer_t* hContainer, uint32_t* pLength, uint8_t* pBuffer) {
  Trace trace{kSystemGeneral};
  if (hContainer == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNoContainer);
  if (pLength == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNoLength);
  if (*pLength == 0) {
    *pLength = hContainer->serializedSize;
    return trace.leave(QEB_RESULT_OK);
  }
  if (pBuffer == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNoData);
  if (*pLength != hContainer->serializedSize) {
    return trace.warn(QEB_RESULT_GEN_BUFFER_TOO_SMALL, "Invalid buffer length.\n");
  }

  pal::ByteWriter out{{pBuffer, *pLength}};
  for (const palTagValItem_t& item : hContainer->items) {
    QEB_TRY_OR(trace, warn, HostToLittleEndian(item.elementWidth, item.value.size()),
               "HostToLittleEndian() failed with error: %s.\n");
    out.u16(item.tag).u32(item.value.size()).bytes(item.value);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palTagValGetDwordProperty(palTagValContainer_t* hContainer, uint16_t tag, uint32_t* pValue) {
  Trace trace{kSystemGeneral};
  return getNumber(trace, hContainer, tag, pValue);
}

qebResult_t palTagValGetWordProperty(palTagValContainer_t* hContainer, uint16_t tag, uint16_t* pValue) {
  Trace trace{kSystemGeneral};
  return getNumber(trace, hContainer, tag, pValue);
}

qebResult_t palTagValGetByteProperty(palTagValContainer_t* hContainer, uint16_t tag, uint8_t* pValue) {
  Trace trace{kSystemGeneral};
  return getNumber(trace, hContainer, tag, pValue);
}

qebResult_t palTagValGetByteDataPropertyByRef(palTagValContainer_t* hContainer, uint16_t tag, uint32_t* pLength,
                                              const uint8_t** ppValue) {
  Trace trace{kSystemGeneral};
  if (hContainer == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNoContainer);
  if (pLength == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNoLength);
  if (ppValue == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "ppValue is NULL.\n");
  const palTagValItem_t* item = findItem(*hContainer, tag);
  if (item == nullptr) {
    trace.notice(kNoItem);
    return trace.leave(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);
  }
  *pLength = static_cast<uint32_t>(item->value.size());
  *ppValue = item->value.data();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palTagValGetBlobDataProperty(palTagValContainer_t* hContainer, uint16_t tag, uint32_t /*elementWidth*/,
                                         uint32_t* pLength, void* pBuffer) {
  Trace trace{kSystemGeneral};
  if (hContainer == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNoContainer);
  if (pLength == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNoLength);
  const palTagValItem_t* item = findItem(*hContainer, tag);
  if (item == nullptr) return trace.warn(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST, kNoItem);
  if (*pLength == 0) {
    *pLength = static_cast<uint32_t>(item->value.size());
    return trace.leave(QEB_RESULT_OK);
  }
  if (*pLength != item->value.size() || pBuffer == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  pal::copyBytes({static_cast<uint8_t*>(pBuffer), *pLength}, item->value);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t palTagValDeleteProperty(palTagValContainer_t* hContainer, uint16_t tag) {
  Trace trace{kSystemGeneral};
  if (hContainer == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, kNoContainer);
  if (palTagValItem_t* item = findItem(*hContainer, tag)) {
    hContainer->serializedSize -= kRecordHeaderSize + static_cast<uint32_t>(item->value.size());
    hContainer->items.erase(*item);
  }
  return trace.leave(QEB_RESULT_OK);
}
