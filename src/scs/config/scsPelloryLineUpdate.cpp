// The line updates of Dunmorrow sensors.
#include "scs/calibration/scsCalValues.h"
#include "scs/config/qebFwParam.h"
#include "scs/config/scsLineUpdateGroups.h"
#include "scs/moduleData/scsModuleData.h"
#include "scs/protocol/scsGetPrint.h"

using namespace scs;

namespace {

constexpr uint32_t kLnaGainRegister = kRegisterSpace | 0x2108;
constexpr uint32_t kPgaGainRegister = kRegisterSpace | 0x2148;
constexpr uint32_t kRxMapFromOtpKind = 1;
constexpr GroupHeader kUnpacked{GroupHeader::packed(0), 0, 0};

// Modules with an offset for each pixel are served by the second builder, which also packs the LNA offsets itself.
enum class Builder { kFirst, kSecond };

GroupHeader headerOf(const CalValues& values, pal::Bytes sent) {
  GroupHeader header{0, values.adjAdd, 0};
  if (values.otpLocation != 0) {
    header.hdr0 = static_cast<uint8_t>(0x80 | (values.flags & 7) << 4);
    header.hdr2 = static_cast<uint16_t>(values.otpLocation | ((values.flags & 8) != 0 ? 0x2000 : 0));
  }
  if (!sent.empty()) header.hdr0 |= GroupHeader::packed(values.adjArrayWidth);
  if (values.adjArraySigned == 1) header.hdr2 |= 0x4000;
  if (values.adjSigned == 1) header.hdr2 |= 0x8000;
  return header;
}

// One command's groups.
class PelloryGroups {
 public:
  PelloryGroups(pal::Log& log, scsSensorDevice_t& device, const Scan& scan, Builder builder)
      : log_{log},
        device_{device},
        block_{device.calParams != nullptr ? *device.calParams : uncalibrated_},
        scan_{scan},
        builder_{builder},
        groups_{log} {}

  qebResult_t build(uint32_t cmdType, uint8_t** ppOut, uint32_t* pOutLen) {
    const bool interleaves = hasCalibrationFirmware(fwVersionOf(device_));
    const uint32_t interleave = interleaves ? rxRepeatOf(device_) - 1 : 0;
    if (interleaves) log_.status("Set lineInterleave to %d\n", interleave);

    if (scan_.hpAdderOffset != 0) QEB_CHECK(chooseHpAdder());
    if (scan_.lnaOffsetOffset != 0) QEB_CHECK(chooseLnaOffsets());

    const pal::Bytes hpfOffsets = hpAdderOf(block_).bytes();
    const bool sendsHpf = builder_ == Builder::kSecond && scan_.hpAdderOffset == 0;
    const uint32_t hpfGroups = sendsHpf ? hpfGroupCount(log_, hpfOffsets, scan_.lines, kHpfUnusedBytes) : 0;
    QEB_CHECK(groups_.reserve(hpfGroups));

    const bool extended = interleaves && !sendsRawPgaOffsets();
    if (extended) {
      QEB_CHECK(addExtensionGroups());
    } else if (interleaves) {
      QEB_CHECK(addPlainGroups(1, 0));
    } else {
      // Without interleaving each repeat of a line needs its own value, and a finger capture runs one line ahead.
      QEB_CHECK(addPlainGroups(rxRepeatOf(device_), cmdType != QEB_GETPRINT_TYPE_RAW ? 1 : 0));
    }
    QEB_CHECK(groups_.addHpfGroups(hpfOffsets, scan_.lines, hpfGroups, std::nullopt));
    if (!extended) groups_.addBlank(groupsWithoutPlainForm());
    return groups_.deliver(interleave, builder_ == Builder::kFirst ? kRxMapFromOtpKind : kFirstExtensionKind, ppOut,
                           pOutLen);
  }

 private:
  // Less than a line header, so that two odd columns still get a group.
  static constexpr uint32_t kHpfUnusedBytes = 6;

  struct Source {
    pal::Bytes bytes;
    GroupHeader header;
  };

  bool sendsRawPgaOffsets() const { return isOneOf(device_.flexId, {218, 219}); }
  bool hasFirmware61() const { return hasFirmwareSince(device_, 1) && !hasFirmwareSince(device_, 2); }
  bool isEarlySilicon() const { return hasFirmware61() && device_.siliconVersion == 3; }
  bool hasLargeSquareTables() const { return isOneOf(device_.flexId, {181, 225, 228, 234, 367, 2181, 2225, 4181}); }

