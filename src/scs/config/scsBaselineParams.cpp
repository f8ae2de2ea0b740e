// Handing the baseline back to the firmware, which subtracts it when it looks for a finger.
#include <algorithm>
#include <optional>

#include "dliUtil/dliLine.h"
#include "dliUtil/scsTimeSlotTable.h"
#include "scs/calibration/scsCalParams.h"
#include "scs/config/scsParamEntry.h"
#include "scs/config/scsVariants.h"

using namespace scs;

namespace {

constexpr uint32_t kBaselineControlRegister = 0x800020B4;
constexpr uint32_t kSetRegisterLength = 8;

// Values of the baseline control register.
enum : uint8_t { kRequest8Bit = 0, kRequest4Bit = 1, kSubtractBaseline = 2, kSubtractHpfBaseline = 3 };

constexpr uint32_t kHpfSwipeFlexId = 20279;
constexpr HpfScale kHpfSwipeScale{100, 162};

// Rows of equal length, each a line header and pixels.
struct Frame {
  const uint8_t* data;
  uint32_t width;
  uint32_t height;

  bool has(DetectLineRows rows) const {
    return data != nullptr && width > DLI_LINE_HEADER_LENGTH && rows.right < height;
  }
  uint32_t columns() const { return width - DLI_LINE_HEADER_LENGTH; }

