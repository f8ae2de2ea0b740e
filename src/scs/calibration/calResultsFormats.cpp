// The ways in which calibration results leave and enter their container: compact, as one word for each block, and as
// named values in the settings.
#include <algorithm>

#include "pal/os/palSettings.h"
#include "pal/os/palString.h"
#include "scs/calibration/calBlocks.h"

using namespace scs::cal;

namespace {

// ---- Compact: a header byte of kind and length before each value set

constexpr uint32_t kKindShift = 5;
constexpr uint32_t kLengthMask = 0x1F;

// A block without flags follows the block before it.
uint32_t setInForce(const Block& block, uint32_t previous) {
  if (block.has(CAL_FLAG_IS_DEFAULT) != 0) return CAL_SET_DEFAULT;
  return block.has(CAL_FLAG_IS_OVERRIDDEN) != 0 ? uint32_t{CAL_SET_OVERRIDDEN} : previous;
}

// ---- The old format

struct Bits {
  uint32_t shift;
  uint32_t width;

  constexpr uint32_t of(uint32_t word) const { return word >> shift & ((1U << width) - 1); }
  constexpr uint32_t with(uint32_t value) const { return (value & ((1U << width) - 1)) << shift; }
};

constexpr Bits kOldStatus{0, 5};
constexpr Bits kOldIsDefault{5, 1};
constexpr Bits kOldAttempts{8, 2};
constexpr Bits kOldGain{12, 8};
constexpr Bits kOldCf2{20, 4};
constexpr Bits kOldCf1{24, 4};

struct OldFlag {
  calFlagId_t flag;
  Bits bit;
};
constexpr OldFlag kOldCommDetFlags[] = {{CAL_FLAG_INVERT_IMAGE, {10, 1}},
                                        {CAL_FLAG_CF_ADJUSTED, {11, 1}},
                                        {CAL_FLAG_CF2_HALF_STEP, {28, 1}},
                                        {CAL_FLAG_CF1_HALF_STEP, {29, 1}}};

void warnIfUnknown(const pal::Log& log, uint32_t tag) {
  if (layoutOf(tag) == nullptr && tag != kTagLastBlock) log.warn("Unknown block (%d).\n", tag);
}

uint32_t oldWordOf(uint32_t tag, const Block& block) {
  uint32_t word = kOldStatus.with(block.get(kStatus, 2)) | kOldIsDefault.with(block.has(CAL_FLAG_IS_DEFAULT)) |
                  kOldAttempts.with(block.get(kAttempts, 2));
  if (tag == kTagPgaGain) word |= kOldGain.with(block.set(kPgaGain, CAL_SET_CHOSEN)[0]);
  if (tag == kTagCommDet) {
    word |= kOldGain.with(block.bytes[kGainTableIndexPri]);
    for (const OldFlag& old : kOldCommDetFlags) word |= old.bit.with(block.has(old.flag));
  }
  return word;
}

void applyOldWord(const Layout& layout, const Block& block, uint32_t word) {
  block.put(kStatus, 2, kOldStatus.of(word));
  block.put(kAttempts, 2, kOldAttempts.of(word));
  const bool isDefault = kOldIsDefault.of(word) != 0;
  if (isDefault) block.raise(CAL_FLAG_IS_DEFAULT);

  const Block set{block.set(layout, isDefault ? CAL_SET_DEFAULT : CAL_SET_CHOSEN)};
  const auto gain = static_cast<uint8_t>(kOldGain.of(word));
  if (layout.tag == kTagPgaGain) {
    std::ranges::fill(set.bytes, gain);
    return;
  }
  set.put(kCf1, 2, kOldCf1.of(word));
  set.put(kCf2, 2, kOldCf2.of(word));
  block.put(kAlgorithm, 2, 0);
  block.bytes[kGainTableIndexPri] = gain;
  block.bytes[kGainTableIndexSec] = gain;
  for (const OldFlag& old : kOldCommDetFlags) {
    if (old.bit.of(word) != 0) block.raise(old.flag);
  }
}

// ---- The settings

// Indexed by calFlagId_t.
constexpr const char* kFlagNames[] = {"IsDefault",   "IsOverridden", "InvertImage",   "CFAdgusted",
                                      "CF1HalfStep", "CF2HalfStep",  "SplitImageUsed"};

// Indexed by calValueSet_t.
constexpr const char* kSetKeyFormats[] = {"%s\\Default", "%s\\Chosen", "%s\\Overridden"};

class Key {
 public:
  Key(const char* format, const char* parent) { palSprintf(text_, sizeof(text_), format, parent); }
  const char* text() const { return text_; }