  pal::Bytes receiverMap() const {
    return isEarlySilicon() ? pal::Bytes{gLineUpdateDefaults.rxMapSilicon3} : scan_.receiverLayout();
  }

  pal::Bytes defaultHpAdder() const {
    if (device_.flexId == 221) return kUniformTable<140, kDefaultHpAdder>;
    if (isOneOf(device_.flexId, {179, 5179})) return gLineUpdateDefaults.hpAdder179;
    if (device_.flexId != 226 && !hasLargeSquareTables()) return {};
    if (isEarlySilicon()) return gLineUpdateDefaults.hpAdderSilicon3;
    return hasFirmware61() ? gLineUpdateDefaults.hpAdderFirmware61 : gLineUpdateDefaults.hpAdder;
  }

  pal::Bytes defaultLnaOffsets() const {
    if (device_.flexId == 221) return kUniformTable<140, kNeutralLnaOffset>;
    if (device_.flexId == 237) return kUniformTable<112, kNeutralLnaOffset>;
    if (isOneOf(device_.flexId, {179, 5179})) return std::span{gLineUpdateDefaults.lnaOffset}.first(84);
    return hasLargeSquareTables() ? gLineUpdateDefaults.lnaOffset : pal::Bytes{};
  }

  // From now on a default table counts as the sensor's own values: measurements start from it and backups carry it.
  qebResult_t keepDefault(CalBuffer buffer, pal::Bytes table, const char* noMemory) {
    if (device_.calParams == nullptr) return QEB_RESULT_OK;
    pal::Buffer<> copy;
    if (copy.assign(table) != QEB_RESULT_OK) return log_.warn(QEB_RESULT_SYS_OUT_OF_MEMORY, noMemory);
    buffer.replace(std::move(copy));
    return QEB_RESULT_OK;
  }

  qebResult_t chooseHpAdder() {
    const CalValues pgaOffsets = pgaOffsetOf(block_);
    if (block_.hpAdderData != nullptr) {
      hpAdder_ = {hpAdderOf(block_).bytes(), kUnpacked};
    } else if (pgaOffsets.exist() && (device_.flexId == 221 || sendsRawPgaOffsets())) {
      hpAdder_ = {pgaOffsets.bytes(), headerOf(pgaOffsets, pgaOffsets.bytes())};
    } else if (const pal::Bytes table = defaultHpAdder(); !table.empty()) {
      hpAdder_ = {table, kUnpacked};
      if (!pgaOffsets.exist()) return keepDefault(hpAdderOf(block_), table, "Failed to allocate pHpAdderData\n");
    }
    return QEB_RESULT_OK;
  }

  qebResult_t chooseLnaOffsets() {
    const CalValues offsets = lnaOffsetOf(block_);
    const pal::Bytes bytes = offsets.exist() ? offsets.bytes() : defaultLnaOffsets();
    if (!offsets.exist() && bytes.empty()) return QEB_RESULT_OK;
    lnaOffsets_ = {bytes, headerOf(offsets, bytes)};
    return offsets.exist() ? QEB_RESULT_OK : keepDefault(offsets, bytes, "Failed to allocate pLnaOffsetData\n");
  }

  struct FactoryValues {
    uint32_t target;  // 0 if the table has no place for them
    CalValues values;

    bool wanted() const { return target != 0 && values.exist(); }
  };

  // The CF values go into the high byte of their register.
  std::array<FactoryValues, 4> factoryValues() const {
    return {{{scan_.cf1Offset != 0 ? scan_.cf1Offset + 1 : 0, cf1Of(block_)},
             {scan_.cf2Offset != 0 ? scan_.cf2Offset + 1 : 0, cf2Of(block_)},
             {kLnaGainRegister, lnaGainOf(block_)},
             {kPgaGainRegister, pgaGainOf(block_)}}};
  }