  // Copies as much of a line of `lineColumns` pixels as the frame has and `line` holds, and returns that part.
  pal::MutableBytes cut(DetectLineRows rows, uint32_t lineColumns, pal::MutableBytes line) const {
    const auto count = std::min<size_t>({lineColumns, columns(), line.size()});
    for (uint32_t column = 0; column < count; ++column) {
      line[column] = data[rows.rowAt(column, lineColumns) * width + DLI_LINE_HEADER_LENGTH + column];
    }
    return line.first(count);
  }
};

void writeBaselineControl(pal::ByteWriter& out, uint32_t value) {
  beginRecord(out, QEBFW_PARAM_SETREG32, kSetRegisterLength).u32(kBaselineControlRegister).u32(value);
}

// The time-slot table in the command's own records; none, with a warning, if there is no such record.
qebResult_t findTimeSlotTable(pal::Log& log, pal::MutableBytes params, std::optional<pal::MutableBytes>& table) {
  const qebFwParam_t* param = nullptr;
  const qebResult_t result = scsSensorFindPrintParam(params.data(), params.size(), QEBFW_PARAM_TSCONFIG, &param);
  if (param == nullptr) return log.warn(result, "Failed to locate TSCONFIG parameter\n");
  table = writableData(params, *param);
  return QEB_RESULT_OK;
}

qebResult_t appendBaselineRequest(const scsSensorDevice_t& device, scsGetPrintCmd_t& command) {
  ParamEntry entry;
  QEB_CHECK(entry.create(kFwParamHeaderSize + kSetRegisterLength));
  pal::ByteWriter out{entry.bytes()};
  writeBaselineControl(out, device.bitDepth == 4 ? kRequest4Bit : kRequest8Bit);
  entry.appendTo(command);
  return QEB_RESULT_OK;
}

// Every capture of such a sensor sends the line, so the log gets its range rather than each pixel.
void convertToHpfOffsets(const pal::Log& log, pal::MutableBytes line) {
  int32_t lowest = INT32_MAX;
  int32_t highest = INT32_MIN;
  for (uint8_t& level : line) {
    const int32_t offset = kHpfSwipeScale(level - kMidLevel);
    lowest = std::min(lowest, offset);
    highest = std::max(highest, offset);
    level = static_cast<uint8_t>(offset);
  }
  if (line.empty()) lowest = highest = 0;
  log.warn("Apply HPF baseline data for flex id 280: %d pixels, deltas %d to %d\n", static_cast<int32_t>(line.size()),
           lowest, highest);
}

// The table sets the control register again while it runs, so it has to agree.
qebResult_t enableHpfInTable(pal::Log& log, pal::MutableBytes table) {
  uint32_t offset = 0;
  QEB_TRY_OR(log, warn, FindPelloryRegWriteOffset(table.data(), table.size(), kBaselineControlRegister, 1, &offset),
             "Failed to find register offset from timeslot table\n");
  if (offset != 0) table[offset] = kSubtractHpfBaseline;
  return QEB_RESULT_OK;
}

// The rows of the processed baseline that a variant's Baseline record is made of.
DetectLineRows baselineRows(uint32_t flexId) {
  if (isOneOf(flexId, {291, 294, 3278})) return {29};
  if (isOneOf(flexId, {272, 279})) return {17, 28, 37};
  return {0};
}

qebResult_t appendBaselineLine(pal::Log& log, const dliFlexInfo_t& flex, const scsBaselineData_t& slot, bool halfSize,
                               scsGetPrintCmd_t& command, pal::MutableBytes params) {
  const Frame frame{slot.pData, slot.width, slot.height};
  const DetectLineRows rows = baselineRows(flex.flexId);
  if (!frame.has(rows)) return QEB_RESULT_OK;

  const bool isHpf = flex.flexId == kHpfSwipeFlexId;
  const uint32_t length = halfSize ? (frame.columns() + 1) / 2 : frame.columns();
  ParamEntry entry;
  QEB_CHECK(entry.create(2 * kFwParamHeaderSize + kSetRegisterLength + length));
  pal::ByteWriter out{entry.bytes()};
  writeBaselineControl(out, isHpf ? kSubtractHpfBaseline : kSubtractBaseline);
  const pal::MutableBytes line = beginRecord(out, QEBFW_PARAM_BASELINE, length).reserve(length);

  if (isHpf) {
    convertToHpfOffsets(log, frame.cut(rows, frame.columns(), line));
    std::optional<pal::MutableBytes> table;
    QEB_CHECK(findTimeSlotTable(log, params, table));
    if (!table) return QEB_RESULT_OK;
    QEB_CHECK(enableHpfInTable(log, *table));
  } else if (rows.left == 0) {
    InitOvrinBaselineData(line.data(), frame.data, frame.width);  // also at a depth of 8, leaving the second half zero
  } else {
    frame.cut(rows, rows.left == rows.right ? frame.columns() : flex.columns, line);
  }
  entry.appendTo(command);
  return QEB_RESULT_OK;
}

// Which HPF offsets a variant's time-slot table begins with.
struct HpfLine {
  DetectLineRows rows;
  bool scaled;  // the block holds raw levels, not offsets
};

std::optional<HpfLine> hpfLineOf(uint32_t flexId) {
  if (isOneOf(flexId, {279, 289, 294, 2291, 2293, 2294, 2891, 2893})) return HpfLine{{18, 28, 38}, true};
  if (isOneOf(flexId, {304, 1304, 3041, 3042})) return HpfLine{{19}, true};
  if (flexId == 278) return HpfLine{{28}, true};
  if (flexId == 380) return HpfLine{{28}, false};
  if (flexId == 228) return HpfLine{{35}, false};
  if (isOneOf(flexId, {179, 225, 2225, 5179})) return HpfLine{{37}, false};
  if (isOneOf(flexId, {181, 2181, 4181})) return HpfLine{{42}, false};
  if (flexId == 234) return HpfLine{{44}, false};
  if (flexId == 237) return HpfLine{{56}, false};
  if (isOneOf(flexId, {6181, 8181})) return HpfLine{{86}, false};
  return std::nullopt;
}

qebResult_t writeHpfLine(pal::Log& log, const scsSensorDevice_t& device, const dliFlexInfo_t& flex,
                         pal::MutableBytes params) {
  constexpr uint8_t kMacroOpcode = 5;  // the firmware would expand it, even among data

  const std::optional<HpfLine> source = hpfLineOf(flex.flexId);
  if (!source) return QEB_RESULT_OK;
  log.warn(source->rows.left != source->rows.right ? "Apply HPF baseline data for flex id %d\n"
                                                   : "!!!! Apply HPF baseline data for flex id %d !!!!\n",
           device.flexId);

  const scsCalParams_t* block = device.calParams;
  if (block == nullptr || block->hpAdderData == nullptr) return QEB_RESULT_OK;
  std::optional<pal::MutableBytes> table;
  QEB_CHECK(findTimeSlotTable(log, params, table));

  const Frame offsets{block->hpAdderData, block->hpAdderDataSize / flex.rows, flex.rows};
  if (!table || !offsets.has(source->rows) || offsets.columns() >= table->size()) return QEB_RESULT_OK;

  const HpfScale scale{flex.hpfScaleNum, flex.hpfScaleDen};
  for (uint8_t& byte : offsets.cut(source->rows, flex.columns, *table)) {
    if (source->scaled) byte = static_cast<uint8_t>(scale.offsetFor(byte));
    if (byte == kMacroOpcode) --byte;
  }
  return QEB_RESULT_OK;
}

}  // namespace