  static bool leavesRoom(const char* root) {
    return palStrlen(root) + sizeof("\\LastCal\\CommDet\\Overridden") <= kSize;
  }

 private:
  static constexpr uint32_t kSize = 256;
  char text_[kSize] = {};
};

Key keyOf(const Layout& layout, const char* root) {
  return {layout.tag == kTagCommDet ? "%s\\LastCal\\CommDet" : "%s\\LastCal\\PgaGain", root};
}

struct Saving {
  static void number(const Key& key, const char* name, const Block& block, uint32_t offset, uint32_t width) {
    palSetPersistentDataLongValue(key.text(), name, block.get(offset, width));
  }
  static void flag(const Key& key, const Block& block, uint32_t flag) {
    palSetPersistentDataLongValue(key.text(), kFlagNames[flag], block.has(flag));
  }
};

struct Loading {
  static void number(const Key& key, const char* name, const Block& block, uint32_t offset, uint32_t width) {
    block.put(offset, width, pal::Setting{key.text(), name, 0}.read());
  }
  static void flag(const Key& key, const Block& block, uint32_t flag) {
    if (pal::Setting{key.text(), kFlagNames[flag], 0}.read() == 1) block.raise(flag);
  }
};

template <typename Direction>
void walkValues(const Layout& layout, const Key& key, const Block& block) {
  Direction::number(key, "Status", block, kStatus, 2);
  Direction::number(key, "Attempts", block, kAttempts, 2);
  Direction::flag(key, block, CAL_FLAG_IS_DEFAULT);
  Direction::flag(key, block, CAL_FLAG_IS_OVERRIDDEN);

  for (const uint32_t set : {CAL_SET_DEFAULT, CAL_SET_CHOSEN, CAL_SET_OVERRIDDEN}) {
    const Key setKey{kSetKeyFormats[set], key.text()};
    uint32_t offset = layout.offsetOf(set);
    for (const Field& field : layout.fields) {
      Direction::number(setKey, field.name, block, offset, field.width);
      offset += field.width;
    }
  }

  if (layout.tag != kTagCommDet) return;
  for (uint32_t flag = CAL_FLAG_INVERT_IMAGE; flag <= CAL_FLAG_SPLIT_IMAGE_USED; ++flag)
    Direction::flag(key, block, flag);
  Direction::number(key, "Algorithm", block, kAlgorithm, 2);
  Direction::number(key, "GainTableIndexPri", block, kGainTableIndexPri, 1);
  Direction::number(key, "GainTableIndexSec", block, kGainTableIndexSec, 1);
}

qebResult_t checkRootKey(pal::Log& log, const char* root) {
  if (root == nullptr) return log.warn(QEB_RESULT_GEN_BAD_PARAM, "szRootKey is null.\n");
  return Key::leavesRoom(root) ? QEB_RESULT_OK : log.warn(QEB_RESULT_GEN_BAD_PARAM, "szRootKey is too long.\n");
}

}  // namespace

