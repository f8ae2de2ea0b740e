#include "scs/config/scsLineUpdateGroups.h"

#include "dliUtil/dliLine.h"
#include "dliUtil/scsTimeSlotTable.h"
#include "scs/config/scsParamEntry.h"

namespace scs {
namespace {

constexpr uint32_t kMaxNamedGroups = 8;
constexpr uint32_t kGroupHeaderSize = 4;
constexpr uint32_t kColumnsPerHpfGroup = 4;

constexpr uint32_t kBytePerLine = 3U << kDataWidthShift;
constexpr uint32_t kWordPerLine = 5U << kDataWidthShift;
constexpr uint32_t kWrite16 = 1U << kWriteWidthShift;
constexpr uint32_t kWrite32 = 2U << kWriteWidthShift;
constexpr uint32_t kMarkerMask = 0xFFFF;

constexpr uint32_t kLnaOffsetRegister = 0x8000203C;
constexpr uint32_t kLnaLeftRegister = 0x80002040;
constexpr uint32_t kCf1Register = 0x8000206C;
constexpr uint32_t kCf2Register = 0x80002070;
constexpr uint32_t kHpAdderRegister = 0x800020FC;

using Groups = std::span<const scsLineUpdateGroup_t>;

pal::Bytes dataOf(const scsLineUpdateGroup_t& group) {
  return {group.data, group.data != nullptr ? group.dataSize : 0};
}

qebResult_t serialize(pal::Log& log, Groups groups, uint32_t interleave, uint32_t firstExtensionKind,
                      qebBlobData_s& blob) {
  const auto isExtension = [&](const scsLineUpdateGroup_t& group) {
    return (group.control >> kKindShift & 0xF) >= firstExtensionKind;
  };
  uint64_t updateLength = 4 + 8 * uint64_t{groups.size()};
  uint64_t extensionLength = 0;
  for (const scsLineUpdateGroup_t& group : groups) {
    if (isExtension(group)) {
      extensionLength += kGroupHeaderSize + dataOf(group).size();
    } else {
      updateLength += roundUpToWord(dataOf(group).size());
    }
  }
  extensionLength = roundUpToWord(extensionLength);
  if (updateLength > UINT16_MAX || extensionLength > UINT16_MAX) {
    return log.warn(QEB_RESULT_GEN_BAD_PARAM, "LINEUPD parameter is too long\n");
  }

  pal::Buffer<> records;
  const uint64_t size = (interleave != 0 ? kFwParamHeaderSize + sizeof(interleave) : 0) + kFwParamHeaderSize +
                        updateLength + (extensionLength != 0 ? kFwParamHeaderSize + extensionLength : 0);
  QEB_TRY_OR(log, warn, records.allocate(size), "Failed to allocate LINEUPD parameter\n");
  pal::ByteWriter out{records};
  if (interleave != 0) beginRecord(out, QEBFW_PARAM_LINEUPD_INTERLEAVE, sizeof(interleave)).u32(interleave);

  beginRecord(out, QEBFW_PARAM_LINEUPD, static_cast<uint32_t>(updateLength)).u32(groups.size());
  for (const scsLineUpdateGroup_t& group : groups) out.u32(group.mask).u32(group.control);
  for (const scsLineUpdateGroup_t& group : groups) {
    if (!isExtension(group)) pal::copyBytes(out.reserve(roundUpToWord(dataOf(group).size())), dataOf(group));
  }

  if (extensionLength != 0) beginRecord(out, QEBFW_PARAM_LINEUPD_TRANSFORM, static_cast<uint32_t>(extensionLength));
  for (const scsLineUpdateGroup_t& group : groups) {
    if (isExtension(group)) out.u8(group.hdr0).u8(group.hdr1).u16(group.hdr2).bytes(dataOf(group));
  }
  blob = records.releaseBlob();
  return QEB_RESULT_OK;
}

qebResult_t findParam(pal::Bytes params, uint32_t id, const qebFwParam_t*& param) {
  return scsSensorFindPrintParam(params.data(), params.size(), id, &param);
}

qebResult_t searchTable(Scan& scan, const uint8_t* macroSizes, Scan::Chip chip) {
  const auto enableRx = [&](uint32_t occurrence, uint32_t& offset) {
    return FindPelloryTsTblCmdOffset(scan.table.data(), scan.table.size(), SCS_TS_ENABLE_RX, occurrence, macroSizes,
                                     &offset);
  };
  const auto firstWrite = [&](uint32_t address, uint32_t& offset) {
    return FindPelloryRegWriteOffset(scan.table.data(), scan.table.size(), address, 1, &offset);
  };
  QEB_CHECK(enableRx(2, scan.enableRx2));
  QEB_CHECK(enableRx(3, scan.enableRx3));
  QEB_CHECK(firstWrite(kHpAdderRegister, scan.hpAdderOffset));
  QEB_CHECK(firstWrite(kLnaOffsetRegister, scan.lnaOffsetOffset));
  if (chip == Scan::Chip::kKelto) {
    QEB_CHECK(enableRx(4, scan.enableRx4));
    return firstWrite(kLnaLeftRegister, scan.lnaLeftOffset);
  }
  QEB_CHECK(firstWrite(kCf1Register, scan.cf1Offset));
  return firstWrite(kCf2Register, scan.cf2Offset);
}

}  // namespace

qebResult_t Scan::find(pal::Log& log, const scsSensorDevice_t& device, pal::Bytes params, Chip chip,
                       std::optional<Scan>& scan) {
  const qebFwParam_t* frame = nullptr;
  QEB_TRY_OR(log, warn, findParam(params, QEBFW_PARAM_2D, frame), "Failed to locate QEBFW_PARAM_2D parameter\n");
  if (frame == nullptr) return log.warn(QEB_RESULT_OK, "No QEBFW_PARAM_2D parameter in print config\n");

  const dliFlexInfo_t* flex = dliFindFlexInfo(device.flexId);
  if (flex == nullptr) return log.warn(QEB_RESULT_OK, "Failed to locate flex info (flexId = %d)\n", device.flexId);

  const qebFwParam_t* table = nullptr;
  QEB_TRY_OR(log, warn, findParam(params, QEBFW_PARAM_TSCONFIG, table), "Failed to locate TSCONFIG parameter\n");
  if (table == nullptr) return QEB_RESULT_OK;

  const qebFwParam_t* own = nullptr;
  QEB_TRY_OR(log, warn, findParam(params, QEBFW_PARAM_LINEUPD, own), "Failed to locate LINEUPD parameter\n");
  if (own != nullptr) {
    log.status(chip == Chip::kKelto ? "LINEUPD parameter already exisit in print config\n"
                                    : "LINEUPD parameter already exist in print config\n");
    return QEB_RESULT_OK;
  }
  scan = Scan{flex, params, pal::ByteReader{frame->data()}.u32(), table->data()};
  return QEB_RESULT_OK;
}

qebResult_t Scan::locateTargets(pal::Log& log, Chip chip) {
  uint8_t macroSizes[SCS_TS_MACRO_COUNT] = {};
  QEB_TRY_OR(log, warn, FindTsMacroSize(params.data(), params.size(), macroSizes),
             "Failed to find tsmacro parameter in print config\n");
  QEB_TRY_OR(log, warn, searchTable(*this, macroSizes, chip), "Failed to find register offset from timeslot table\n");

  if (chip == Chip::kKelto) {
    log.status("EnableRxOffset2 = %d \n", enableRx2);
    log.status("EnableRxOffset3 = %d, EnableRxOffset4 = %d\n", enableRx3, enableRx4);
  } else {
    log.status("scmEnableRxOffset = %d\n", enableRx2);
  }
  log.status("scmRegHpAddrOffset = %d\n", hpAdderOffset);
  log.status("scmRegAfeRmsOffset = %d\n", lnaOffsetOffset);
  return QEB_RESULT_OK;
}

uint32_t hpfGroupCount(const pal::Log& log, pal::Bytes frame, uint32_t lines, uint32_t unused) {
  if (frame.empty() || lines == 0) return 0;
  const uint32_t lineSize = frame.size() / lines;
  const uint32_t count = lineSize > unused ? (lineSize - unused) / kColumnsPerHpfGroup : 0;
  log.status("HPF baseline groups = %d\n", count);
  return count;
}

GroupList::~GroupList() {
  for (scsLineUpdateGroup_t& group : groups_) pal::deallocate(group.data);
}

qebResult_t GroupList::reserve(uint64_t further) {
  QEB_TRY_OR(log_, warn, groups_.allocate(kMaxNamedGroups + further), "Failed to allocate lineUpdateGroup\n");
  return QEB_RESULT_OK;
}

std::span<scsLineUpdateGroup_t> GroupList::addBlank(uint32_t count) {
  QEB_ASSERT(count <= groups_.size() - count_);
  count_ += count;
  return groups_.span().subspan(count_ - count, count);
}

qebResult_t GroupList::addZeroed(uint32_t mask, uint32_t control, uint64_t dataSize, pal::MutableBytes& data) {
  pal::Buffer<> buffer;
  if (dataSize != 0) QEB_TRY_OR(log_, warn, buffer.allocate(dataSize), "Failed to allocate UpdateGroup data\n");
  data = buffer.span();
  addBlank(1)[0] = {.mask = mask, .control = control, .dataSize = buffer.size(), .data = buffer.release()};
  return QEB_RESULT_OK;
}

qebResult_t GroupList::add(uint32_t mask, uint32_t control, GroupHeader header, pal::Bytes data) {
  pal::MutableBytes copy;
  QEB_CHECK(addZeroed(mask, control, data.size(), copy));
  pal::copyBytes(copy, data);
  scsLineUpdateGroup_t& group = groups_[count_ - 1];
  group.hdr0 = header.hdr0;
  group.hdr1 = header.hdr1;
  group.hdr2 = header.hdr2;
  return QEB_RESULT_OK;
}

qebResult_t GroupList::addExtension(uint32_t target, GroupHeader header, pal::Bytes data, uint32_t mask) {
  return add(mask, target | kExtensionData | nextKind_++ << kKindShift, header, data);
}

qebResult_t GroupList::addPacked(uint32_t target, pal::Bytes values, const char* packingFailed) {
  PackedValues packed;
  if (const qebResult_t result = packed.pack(values); result != QEB_RESULT_OK) return log_.warn(result, packingFailed);
  return addExtension(target, {GroupHeader::packed(packed.width), packed.add, 0}, packed.array);
}

qebResult_t GroupList::addExtensionMarker(uint32_t enableRx) {
  return addExtension(enableRx | kWrite16, {}, {}, kMarkerMask);
}

qebResult_t GroupList::addBytes(uint32_t target, pal::Bytes values, uint32_t repeat, int32_t start) {
  pal::MutableBytes data;
  QEB_CHECK(addZeroed(kByteMask, target | kBytePerLine, uint64_t{values.size()} * repeat, data));
  expandData(data.data(), values.data(), values.size(), repeat, start);
  return QEB_RESULT_OK;
}

qebResult_t GroupList::addZeroBits(uint32_t mask, uint32_t control, uint32_t lines) {
  pal::MutableBytes data;
  return addZeroed(mask, control, (uint64_t{lines} + 7) / 8, data);
}

qebResult_t GroupList::addPlainMarker(uint32_t enableRx, uint32_t lines) {
  return addZeroBits(kMarkerMask, enableRx | kWrite16, lines);
}

qebResult_t GroupList::addHpfGroups(pal::Bytes frame, uint32_t lines, uint32_t count, std::optional<HpfScale> scale) {
  for (uint32_t column = 0; column < count * kColumnsPerHpfGroup; column += kColumnsPerHpfGroup) {
    pal::MutableBytes data;
    QEB_CHECK(addZeroed(UINT32_MAX, column | kWrite32 | kWordPerLine, uint64_t{lines} * kColumnsPerHpfGroup, data));
    const size_t lineSize = frame.size() / lines;
    for (size_t line = 0; line < lines; ++line) {
      // The last group of some variants reaches beyond its line, and on the last line beyond the frame.
      const size_t start = std::min(line * lineSize + DLI_LINE_HEADER_LENGTH + column, frame.size());
      pal::copyBytes(data.subspan(line * kColumnsPerHpfGroup, kColumnsPerHpfGroup), frame.subspan(start));
    }
    if (!scale) continue;
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(scale->offsetFor(byte));
  }
  return QEB_RESULT_OK;
}

qebResult_t GroupList::deliver(uint32_t interleave, uint32_t firstExtensionKind, uint8_t** ppOut, uint32_t* pOutLen) {
  log_.status("LineUPD groups = %d\n", count_);
  if (count_ == 0) return QEB_RESULT_OK;
  qebBlobData_s records{};
  QEB_TRY_OR(log_, warn, serialize(log_, groups_.span().first(count_), interleave, firstExtensionKind, records),
             "Failed to create LINEUPD parameter\n");
  *ppOut = records.pData;
  *pOutLen = records.length;
  return QEB_RESULT_OK;
}

}  // namespace scs

qebResult_t createLineUpdateParam(const scsLineUpdateGroup_t* groups, uint32_t nGroups, uint32_t interleave,
                                  qebBlobData_s* out) {
  pal::Trace trace{scs::kSystemGeneral};
  if ((groups == nullptr && nGroups != 0) || out == nullptr) return trace.leave(QEB_RESULT_GEN_BAD_PARAM);
  return trace.leave(scs::serialize(trace, {groups, nGroups}, interleave, scs::kFirstExtensionKind, *out));
}