uint32_t ConvertTo4BitBaseline(uint32_t value) { return value <= 64 ? 0 : std::min((value - 60) / 8, 15U); }

void InitOvrinBaselineData(uint8_t* pOut, const uint8_t* pRow, uint32_t width) {
  for (uint32_t i = DLI_LINE_HEADER_LENGTH; i < width; i += 2) {
    const uint32_t second = i + 1 < width ? ConvertTo4BitBaseline(pRow[i + 1]) : 0;
    *pOut++ = static_cast<uint8_t>(ConvertTo4BitBaseline(pRow[i]) | second << 4);
  }
}

qebResult_t scsGetBaselineParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd, uint8_t* pParams,
                                uint32_t paramLength) {
  pal::Trace trace{kSystemGeneral};
  const bool request = (pCmd->gpFlags & QEB_GETPRINT_PARAM_REQUEST_BASELINEDATA) != 0;
  const bool append = (pCmd->gpFlags & QEB_GETPRINT_PARAM_APPEND_BASELINEDATA) != 0;
  if (request && append) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM,
                      "QEB_GETPRINT_PARAM_REQUEST_BASELINEDATA and QEB_GETPRINT_PARAM_APPEND_BASELINEDATA can't "
                      "specified together\n");
  }
  if (pDevice->flexId == 0) return trace.leave(QEB_RESULT_OK);
  const dliFlexInfo_t* flex = dliFindFlexInfo(pDevice->flexId);
  if (flex == nullptr) {
    return trace.warn(QEB_RESULT_GEN_INVALID, "Failed to locate flex info (flexId = %d)\n", pDevice->flexId);
  }

  const pal::MutableBytes params{pParams, paramLength};
  const scsBaselineData_t& slot = pDevice->baselineInfo.slots[SCS_BASELINE_SLOT_PROCESSED];
  if (request && flex->rows == 1) return trace.leave(appendBaselineRequest(*pDevice, *pCmd));
  if (append && slot.height == 1 && slot.status == scsBaselineStatusValid) {
    return trace.leave(appendBaselineLine(trace, *flex, slot, pDevice->bitDepth == 4, *pCmd, params));
  }
  if (append && slot.height > 1 && isOneOf(flex->flexId, {272, 291, 3278})) {
    return trace.leave(appendBaselineLine(trace, *flex, slot, false, *pCmd, params));
  }
  return trace.leave(writeHpfLine(trace, *pDevice, *flex, params));
}

qebResult_t scsGetBaseLineFrameParam(scsSensorDevice_t* /*pDevice*/, scsGetPrintCmd_t* pCmd,
                                     const scsBaselineData_t* pSlot) {
  constexpr uint32_t kGeometryLength = 4;
  pal::Trace trace{kSystemGeneral};
  if (pSlot == nullptr || pSlot->pData == nullptr) return trace.leave(QEB_RESULT_GEN_INVALID);

  const uint32_t width = pSlot->width & UINT16_MAX;
  const uint32_t height = pSlot->height & UINT16_MAX;
  pal::Buffer<> record;
  QEB_TRY_OR(trace, warn, record.allocate(kFwParamHeaderSize + kGeometryLength + roundUpToWord(width * height)),
             "Failed to allocate parameter\n");
  pal::ByteWriter out{record};
  beginRecord(out, QEBFW_PARAM_BASELINE_FRAME, record.size() - kFwParamHeaderSize);
  out.u16(width).u16(height).bytes({pSlot->pData, width * height});
  return trace.leave(appendRecords(*pCmd, std::move(record)));
}
