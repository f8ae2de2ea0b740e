// The line updates of Kelto sensors, which have an LNA for each half of a line.
#include "dliUtil/dliLine.h"
#include "pal/os/palSettings.h"
#include "scs/calibration/scsCalValues.h"
#include "scs/config/scsLineUpdateGroups.h"
#include "scs/moduleData/scsModuleData.h"

using namespace scs;

namespace {

constexpr uint8_t kExtensionFirmwareMinor = 11;
constexpr uint32_t kWoeSpareRegister = kRegisterSpace | 0x374;

// Groups in the settings replace all others.
constexpr pal::Setting<int32_t> kSettingsGroups{pal::kKeyLineUpdParams, "groups", 0};

constexpr bool hasTablesOf289(uint32_t flexId) {
  return isOneOf(flexId, {289, 291, 294, 2291, 2293, 2294, 2891, 2893});
}

pal::Bytes lnaOffsetsOf(scsCalParams_t& block, uint32_t flexId) {
  if (block.lnaOffsetData != nullptr) return lnaOffsetOf(block).bytes();
  if (isOneOf(flexId, {2278, 3278})) return gLineUpdateDefaults.lnaOffset2278;
  if (isOneOf(flexId, {272, 279})) return gLineUpdateDefaults.lnaOffset272;
  if (hasTablesOf289(flexId)) return gLineUpdateDefaults.lnaOffset289;
  if (isOneOf(flexId, {304, 1304, 3041, 3042})) return kUniformTable<40, kNeutralLnaOffset>;
  if (flexId == 380) return kUniformTable<52, kNeutralLnaOffset>;
  return {};
}

pal::Bytes hpAdderValuesOf(scsCalParams_t& block, uint32_t flexId) {
  if (block.hpAdderData != nullptr) return hpAdderOf(block).bytes();
  if (block.pgaOffsetData != nullptr) return pgaOffsetOf(block).bytes();
  return hasTablesOf289(flexId) ? kUniformTable<56, kDefaultHpAdder> : pal::Bytes{};
}

// What there is to send. Values without a place in the time-slot table are left empty.
struct Sources {
  pal::Bytes lnaRight;
  pal::Bytes lnaLeft;
  pal::Bytes hpAdder;
  pal::Bytes hpfBaseline;
  uint32_t hpfGroups = 0;
  bool clearsWoeSpare = false;
};

Sources sourcesOf(const pal::Log& log, scsCalParams_t& block, const Scan& scan) {
  const uint32_t flexId = scan.flex->flexId;
  Sources sources;
  if (scan.lnaOffsetOffset != 0) sources.lnaRight = lnaOffsetsOf(block, flexId);
  if (scan.lnaLeftOffset != 0) sources.lnaLeft = lnaOffsetsOf(block, flexId);
  if (scan.hpAdderOffset != 0) {
    sources.hpAdder = hpAdderValuesOf(block, flexId);
  } else {
    sources.hpfBaseline = hpAdderOf(block).bytes();
    sources.hpfGroups = hpfGroupCount(log, sources.hpfBaseline, scan.lines, DLI_LINE_HEADER_LENGTH);
  }
  sources.clearsWoeSpare = isOneOf(flexId, {289, 2293, 2294, 2891, 2893});
  if (sources.clearsWoeSpare) log.status("Clear bit 1 of WOE_SPARE register\n");
  return sources;
}

qebResult_t addExtensionGroups(GroupList& groups, const Scan& scan, const Sources& sources) {
  constexpr GroupHeader kWoeSpareValue{0, 0x0C, 0};
  if (scan.enableRx2 != 0) QEB_CHECK(groups.addExtension(scan.enableRx2 + 1, kWholeBytes, scan.receiverLayout()));
  if (!sources.lnaRight.empty()) {
    QEB_CHECK(groups.addPacked(scan.lnaOffsetOffset, sources.lnaRight,
                               "lnaRightOffset lineupdateParamTransformHandler_delta failed \n"));
  }
  if (!sources.lnaLeft.empty()) {
    QEB_CHECK(groups.addPacked(scan.lnaLeftOffset, sources.lnaLeft,
                               "lnaLeftOffset lineupdateParamTransformHandler_delta failed \n"));
  }
  if (!sources.hpAdder.empty()) QEB_CHECK(groups.addExtension(scan.hpAdderOffset, kWholeBytes, sources.hpAdder));
  for (const uint32_t enableRx : {scan.enableRx3, scan.enableRx4}) {
    if (enableRx != 0) QEB_CHECK(groups.addExtensionMarker(enableRx));
  }
  if (sources.clearsWoeSpare) QEB_CHECK(groups.addExtension(kWoeSpareRegister, kWoeSpareValue, {}));

  // One variant is calibrated in two stages, which leave offsets in the block; the others leave the raw baseline.
  std::optional<HpfScale> scale;
  if (scan.flex->flexId != 380) scale = HpfScale{scan.flex->hpfScaleNum, scan.flex->hpfScaleDen};
  return groups.addHpfGroups(sources.hpfBaseline, scan.lines, sources.hpfGroups, scale);
}

qebResult_t addPlainGroups(GroupList& groups, const Scan& scan, const Sources& sources) {
  constexpr uint32_t kWriteBit = 3U << kWriteWidthShift;
  constexpr uint32_t kWoeSpareBit = 0x2;
  if (scan.enableRx2 != 0) QEB_CHECK(groups.addBytes(scan.enableRx2 + 1, scan.receiverLayout()));
  if (!sources.lnaRight.empty()) QEB_CHECK(groups.addBytes(scan.lnaOffsetOffset, sources.lnaRight));
  if (!sources.lnaLeft.empty()) QEB_CHECK(groups.addBytes(scan.lnaLeftOffset, sources.lnaLeft));
  if (!sources.hpAdder.empty()) QEB_CHECK(groups.addBytes(scan.hpAdderOffset, sources.hpAdder));
  for (const uint32_t enableRx : {scan.enableRx3, scan.enableRx4}) {
    if (enableRx != 0) QEB_CHECK(groups.addPlainMarker(enableRx, scan.lines));
  }
  if (sources.clearsWoeSpare) QEB_CHECK(groups.addZeroBits(kWoeSpareBit, kWoeSpareRegister | kWriteBit, scan.lines));
  groups.addBlank(sources.hpfGroups);  // this firmware takes no HPF offsets, but has always been sent their groups
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t InitKeltoLineUpdateParam(scsSensorDevice_t* dev, const uint8_t* printParams, uint32_t printParamsLen,
                                     uint8_t** ppOut, uint32_t* pOutLen, uint32_t /*cmdType*/) {
  pal::Trace trace{kSystemGeneral};
  std::optional<Scan> scan;
  QEB_TRY(trace, Scan::find(trace, *dev, {printParams, printParamsLen}, Scan::Chip::kKelto, scan));
  if (!scan) return trace.leave(QEB_RESULT_OK);

  GroupList groups{trace};
  if (const int32_t wanted = kSettingsGroups.read(); wanted > 0) {
    const auto count = static_cast<uint32_t>(wanted);
    QEB_TRY(trace, groups.reserve(count));
    QEB_TRY(trace, LoadLineUpdateParam(groups.addBlank(count).data(), count, scan->lines, scan->table.data(),
                                       scan->table.size()));
    return trace.leave(groups.deliver(0, kFirstExtensionKind, ppOut, pOutLen));
  }

  QEB_TRY(trace, scan->locateTargets(trace, Scan::Chip::kKelto));
  scsCalParams_t uncalibrated{};
  const Sources sources = sourcesOf(trace, dev->calParams != nullptr ? *dev->calParams : uncalibrated, *scan);
  QEB_TRY(trace, groups.reserve(sources.hpfGroups));
  const auto addGroups = hasFirmwareSince(*dev, kExtensionFirmwareMinor) ? addExtensionGroups : addPlainGroups;
  QEB_TRY(trace, addGroups(groups, *scan, sources));
  return trace.leave(groups.deliver(rxRepeatOf(*dev) - 1, kFirstExtensionKind, ppOut, pOutLen));
}
