// Searches over a GET_PRINT's parameter list, and the changes made to records that are already in it.
#include "scs/protocol/scsGetPrintEdits.h"

#include <optional>

#include "dliUtil/dliFlexInfo.h"
#include "dliUtil/scsTimeSlotTable.h"
#include "scs/calibration/scsCalParams.h"
#include "scs/config/qebFwParam.h"
#include "scs/config/scsVariants.h"

using namespace scs;

namespace {

constexpr uint32_t kLnaOffsetRegister = 0x8000203C;
constexpr uint32_t kOpenEndedCaptureRegister = 0x800020B8;

// Calls visit(id, data) for each record, in the order they are sent.
void forEachRecord(const scsGetPrintCmd_t& cmd, auto visit) {
  for (const auto* entry = cmd.params.first; entry != nullptr; entry = entry->next) {
    const pal::MutableBytes records{entry->pData, entry->length};
    pal::Bytes rest = records;
    while (const qebFwParam_t* record = takeFwParam(rest)) visit(uint16_t{record->id}, writableData(records, *record));
  }
}

// Calls visit(id of the record, bytes of the value) for each write to the register.
void forEachWriteTo(const scsGetPrintCmd_t& cmd, uint32_t wanted, auto visit) {
  forEachRecord(cmd, [&](uint16_t id, pal::MutableBytes data) {
    if (id == QEBFW_PARAM_SETREG32) {
      if (data.size() >= 8 && pal::ByteReader{data}.u32() == wanted) visit(id, data.subspan(4, 4));
    } else if (id == QEBFW_PARAM_REGLIST16 || id == QEBFW_PARAM_REGLIST32) {
      const uint32_t width = id == QEBFW_PARAM_REGLIST16 ? 2 : 4;
      forEachListedRegister(data, width, [&](uint32_t address, uint32_t /*value*/, uint32_t offset) {
        if (address == wanted) visit(id, data.subspan(offset, width));
      });
    }
  });
}

// The offset of the last instruction that `matches` in the routine at `offset`.
std::optional<uint32_t> findLastInRoutine(pal::Bytes table, uint32_t offset, scsTsTblInstr_t& found, auto matches) {
  const auto size = static_cast<uint32_t>(table.size());
  std::optional<uint32_t> last;
  scsTsTblInstr_t instr{};
  while (offset < size && dliUtil::decodeTsInstruction(table.data(), size, offset, instr) == QEB_RESULT_OK) {
    if (instr.opcode == SCS_TS_END_OF_TABLE || instr.opcode == SCS_TS_RETURN || instr.opcode == SCS_TS_END_OF_DATA)
      break;
    if (matches(instr)) {
      last = offset;
      found = instr;
    }
    offset += instr.length;
  }
  return last;
}

// The finger-detect routine ends with a call to the routine of one line, which sets that line's LNA offset.
qebResult_t findDetectLnaOffset(const scsGetPrintCmd_t& cmd, uint8_t*& pLnaOffset, pal::Log& log) {
  uint8_t* pTable = nullptr;
  uint16_t tableLength = 0;
  QEB_TRY_OR(log, error, scsSensorGetGpParamStart(&cmd, QEBFW_PARAM_TSCONFIG, &pTable, &tableLength),
             "Error finding timeslot table %s\n");
  uint8_t* pStart = nullptr;
  uint16_t startLength = 0;
  QEB_TRY_OR(log, error, scsSensorGetGpParamStart(&cmd, QEBFW_PARAM_TSTBLOFF_FDETECT, &pStart, &startLength),
             "Error finding QEBFW_PARAM_TSTBLOFF_FDETECT %s\n");
  uint8_t* pPoke = nullptr;
  QEB_TRY_OR(log, error, scsSensorGetLastRegSetMemLoc(&cmd, kLnaOffsetRegister, &pPoke, nullptr),
             "Error finding right LNAoffset poke (0x8000203C) %s \n");

  constexpr qebResult_t kMissing = QEB_RESULT_GEN_NO_MORE_ENTRIES;
  const pal::Bytes table{pTable, tableLength};
  const auto isCall = [](const scsTsTblInstr_t& instr) { return instr.opcode == SCS_TS_CALL; };
  scsTsTblInstr_t found{};
  if (startLength == 0 || !findLastInRoutine(table, *pStart, found, isCall)) {
    return log.error(kMissing, "Error finding call in timeslot table %s \n\n", DbgQebResult(kMissing));
  }
  const uint8_t callTarget = found.op[1];
  const std::optional<uint32_t> write = findLastInRoutine(table, callTarget, found, [](const scsTsTblInstr_t& instr) {
    return instr.opcode == SCS_TS_REGISTER_WRITE && instr.address == kLnaOffsetRegister;
  });
  if (!write) return log.error(kMissing, "Error finding locations in timeslot table %s\n", DbgQebResult(kMissing));
  pLnaOffset = pTable + *write + 1;  // the low byte of the value
  return QEB_RESULT_OK;
}

uint32_t fingerDetectLine(uint32_t flexId) {
  if (flexId == 179 || flexId == 5179) return 37;
  return flexId == 234 ? 44 : 0;
}

// The table starts with the calls that scan the lines, between no-operations and idle slots.
void repeatScanCalls(pal::MutableBytes table, uint32_t lineRepeat, bool useFastLineRate) {
  constexpr uint8_t kNoop = 0x00;
  constexpr uint8_t kIdleRx = 0x07;
  constexpr uint8_t kCall = 0x10;
  constexpr uint8_t kCallMask = 0xF8;
  constexpr size_t kCallSize = 3;
  while (table.size() >= kCallSize) {
    if (table[0] == kNoop || table[0] == kIdleRx) {
      table = table.subspan(table[0] == kNoop ? 1 : 2);
      continue;
    }
    if ((table[0] & kCallMask) != kCall) return;

    uint8_t& targetWord = table[1];
    uint8_t& repeat = table[2];
    if (repeat > 1) {
      repeat = static_cast<uint8_t>(repeat * lineRepeat);
      if (useFastLineRate) ++targetWord;  // the routine's fast entry lies one word further
    }
    table = table.subspan(kCallSize);
  }
}

}  // namespace

