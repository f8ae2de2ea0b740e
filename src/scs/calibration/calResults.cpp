#include <iterator>

#include "pal/os/palSettings.h"
#include "pal/os/palString.h"
#include "scs/calibration/calBlocks.h"
#include "scs/scsSensor.h"

namespace scs::cal {

constinit DbgInfo_t gCalDbg;

qebResult_t findBlock(calResults_t& results, uint32_t tag, Block& block) {
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  QEB_CHECK(palTagValGetByteDataPropertyByRef(results.hContainer.get(), static_cast<uint16_t>(tag), &length, &data));
  block.bytes = {const_cast<uint8_t*>(data), length};  // every item is the container's own copy
  return QEB_RESULT_OK;
}

qebResult_t findOrAddBlock(calResults_t& results, const Layout& layout, pal::Bytes defaults, Block& block) {
  const qebResult_t result = findBlock(results, layout.tag, block);
  if (result != QEB_RESULT_GEN_OBJECT_DOESNT_EXIST) return result;

  uint8_t fresh[kCommDet.size] = {};
  pal::copyBytes(Block{fresh}.set(layout, CAL_SET_DEFAULT), defaults);
  QEB_CHECK(palTagValSetBlobDataProperty(results.hContainer.get(), layout.tag, 1, layout.size, fresh));
  return findBlock(results, layout.tag, block);
}

qebResult_t calGetCalBlockRef(pal::Log& log, calResults_t& results, uint32_t tag, uint32_t size, Block& block) {
  const Layout* layout = layoutOf(tag);
  const qebResult_t result = layout != nullptr ? findOrAddBlock(results, *layout, results.defaultsOf(*layout), block)
                                               : findBlock(results, tag, block);
  if (result != QEB_RESULT_OK || tag == kTagNone) {
    return log.warn(QEB_RESULT_GEN_NULL_POINTER, "Unable to get calibration block pointer from container.\n");
  }
  if (!block.holds(size)) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Calibration block (%d) is too short.\n", tag);
  return QEB_RESULT_OK;
}

}  // namespace scs::cal

using namespace scs::cal;

