// The inside of the calibration-results container. Its blocks are kept as the bytes that they are exchanged as.
#pragma once

#include <array>

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"
#include "pal/os/palTagVal.h"
#include "scs/calibration/calResults.h"

namespace scs::cal {

extern DbgInfo_t gCalDbg;
inline constexpr pal::TraceSystem kSystemResults{&gCalDbg, 0x10};

// Tags 3 to 6 come only from blobs; of those blocks we know just the common head.
enum Tag : uint16_t { kTagNone = 0, kTagCommDet = 1, kTagPgaGain = 2, kTagLastBlock = 6, kTagGetPrintStatus = 7 };

// Offsets in every block.
inline constexpr uint32_t kStatus = 0;
inline constexpr uint32_t kAttempts = 2;
inline constexpr uint32_t kInfoFlags = 4;
inline constexpr uint32_t kHeadSize = 6;
inline constexpr uint32_t kValueSets = 8;  // Chosen, Default, Overridden

// Offsets in the CommDet block, and in its value sets.
inline constexpr uint32_t kCommDetFlags = 56;
inline constexpr uint32_t kAlgorithm = 58;
inline constexpr uint32_t kGainTableIndexPri = 60;
inline constexpr uint32_t kGainTableIndexSec = 61;
inline constexpr uint32_t kCf1 = 0;
inline constexpr uint32_t kCf2 = 2;
inline constexpr uint32_t kCommDetBytes = 4;

// One value of a set.
struct Field {
  const char* name;
  const char* defaultSetting;  // a format that takes the prefix of the scan
  uint32_t width = 1;
  const char* overrideSetting = nullptr;
};

inline constexpr Field kCommDetFields[] = {
    {"CF1", "%s_CF1", 2},
    {"CF2", "%s_CF2", 2},
    {"Lna1aPri", "%s_LNA1A_Z0"},
    {"Lna1aSec", "%s_LNA1A_Z1"},
    {"Lna1bPri", "%s_LNA1B_Z0", 1, "commdetLNA1B"},
    {"Lna1bSec", "%s_LNA1B_Z1", 1, "commdetLNA1Bz1"},
    {"Lna2aPri", "%s_LNA2A_Z0"},
    {"Lna2aSec", "%s_LNA2A_Z1"},
    {"Lna2bPri", "%s_LNA2B_Z0", 1, "commdetLNA2B"},
    {"Lna2bSec", "%s_LNA2B_Z1", 1, "commdetLNA2Bz1"},
    {"VgaaPri", "%s_VGAA_Z0"},
    {"VgaaSec", "%s_VGAA_Z1"},
    {"VgabPri", "%s_VGAB_Z0", 1, "commdetVGAB"},
    {"VgabSec", "%s_VGAB_Z1", 1, "commdetVGABz1"},
};
inline constexpr Field kPgaGainFields[] = {
    {"GainPri", "%s_PGA_GAIN_Z0", 1, "pgaGain"},
    {"GainSec", "%s_PGA_GAIN_Z1", 1, "pgaGainz1"},
};

// The two blocks that we can make.
struct Layout {
  Tag tag;
  uint32_t size;
  uint32_t setSize;
  uint32_t kind;  // its entry in calDefaults_t, and its kind in the compact format
  std::span<const Field> fields;

  // Any other selector means the Chosen set.
  constexpr uint32_t offsetOf(uint32_t set) const {
    if (set == CAL_SET_DEFAULT) return kValueSets + setSize;
    return set == CAL_SET_OVERRIDDEN ? kValueSets + 2 * setSize : kValueSets;
  }
};
inline constexpr Layout kCommDet{kTagCommDet, 62, 16, 0, kCommDetFields};
inline constexpr Layout kPgaGain{kTagPgaGain, 14, 2, 3, kPgaGainFields};
inline constexpr const Layout* kLayouts[] = {&kCommDet, &kPgaGain};

constexpr const Layout* layoutOf(uint32_t tag) {
  return tag == kTagCommDet ? &kCommDet : tag == kTagPgaGain ? &kPgaGain : nullptr;
}

// The bytes of a block inside the container. One from a blob may have any length, so test holds() first.
struct Block {
  pal::MutableBytes bytes;

  bool holds(uint32_t size) const { return bytes.size() >= size; }

  uint32_t get(uint32_t offset, uint32_t width) const {
    pal::ByteReader in{bytes.subspan(offset)};
    return width == 1 ? in.u8() : in.u16();
  }
  void put(uint32_t offset, uint32_t width, uint32_t value) const {
    pal::ByteWriter out{bytes.subspan(offset)};
    width == 1 ? out.u8(value) : out.u16(value);
  }

  static constexpr uint32_t flagOffset(uint32_t flag) {
    return flag < CAL_FLAG_INVERT_IMAGE ? kInfoFlags : kCommDetFlags;
  }
  static constexpr uint32_t flagBit(uint32_t flag) {
    return 1U << (flag < CAL_FLAG_INVERT_IMAGE ? flag : flag - CAL_FLAG_INVERT_IMAGE);
  }
  uint32_t has(uint32_t flag) const { return (bytes[flagOffset(flag)] & flagBit(flag)) != 0 ? 1 : 0; }
  void raise(uint32_t flag) const { bytes[flagOffset(flag)] |= static_cast<uint8_t>(flagBit(flag)); }

  pal::MutableBytes set(const Layout& layout, uint32_t which) const {
    return bytes.subspan(layout.offsetOf(which), layout.setSize);
  }
};

}  // namespace scs::cal

struct calResults_t {
  pal::TagValContainer hContainer;
  uint32_t productFamily;
  calResultsConfig_t config;
  std::array<uint8_t, scs::cal::kCommDet.setSize> commDetDefaults;  // the Default set of a new block
  std::array<uint8_t, scs::cal::kPgaGain.setSize> pgaGainDefaults;

  pal::MutableBytes defaultsOf(const scs::cal::Layout& layout) {
    return layout.tag == scs::cal::kTagCommDet ? pal::MutableBytes{commDetDefaults} : pgaGainDefaults;
  }
};

namespace scs::cal {

inline qebResult_t checkResults(pal::Log& log, const calResults_t* results,
                                const char* message = "hResults is null.\n") {
  return results != nullptr ? QEB_RESULT_OK : log.warn(QEB_RESULT_GEN_BAD_PARAM, message);
}

// The first item with the tag; OBJECT_DOESNT_EXIST if there is none.
qebResult_t findBlock(calResults_t& results, uint32_t tag, Block& block);

// Likewise, but a missing block of a known layout is made, with `defaults` as its Default set.
qebResult_t findOrAddBlock(calResults_t& results, const Layout& layout, pal::Bytes defaults, Block& block);

// The block to read or write the first `size` bytes of. One of a known layout is made if need be.
qebResult_t calGetCalBlockRef(pal::Log& log, calResults_t& results, uint32_t tag, uint32_t size, Block& block);

// Calls visit(tag, block) for each block in the order of the tags. A block too short for its layout is a bad parameter.
qebResult_t forEachBlock(calResults_t& results, auto visit) {
  for (uint32_t tag = kTagCommDet; tag <= kTagLastBlock; ++tag) {
    Block block;
    const qebResult_t result = findBlock(results, tag, block);
    if (result == QEB_RESULT_GEN_OBJECT_DOESNT_EXIST) continue;
    QEB_CHECK(result);
    if (!block.holds(layoutOf(tag) != nullptr ? layoutOf(tag)->size : kHeadSize)) return QEB_RESULT_GEN_BAD_PARAM;
    visit(tag, block);
  }
  return QEB_RESULT_OK;
}

}  // namespace scs::cal