  qebResult_t addExtensionGroups() {
    if (scan_.enableRx2 != 0 && block_.rxMapUpdated != 0) {
      QEB_CHECK(groups_.add(0, (scan_.enableRx2 + 1) | kExtensionData | kRxMapFromOtpKind << kKindShift));
    } else if (scan_.enableRx2 != 0) {
      QEB_CHECK(groups_.addExtension(scan_.enableRx2 + 1, kWholeBytes, receiverMap()));
    }
    if (hpAdder_) QEB_CHECK(groups_.addExtension(scan_.hpAdderOffset, hpAdder_->header, hpAdder_->bytes));
    if (lnaOffsets_ && builder_ == Builder::kSecond) {
      QEB_CHECK(groups_.addPacked(scan_.lnaOffsetOffset, lnaOffsets_->bytes,
                                  "lnaOffset lineupdateParamTransformHandler_delta failed \n"));
    } else if (lnaOffsets_) {
      QEB_CHECK(groups_.addExtension(scan_.lnaOffsetOffset, lnaOffsets_->header, lnaOffsets_->bytes));
    }
    for (const FactoryValues& factory : factoryValues()) {
      const pal::Bytes bytes = factory.values.bytes();
      if (factory.wanted()) QEB_CHECK(groups_.addExtension(factory.target, headerOf(factory.values, bytes), bytes));
    }
    return scan_.enableRx3 != 0 ? groups_.addExtensionMarker(scan_.enableRx3) : QEB_RESULT_OK;
  }

  qebResult_t addPlainGroups(uint32_t repeat, int32_t start) {
    if (scan_.enableRx2 != 0) QEB_CHECK(groups_.addBytes(scan_.enableRx2 + 1, receiverMap(), repeat, start));
    if (hpAdder_) QEB_CHECK(groups_.addBytes(scan_.hpAdderOffset, hpAdder_->bytes, repeat, start));
    if (scan_.enableRx3 != 0) QEB_CHECK(groups_.addPlainMarker(scan_.enableRx3, scan_.lines));
    if (lnaOffsets_) QEB_CHECK(groups_.addBytes(scan_.lnaOffsetOffset, lnaOffsets_->bytes, repeat, start));
    return QEB_RESULT_OK;
  }

  // Sensors in the field are sent an all-zero group for each of these.
  uint32_t groupsWithoutPlainForm() const {
    const bool lacksPgaOffsets = sendsRawPgaOffsets() && scan_.hpAdderOffset != 0 && !hpAdder_;
    return static_cast<uint32_t>(std::ranges::count_if(factoryValues(), &FactoryValues::wanted)) +
           (lacksPgaOffsets ? 1 : 0);
  }

  pal::Log& log_;
  scsSensorDevice_t& device_;
  scsCalParams_t uncalibrated_{};
  scsCalParams_t& block_;
  const Scan& scan_;
  Builder builder_;
  std::optional<Source> hpAdder_;
  std::optional<Source> lnaOffsets_;
  GroupList groups_;
};

qebResult_t buildLineUpdate(pal::Log& log, scsSensorDevice_t& device, pal::Bytes params, Builder builder,
                            uint32_t cmdType, uint8_t** ppOut, uint32_t* pOutLen) {
  std::optional<Scan> scan;
  QEB_CHECK(Scan::find(log, device, params, Scan::Chip::kDunmorrow, scan));
  if (!scan) return QEB_RESULT_OK;
  DataEncoder encoder;
  QEB_CHECK(findDataEncoder(params, encoder));
  if (builder == Builder::kFirst && !isOneOf(device.flexId, {218, 219, 221, 226, 253, 367})) return QEB_RESULT_OK;

  QEB_CHECK(scan->locateTargets(log, Scan::Chip::kDunmorrow));
  return PelloryGroups{log, device, *scan, builder}.build(cmdType, ppOut, pOutLen);
}

}  // namespace

qebResult_t InitPelloryLineUpdateParam(scsSensorDevice_t* dev, const uint8_t* printParams, uint32_t printParamsLen,
                                       uint8_t** ppOut, uint32_t* pOutLen, uint32_t cmdType) {
  pal::Trace trace{kSystemGeneral};
  return trace.leave(
      buildLineUpdate(trace, *dev, {printParams, printParamsLen}, Builder::kFirst, cmdType, ppOut, pOutLen));
}

qebResult_t InitPelloryLineUpdateParam2(scsSensorDevice_t* dev, const uint8_t* printParams, uint32_t printParamsLen,
                                        uint8_t** ppOut, uint32_t* pOutLen, uint32_t cmdType) {
  pal::Trace trace{kSystemGeneral};
  return trace.leave(
      buildLineUpdate(trace, *dev, {printParams, printParamsLen}, Builder::kSecond, cmdType, ppOut, pOutLen));
}