namespace {

constexpr char kNoResults[] = "pResults is null.\n";

uint32_t tagOf(uint32_t blockId) {
  constexpr uint16_t kTags[] = {kTagCommDet, kTagPgaGain, kTagCommDet, 5, 4, 6};
  return blockId < std::size(kTags) ? kTags[blockId] : uint32_t{kTagNone};
}

qebResult_t checkValue(pal::Log& log, const void* value) {
  return value != nullptr ? QEB_RESULT_OK : log.warn(QEB_RESULT_GEN_BAD_PARAM, "pValue is null.\n");
}

// Takes the caller's defaults, each of which a setting for this SO clock and swipe speed may replace.
void _calSetDefaults(calResults_t& results, const calDefaults_t& defaults) {
  char prefix[32];
  palSprintf(prefix, sizeof(prefix), "SO%02d_SS%02d", static_cast<int>(results.config.soClock),
             static_cast<int>(results.config.swipeSpeed));
  for (const Layout* layout : kLayouts) {
    if (defaults.entries[layout->kind] == nullptr) continue;
    const Block set{results.defaultsOf(*layout)};
    pal::copyBytes(set.bytes, {defaults.entries[layout->kind], layout->setSize});

    uint32_t offset = 0;
    for (const Field& field : layout->fields) {
      char name[64];
      palSprintf(name, sizeof(name), field.defaultSetting, prefix);
      set.put(offset, field.width, pal::Setting{pal::kKeyCal, name, set.get(offset, field.width)}.read());
      offset += field.width;
    }
  }
}

enum class Access { kGet, kSet };

qebResult_t calGetSetWordData(pal::Log& log, calResults_t* results, Access access, uint32_t blockId, uint32_t valueId,
                              uint16_t* value) {
  constexpr uint32_t kOffsets[] = {kStatus, kAttempts, kAlgorithm};
  QEB_CHECK(checkResults(log, results, kNoResults));
  QEB_CHECK(checkValue(log, value));
  const bool known = valueId < std::size(kOffsets);
  Block block;
  QEB_CHECK(calGetCalBlockRef(log, *results, tagOf(blockId), known ? kOffsets[valueId] + sizeof(*value) : 0, block));
  if (!known) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Uncknown Id %d.\n", valueId);

  if (access == Access::kSet) block.put(kOffsets[valueId], sizeof(*value), *value);
  *value = static_cast<uint16_t>(block.get(kOffsets[valueId], sizeof(*value)));
  return log.leave(QEB_RESULT_OK);
}

// Where a byte value lies: in each value set, or once in the block.
struct BytePlace {
  const Layout* layout;  // null for a byte of the block itself
  uint32_t offset;
  const char* overrideSetting;
};

qebResult_t placeOf(pal::Log& log, uint32_t blockId, uint32_t valueId, BytePlace& place) {
  constexpr uint32_t kWordFields = 2;
  if (blockId == CAL_BLOCK_COMMDET && valueId <= CAL_BYTE_VGAB_SEC) {
    place = {&kCommDet, kCommDetBytes + valueId, kCommDetFields[kWordFields + valueId].overrideSetting};
  } else if (blockId == CAL_BLOCK_COMMDET && valueId <= CAL_BYTE_GAIN_TABLE_INDEX_SEC) {
    place = {nullptr, kGainTableIndexPri + valueId - CAL_BYTE_GAIN_TABLE_INDEX_PRI, nullptr};
  } else if (blockId == CAL_BLOCK_COMMDET) {
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid CommDet value ID (%d).\n", valueId);
  } else if (blockId != CAL_BLOCK_PGA_GAIN) {
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Unknown calibration type (%d).\n", blockId);
  } else if (const uint32_t index = valueId - CAL_BYTE_PGA_GAIN_PRI; index < std::size(kPgaGainFields)) {
    place = {&kPgaGain, index, kPgaGainFields[index].overrideSetting};
  } else {
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid PgaGain value ID (%d).\n", valueId);
  }
  return QEB_RESULT_OK;
}

uint8_t overrideOf(const pal::Log& log, const char* setting, uint8_t value) {
  if (setting == nullptr) return value;
  const uint32_t stored = pal::Setting{pal::kKeyCal, setting, value}.read();
  if (stored != value) log.warn("%s value is overridden from registry by %d\n", setting, stored);
  return static_cast<uint8_t>(stored);
}

qebResult_t calGetSetByteData(pal::Log& log, calResults_t* results, Access access, uint32_t blockId, uint32_t set,
                              uint32_t valueId, uint8_t* value) {
  QEB_CHECK(checkResults(log, results, kNoResults));
  QEB_CHECK(checkValue(log, value));
  const Layout* layout = layoutOf(tagOf(blockId));
  Block block;
  QEB_CHECK(calGetCalBlockRef(log, *results, tagOf(blockId), layout != nullptr ? layout->size : 0, block));
  BytePlace place{};
  QEB_CHECK(placeOf(log, blockId, valueId, place));

  uint8_t& byte = place.layout != nullptr ? block.set(*place.layout, set)[place.offset] : block.bytes[place.offset];
  if (access == Access::kSet) byte = *value;
  *value = byte;
  const uint8_t overridden = overrideOf(log, place.overrideSetting, byte);
  if (access == Access::kSet && place.layout != nullptr) {
    const pal::MutableBytes overrides = block.set(*place.layout, CAL_SET_OVERRIDDEN);
    overrides[place.offset] = overridden;
    // A primary value that can be overridden stands for its secondary one too, until that is set.
    if (place.overrideSetting != nullptr && place.offset % 2 == 0) overrides[place.offset + 1] = overridden;
  }
  return log.leave(QEB_RESULT_OK);
}

qebResult_t blockWithFlag(pal::Log& log, calResults_t& results, uint32_t blockId, uint32_t flag, Block& block) {
  const bool ofCommDet = flag >= CAL_FLAG_INVERT_IMAGE;
  const bool valid = flag <= CAL_FLAG_SPLIT_IMAGE_USED && (!ofCommDet || blockId == CAL_BLOCK_COMMDET);
  QEB_CHECK(calGetCalBlockRef(log, results, tagOf(blockId), valid ? Block::flagOffset(flag) + 2 : 0, block));
  if (flag > CAL_FLAG_SPLIT_IMAGE_USED) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invlaid flag (%d).\n", flag);
  return valid ? QEB_RESULT_OK : log.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid calibration type (%d).\n", blockId);
}

}  // namespace

qebResult_t calResultsContainerInit(uint32_t productFamily, const calResultsConfig_t* pConfig,
                                    const calDefaults_t* pDefaults, calResults_t** phResults) {
  pal::initDebugModule(kSystemResults, "cal");
  pal::Trace trace{kSystemResults};
  if (phResults == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "phResults is null.\n");
  auto results = pal::make<calResults_t>();
  if (!results) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);
  QEB_TRY_OR(trace, warn, palTagValContainerInit(results->hContainer.out()),
             "palTagValContainerInit failed with error: %s.\n");

  results->productFamily = productFamily;
  if (pConfig != nullptr) results->config = *pConfig;
  if (pDefaults != nullptr) _calSetDefaults(*results, *pDefaults);
  *phResults = results.release();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t calResultsContainerUnInit(calResults_t* hResults) {
  pal::destroy(hResults);
  return QEB_RESULT_OK;
}

qebResult_t calResultsSetWord(calResults_t* hResults, uint32_t blockId, uint32_t valueId, uint16_t value) {
  pal::Trace trace{kSystemResults};
  return calGetSetWordData(trace, hResults, Access::kSet, blockId, valueId, &value);
}

