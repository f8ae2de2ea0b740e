// The line-update parameter: its entry point, the groups that come from the settings, and delta packing.
#include <algorithm>
#include <bit>

#include "dliUtil/scsTimeSlotTable.h"
#include "pal/os/palSettings.h"
#include "pal/os/palString.h"
#include "scs/config/scsLineUpdateGroups.h"
#include "scs/config/scsParamEntry.h"

using namespace scs;

namespace {

// The target of a group from the settings.
qebResult_t targetOf(pal::Log& log, uint32_t address, uint32_t writeSpace, pal::Bytes table, uint32_t& target) {
  constexpr uint32_t kRegisterSpaceBase = 0x80000000;
  if (writeSpace > 3) return log.warn(QEB_RESULT_GEN_INVALID, "Invalid write_space value\n");
  if (writeSpace == 0) {
    QEB_TRY_OR(log, warn, FindPelloryRegWriteOffset(table.data(), table.size(), address, 1, &target),
               "Failed to find register offset from timeslot table\n");
  } else {
    target = writeSpace == 1 ? address - kRegisterSpaceBase : address;
  }
  return QEB_RESULT_OK;
}

qebResult_t loadGroupData(pal::Log& log, const char* key, uint64_t size, scsLineUpdateGroup_t& group) {
  pal::Buffer<> data;
  QEB_TRY_OR(log, warn, data.allocate(size), "Failed to allocate data array\n");
  const uint8_t none = 0;
  uint32_t length = data.size();
  if (palGetPersistentDataBinaryValue(key, "data", &none, 0, data.data(), &length) != QEB_RESULT_OK) length = 0;
  if (length != data.size()) return log.warn(QEB_RESULT_GEN_INVALID, "Failed to load data array, size = %d\n", length);
  group.dataSize = data.size();
  group.data = data.release();
  return QEB_RESULT_OK;
}

qebResult_t loadGroup(pal::Log& log, uint32_t index, uint32_t lines, pal::Bytes table, scsLineUpdateGroup_t& group) {
  constexpr uint32_t kUnset = UINT32_MAX;
  constexpr uint32_t kWidestData = 5;  // 32 bits a line; a larger code means no data

  char key[sizeof(pal::kKeyLineUpdParams) + sizeof("\\4294967295")];
  palSprintf(key, sizeof(key), "%s\\%02d", pal::kKeyLineUpdParams, static_cast<int>(index));
  const uint32_t address = pal::Setting{key, "address", kUnset}.read();
  const uint32_t mask = pal::Setting{key, "mask", 0}.read();
  const uint32_t writeWidth = pal::Setting{key, "write_width", 0}.read();
  const uint32_t writeSpace = pal::Setting{key, "write_space", 0}.read();
  const uint32_t dataWidth = pal::Setting{key, "data_width", 0}.read();
  log.status("group %02d: address = %08x, mask = %08x, write_width = %d, write_space = %d, data_width = %d\n", index,
             address, mask, writeWidth, writeSpace, dataWidth);
  if (address == kUnset) return log.warn(QEB_RESULT_GEN_INVALID, "Invalid address value\n");

  uint32_t target = 0;
  QEB_CHECK(targetOf(log, address, writeSpace, table, target));
  group = {.mask = mask,
           .control =
               writeWidth << kWriteWidthShift | writeSpace << kWriteSpaceShift | dataWidth << kDataWidthShift | target};
  if (dataWidth > kWidestData) return QEB_RESULT_OK;
  return loadGroupData(log, key, roundUpToWord((uint64_t{lines} << dataWidth) / 8), group);
}

}  // namespace