qebResult_t calResultsSetFromCompactResults(calResults_t* hResults, uint32_t length, const uint8_t* pCalDataBlob) {
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, hResults));
  if (pCalDataBlob == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pCalDataBlob is null.\n");

  for (pal::ByteReader in{{pCalDataBlob, length}}; in.remaining() != 0;) {
    const uint32_t header = in.u8();
    const pal::Bytes payload = in.bytes(header & kLengthMask);
    if (!in.ok()) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid buffer length.\n");
    const auto* layout = std::ranges::find(kLayouts, header >> kKindShift, &Layout::kind);
    if (layout == std::end(kLayouts)) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);

    Block block;
    if (findOrAddBlock(*hResults, **layout, hResults->defaultsOf(**layout), block) != QEB_RESULT_OK) {
      return trace.leave(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);
    }
    if (!block.holds(kValueSets + payload.size()))
      return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid buffer length.\n");
    pal::copyBytes(block.bytes.subspan(kValueSets), payload);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t calResultsGetCompactResults(calResults_t* hResults, uint32_t* pLength, uint8_t* pBuffer) {
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, pLength != nullptr ? hResults : nullptr));

  uint8_t stream[1 + kCommDet.setSize + 1 + kPgaGain.setSize];
  pal::ByteWriter out{stream};
  uint32_t set = CAL_SET_CHOSEN;
  const auto write = [&](uint32_t tag, const Block& block) {
    const Layout* layout = layoutOf(tag);
    if (layout == nullptr) return;
    set = setInForce(block, set);
    out.u8(layout->kind << kKindShift | layout->setSize).bytes(block.set(*layout, set));
  };
  QEB_TRY(trace, forEachBlock(*hResults, write));

  if (*pLength != 0) {
    if (pBuffer == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
    if (*pLength < out.position()) return trace.leave(QEB_RESULT_GEN_BUFFER_TOO_SMALL);
    pal::copyBytes({pBuffer, *pLength}, out.written());
  }
  *pLength = out.position();
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t calResultsGetResultsInOldFormat(calResults_t* hResults, calResultsOldFormat_t* pCalRes) {
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, hResults));
  if (pCalRes == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pCalRes is null.\n");
  pal::Buffer<uint32_t> words;
  if (words.allocate(kTagLastBlock) != QEB_RESULT_OK) return trace.outOfMemory(QEB_RESULT_GEN_INVALID);

  uint32_t count = 0;
  const auto add = [&](uint32_t tag, const Block& block) {
    warnIfUnknown(trace, tag);
    words[count++] = oldWordOf(tag, block);
  };
  QEB_TRY(trace, forEachBlock(*hResults, add));
  uint32_t status = 0;
  QEB_TRY(trace, calResultsGetGetPrintStatus(hResults, &status));
  *pCalRes = {kOldIsDefault.of(words[0]), status, words.release(), count};
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t calResultsSetResultsFromOldFormat(calResults_t* hResults, const calResultsOldFormat_t* pCalRes) {
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, hResults));
  if (pCalRes == nullptr || (pCalRes->pResults == nullptr && pCalRes->numResults != 0)) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "pCalRes is null.\n");
  }
  QEB_TRY(trace, calResultsSetGetPrintStatus(hResults, pCalRes->getPrintStatus));

  // The words do not say which block they came from: their position decides.
  for (uint32_t i = 0; i < pCalRes->numResults; ++i) {
    if (i == std::size(kLayouts))
      return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid number of calibration results.\n");
    const Layout& layout = *kLayouts[i];
    Block block;
    QEB_CHECK(calGetCalBlockRef(trace, *hResults, layout.tag, layout.size, block));
    applyOldWord(layout, block, pCalRes->pResults[i]);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t calResultsSaveCalDataToPersistentStorage(calResults_t* hResults, const char* szRootKey) {
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, hResults));
  QEB_CHECK(checkRootKey(trace, szRootKey));
  return trace.leave(forEachBlock(*hResults, [&](uint32_t tag, const Block& block) {
    warnIfUnknown(trace, tag);
    if (const Layout* layout = layoutOf(tag)) walkValues<Saving>(*layout, keyOf(*layout, szRootKey), block);
  }));
}

qebResult_t calResultsLoadLastCalDataFromPersistentStorage(calResults_t* hResults, const char* szRootKey) {
  pal::Trace trace{kSystemResults};
  QEB_CHECK(checkResults(trace, hResults));
  QEB_CHECK(checkRootKey(trace, szRootKey));
  for (const Layout* layout : kLayouts) {
    const Key key = keyOf(*layout, szRootKey);
    uint32_t exists = 0;
    palVerifyPersistentKeyExistence(key.text(), &exists);  // a platform that cannot tell has nothing to load
    if (exists == 0) continue;

    Block block;
    QEB_TRY(trace, findOrAddBlock(*hResults, *layout, {}, block));
    if (!block.holds(layout->size)) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
    walkValues<Loading>(*layout, key, block);
  }
  return trace.leave(QEB_RESULT_OK);
}