qebResult_t calResultsGetWord(calResults_t* hResults, uint32_t blockId, uint32_t /*set*/, uint32_t valueId,
                              uint16_t* pValue) {
  pal::Trace trace{kSystemResults};
  return calGetSetWordData(trace, hResults, Access::kGet, blockId, valueId, pValue);
}

qebResult_t calResultsSetByte(calResults_t* hResults, uint32_t blockId, uint32_t valueId, uint8_t value) {
  pal::Trace trace{kSystemResults};
  return calGetSetByteData(trace, hResults, Access::kSet, blockId, CAL_SET_CHOSEN, valueId, &value);
}

qebResult_t calResultsGetByte(calResults_t* hResults, uint32_t blockId, uint32_t set, uint32_t valueId,
                              uint8_t* pValue) {
  pal::Trace trace{kSystemResults};
  return calGetSetByteData(trace, hResults, Access::kGet, blockId, set, valueId, pValue);
}

qebResult_t calResultsSetFlag(calResults_t* hResults, uint32_t blockId, uint32_t flag) {
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, hResults));
  Block block;
  QEB_CHECK(blockWithFlag(trace, *hResults, blockId, flag, block));
  block.raise(flag);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t calResultsGetFlag(calResults_t* hResults, uint32_t blockId, uint32_t flag, uint32_t* pIsSet) {
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, hResults));
  if (pIsSet == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pIsSet is null.\n");
  Block block;
  QEB_CHECK(blockWithFlag(trace, *hResults, blockId, flag, block));
  *pIsSet = block.has(flag);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t calResultsDeleteBlock(calResults_t* hResults, uint32_t blockId) {
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, hResults, kNoResults));
  return trace.leave(palTagValDeleteProperty(hResults->hContainer.get(), static_cast<uint16_t>(tagOf(blockId))));
}

qebResult_t calResultsSetGetPrintStatus(calResults_t* hResults, uint32_t status) {
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, hResults, kNoResults));
  Block item;
  const qebResult_t result = findBlock(*hResults, kTagGetPrintStatus, item);
  if (result == QEB_RESULT_GEN_OBJECT_DOESNT_EXIST) {
    return trace.leave(palTagValSetDwordProperty(hResults->hContainer.get(), kTagGetPrintStatus, status));
  }
  QEB_TRY(trace, result);
  return trace.leave(pal::ByteWriter{item.bytes}.u32(status).ok() ? QEB_RESULT_OK : QEB_RESULT_GEN_BAD_PARAM);
}

qebResult_t calResultsGetGetPrintStatus(calResults_t* hResults, uint32_t* pValue) {
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, hResults, kNoResults));
  QEB_CHECK(checkValue(trace, pValue));
  Block item;
  QEB_TRY(trace, findBlock(*hResults, kTagGetPrintStatus, item));
  if (!item.holds(sizeof(*pValue))) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  *pValue = pal::ByteReader{item.bytes}.u32();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t calResultsSetFromBlob(calResults_t* hResults, uint32_t length, const uint8_t* pData) {
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, hResults));
  return trace.leave(palTagValSetBlobAsContainerData(hResults->hContainer.get(), length, pData));
}

qebResult_t calResultsGetAsBlob(calResults_t* hResults, uint32_t* pLength, uint8_t* pData) {
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, hResults));
  return trace.leave(palTagValGetContainerDataAsBlob(hResults->hContainer.get(), pLength, pData));
}

qebResult_t calResultsGetCalibrationDataBlob(calResults_t* hResults, uint16_t* pLength, uint8_t* pCalData) {
  constexpr uint16_t kPgaGainShare = 20;
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, hResults));
  if (pLength == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pLength is null.\n");
  if (*pLength != 0 && pCalData == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pCalData is null.\n");
  if (hResults->productFamily != SCS_PRODUCT_FAMILY_PELLORY) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Unknown product family (%d).\n", hResults->productFamily);
  }

  // The PgaGain block only makes the blob longer: all its bytes come from the CommDet block.
  pal::Bytes source;
  bool hasPgaGain = false;
  QEB_TRY(trace, forEachBlock(*hResults, [&](uint32_t tag, Block block) {
            if (tag == kTagCommDet) source = block.bytes.subspan(kValueSets);
            if (tag == kTagPgaGain) hasPgaGain = true;
          }));
  const auto length = static_cast<uint16_t>((source.empty() ? 0 : kCommDet.setSize) + (hasPgaGain ? kPgaGainShare : 0));
  if (*pLength == 0) {
    *pLength = length;
    return trace.leave(QEB_RESULT_OK);
  }
  if (*pLength < length) return trace.warn(QEB_RESULT_GEN_BUFFER_TOO_SMALL, "invalid buffer lentgth\n");
  pal::copyBytes({pCalData, length}, source);
  if (hasPgaGain) trace.warn("Unknown block (%d).\n", kTagPgaGain);
  return trace.leave(QEB_RESULT_OK);
}