qebResult_t scsGetLineUpdateParam(scsSensorDevice_t* pDevice, scsGetPrintCmd_t* pCmd, const uint8_t* printParams,
                                  uint32_t printParamsLen, uint32_t cmdType) {
  pal::Trace trace{kSystemGeneral};
  auto* build = InitKeltoLineUpdateParam;
  if (fwVersionOf(*pDevice).productType == kTypeDunmorrow) {
    build = isDunmorrowHpfVariant(pDevice->flexId) ? InitPelloryLineUpdateParam2 : InitPelloryLineUpdateParam;
  } else if (!isKeltoFamily(*pDevice)) {
    return trace.leave(QEB_RESULT_GEN_INVALID);
  }

  uint8_t* records = nullptr;
  uint32_t length = 0;
  QEB_TRY(trace, build(pDevice, printParams, printParamsLen, &records, &length, cmdType));
  if (records == nullptr) return trace.leave(QEB_RESULT_OK);
  return trace.leave(appendRecords(*pCmd, pal::Buffer<>::adopt(records, length)));
}

qebResult_t LoadLineUpdateParam(scsLineUpdateGroup_t* groups, uint32_t nGroups, uint32_t nLines, const uint8_t* tsTable,
                                uint32_t tsTableSize) {
  pal::Trace trace{kSystemGeneral};
  for (uint32_t i = 0; i < nGroups; ++i) QEB_TRY(trace, loadGroup(trace, i, nLines, {tsTable, tsTableSize}, groups[i]));
  return trace.leave(QEB_RESULT_OK);
}

void expandData(uint8_t* dst, const uint8_t* src, uint32_t n, uint32_t repeat, int32_t start) {
  const auto size = static_cast<int32_t>(n * repeat);
  if (size <= 0) return;
  int32_t position = (start % size + size) % size;
  for (const uint8_t value : pal::Bytes{src, n}) {
    for (uint32_t copy = 0; copy < repeat; ++copy) {
      dst[position] = value;
      if (++position == size) position = 0;
    }
  }
}