qebResult_t scsSensorGetGpParamStart(const scsGetPrintCmd_t* pCmd, uint16_t id, uint8_t** ppStrt, uint16_t* pLength) {
  pal::Trace trace{kSystemCommands};
  if (ppStrt == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, "ppStrt is NULL\n");
  if (pCmd == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter pCmdGetprint.\n");

  std::optional<pal::MutableBytes> first;
  forEachRecord(*pCmd, [&](uint16_t recordId, pal::MutableBytes data) {
    if (recordId == id && !first) first = data;
  });
  if (!first) return trace.leave(QEB_RESULT_GEN_NO_MORE_ENTRIES);
  *ppStrt = first->data();
  if (pLength != nullptr) *pLength = static_cast<uint16_t>(first->size());
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scsSensorGetLastRegSetMemLoc(const scsGetPrintCmd_t* pCmd, uint32_t address, uint8_t** ppLocation,
                                         uint8_t* pWidth) {
  pal::Trace trace{kSystemCommands};
  if (ppLocation == nullptr) return trace.error(QEB_RESULT_GEN_NULL_POINTER, "ppLocation is NULL\n");
  if (pCmd == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter pCmdGetprint.\n");

  pal::MutableBytes last;
  forEachWriteTo(*pCmd, address, [&](uint16_t /*id*/, pal::MutableBytes value) { last = value; });
  if (last.empty()) return trace.leave(QEB_RESULT_GEN_NO_MORE_ENTRIES);
  *ppLocation = last.data();
  if (pWidth != nullptr) *pWidth = static_cast<uint8_t>(last.size());
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t UpdateGpRegister(scsSensor_t* /*hSensor*/, scsGetPrintCmd_t* pCmd) {
  pal::Trace trace{kSystemCommands};
  if (pCmd == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid parameter pCmdGetprint.\n");

  qebResult_t result = QEB_RESULT_GEN_NO_MORE_ENTRIES;
  forEachWriteTo(*pCmd, kOpenEndedCaptureRegister, [&](uint16_t id, pal::MutableBytes value) {
    if (id != QEBFW_PARAM_REGLIST16) return;
    value[0] |= 1;
    result = QEB_RESULT_OK;
  });
  return trace.leave(result);
}

qebResult_t scsSensorEnableLineAvg(scsSensorDevice_t* pDevice, uint8_t* pParams, uint32_t length,
                                   uint32_t useFastLineRate) {
  pal::Trace trace{kSystemCommands};
  if (pDevice == nullptr) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "Invalid device handle received.\n");
  const uint32_t lineRepeat = rxRepeatOf(*pDevice);
  // Firmware that interleaves spreads a line's updates over its repeats, so the frame keeps its number of lines.
  const bool interleave = hasCalibrationFirmware(fwVersionOf(*pDevice));
  if (interleave) trace.status("LINEUPD_INTERLEAVE supported by FW.\n");

  const qebFwParam_t* frame = nullptr;
  QEB_TRY_OR(trace, warn, scsSensorFindPrintParam(pParams, length, QEBFW_PARAM_2D, &frame),
             "Failed to locate QEBFW_PARAM_2D parameter\n");
  if (frame == nullptr) return trace.warn(QEB_RESULT_OK, "No QEBFW_PARAM_2D parameter in print config\n");
  if (dliFindFlexInfo(pDevice->flexId) == nullptr) {
    return trace.warn(QEB_RESULT_OK, "Failed to locate flex info (flexId = %d)\n", pDevice->flexId);
  }
  const qebFwParam_t* table = nullptr;
  const qebResult_t found = scsSensorFindPrintParam(pParams, length, QEBFW_PARAM_TSCONFIG, &table);
  if (table == nullptr) return trace.warn(found, "Failed to locate TSCONFIG parameter\n");

  trace.status("lineRepeat = %d, useFastLineRate = %d, useLineupdInterleave = %d\n", lineRepeat, useFastLineRate,
               interleave);
  const pal::MutableBytes records{pParams, length};
  repeatScanCalls(writableData(records, *table), lineRepeat, useFastLineRate != 0);
  if (!interleave) {
    const uint32_t linesPerFrame = pal::ByteReader{frame->data()}.u32();
    pal::ByteWriter{writableData(records, *frame)}.u32(linesPerFrame * lineRepeat);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t scs::pelloryGpUpdateWovarCalLnaOffset(const scsSensorDevice_t& device, scsGetPrintCmd_t& cmd) {
  pal::Trace trace{kSystemCommands};
  if (dliFindFlexInfo(device.flexId) == nullptr) {
    return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "flex info is null for flex id %d.\n", device.flexId);
  }
  trace.status(" *Calling pelloryGpUpdateWovarCalLnaOffset flexId = %d\n", device.flexId);

  uint8_t* pLnaOffset = nullptr;
  if (findDetectLnaOffset(cmd, pLnaOffset, trace) != QEB_RESULT_OK) return trace.leave(QEB_RESULT_OK);
  const scsCalParams_t* calibration = device.calParams;
  const uint32_t line = fingerDetectLine(device.flexId);
  if (calibration != nullptr && calibration->lnaOffsetData != nullptr && line < calibration->lnaOffsetDataSize) {
    *pLnaOffset = calibration->lnaOffsetData[line];
  }
  return trace.leave(QEB_RESULT_OK);
}