qebResult_t FindTsMacroSize(const uint8_t* printParams, uint32_t printParamsLen, uint8_t* macroSizes) {
  pal::Trace trace{kSystemGeneral};
  const qebFwParam_t* macros = nullptr;
  QEB_TRY_OR(trace, warn, scsSensorFindPrintParam(printParams, printParamsLen, QEBFW_PARAM_TSMACRO, &macros),
             "Failed to locate QEBFW_PARAM_TSMACRO parameter\n");
  if (macros == nullptr) {
    trace.status("No QEBFW_PARAM_TSMACRO parameter in print config\n");
    return trace.leave(QEB_RESULT_OK);
  }

  pal::ByteReader in{macros->data()};
  const uint32_t count = in.u8();
  if (count > SCS_TS_MACRO_COUNT) {
    return trace.warn(QEB_RESULT_OK, "Invalid QEBFW_PARAM_TSMACRO parameter, nMacros = %d\n", count);
  }
  for (uint32_t i = 0; i < count; ++i) {
    macroSizes[i] = static_cast<uint8_t>(in.u16());
    trace.status("Size of TSMACRO[%d] = %d\n", i, macroSizes[i]);
    in.skip(macroSizes[i]);
  }
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t _findMinMax(uint32_t len, const uint8_t* data, uint8_t* pMin, uint32_t* pMinIndex, uint8_t* pMax,
                        uint32_t* pMaxIndex) {
  if (len == 0 || data == nullptr || pMin == nullptr || pMax == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  const uint8_t* smallest = std::min_element(data, data + len);
  const uint8_t* largest = std::max_element(data, data + len);
  *pMin = *smallest;
  *pMax = *largest;
  if (pMinIndex != nullptr) *pMinIndex = static_cast<uint32_t>(smallest - data);
  if (pMaxIndex != nullptr) *pMaxIndex = static_cast<uint32_t>(largest - data);
  return QEB_RESULT_OK;
}

uint8_t findnBitsRequired(uint32_t v) { return static_cast<uint8_t>(std::bit_width(v)); }

void insertDatum(uint32_t index, uint32_t value, uint32_t nBits, uint8_t* buffer) {
  if (nBits == 0) return;
  const uint32_t position = index * nBits;
  const uint32_t shift = position % 8;
  const uint32_t bits = (value & ((1U << nBits) - 1)) << shift;
  buffer[position / 8] |= static_cast<uint8_t>(bits);
  if (shift + nBits > 8) buffer[position / 8 + 1] |= static_cast<uint8_t>(bits >> 8);
}

qebResult_t lineupdateParamTransformHandler_delta(uint32_t chosenLen, const uint8_t* chosen, uint32_t otpLen,
                                                  const uint8_t* otp, uint8_t* pAdjArrayWidth, uint32_t* pAdjSigned,
                                                  uint32_t* pAdjArraySigned, uint8_t* pAdjAdd, qebBlobData_s* out) {
  pal::Trace trace{kSystemGeneral};
  if (pAdjArrayWidth == nullptr || pAdjSigned == nullptr || pAdjArraySigned == nullptr || pAdjAdd == nullptr ||
      out == nullptr) {
    return trace.warn(QEB_RESULT_GEN_NULL_POINTER, "One or more arguments are null.\n");
  }
  const bool relative = otp != nullptr && otpLen != 0;
  if (!relative) trace.status("No calData passed in otpRomValues\n");
  if (chosen == nullptr || chosenLen == 0) return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "No chosen values passed.\n");
  if (relative && chosenLen != otpLen) {
    return trace.warn(QEB_RESULT_GEN_BAD_PARAM, "chosenValues and OtpRomValues Blob are of different length %d, %d\n",
                      chosenLen, otpLen);
  }

  const auto valueAt = [&](uint32_t i) -> int32_t { return chosen[i] - (relative ? otp[i] : 0); };
  int32_t smallest = valueAt(0);
  int32_t largest = smallest;
  for (uint32_t i = 1; i < chosenLen; ++i) {
    smallest = std::min(smallest, valueAt(i));
    largest = std::max(largest, valueAt(i));
  }

  // The firmware adds modulo 256, so a full byte holds any distance.
  const uint8_t width = findnBitsRequired(static_cast<uint32_t>(std::min(largest - smallest, UINT8_MAX)));
  pal::Buffer<> array;
  if (array.allocate((uint64_t{chosenLen} * width + 7) / 8) != QEB_RESULT_OK) {
    return trace.outOfMemory(relative ? QEB_RESULT_GEN_INVALID : QEB_RESULT_SYS_OUT_OF_MEMORY);
  }
  for (uint32_t i = 0; i < chosenLen; ++i)
    insertDatum(i, static_cast<uint32_t>(valueAt(i) - smallest), width, array.data());

  *pAdjArrayWidth = width;
  *pAdjAdd = static_cast<uint8_t>(smallest);
  *pAdjSigned = smallest < 0 ? 1 : 0;
  *pAdjArraySigned = 0;
  *out = {array.size(), array.release()};
  trace.status("AdjAdd= 0x%0X, AdjArrayWidth= %d, bAdjSigned= %d, bAdjArraySigned= %d\n", *pAdjAdd, width, *pAdjSigned,
               *pAdjArraySigned);
  return trace.leave(QEB_RESULT_OK);
}

qebResult_t PackedValues::pack(pal::Bytes values) {
  uint32_t addSigned = 0;
  uint32_t arraySigned = 0;
  qebBlobData_s packed{};
  QEB_CHECK(lineupdateParamTransformHandler_delta(values.size(), values.data(), 0, nullptr, &width, &addSigned,
                                                  &arraySigned, &add, &packed));
  array = pal::Buffer<>::adopt(packed.pData, packed.length);
  return QEB_RESULT_OK;
}

void printBlobData(const qebBlobData_s* blob, const char* label) {
  if (blob == nullptr || label == nullptr) return;
  const pal::Log log{kSystemGeneral};
  log.status("%s Length= %d\n", label, blob->length);

  constexpr size_t kBytesPerLine = 16;
  constexpr size_t kTextPerByte = sizeof("0x00 ") - 1;
  for (pal::Bytes rest = pal::bytesOf(*blob); !rest.empty();) {
    const size_t count = std::min(rest.size(), kBytesPerLine);
    char text[kBytesPerLine * kTextPerByte + 1];
    for (size_t i = 0; i < count; ++i) palSprintf(text + i * kTextPerByte, kTextPerByte + 1, "0x%02X ", rest[i]);
    log.status("%s\n", text);
    rest = rest.subspan(count);
  }
}
