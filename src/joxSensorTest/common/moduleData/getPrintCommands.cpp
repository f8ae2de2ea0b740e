// Stand-ins for the GET_PRINT commands with which the factory tests capture. Only the simulator accepts them.
#include "joxSensorTest/common/getPrintLayout.h"
#include "joxSensorTest/common/setups/frameSetups.h"
#include "scs/config/qebFwParam.h"
#include "scs/protocol/qebFwCommand.h"

namespace snsrTest::setups {
namespace {

constexpr uint8_t kLineHeaderSize = 8;

// Bits of a group's control word, whose low bits say which byte of the time-slot table it overwrites.
constexpr uint32_t kBytePerLine = 3U << 24;
constexpr uint32_t kWordPerLine = 5U << 24 | 2U << 30;

// A time-slot instruction that writes a register of the front end, and the value that leaves a line as it is.
struct Write {
  uint8_t opcode;
  uint8_t neutral;
};
constexpr Write kLnaOffset{0x4F, 128};
constexpr Write kLeftLnaOffset{0x50, 128};
constexpr Write kHpAdder{0x7F, 0};
constexpr uint32_t kWriteSize = 3;

// Groups 0 and 1 feed the two writes, and the pixel corrections follow if the chip has them.
struct Scan {
  uint16_t columns;
  uint16_t rows;
  Write writes[2];
  bool correctsPixels;

  constexpr uint16_t lineLength() const { return kLineHeaderSize + columns; }
  constexpr uint32_t correctedColumns() const { return correctsPixels ? columns : 0; }
  constexpr uint32_t groups() const { return 2 + correctedColumns() / kColumnsPerGroup; }
  constexpr uint32_t tableSize() const { return correctedColumns() + 8; }
  constexpr uint32_t lineUpdateSize() const {
    return kGroupCountSize + groups() * kGroupHeaderSize + (2 + correctedColumns()) * rows;
  }
  constexpr uint32_t commandSize() const {
    return kHeaderWithId + 3 * scs::kFwParamHeaderSize + tableSize() + 4 + lineUpdateSize();
  }
};

// Room for one line's corrections, the two writes, and the end.
constexpr void writeTable(pal::ByteWriter& out, const Scan& scan) {
  constexpr uint8_t kEndOfTable = 0x01;
  out.u16(QEBFW_PARAM_TSCONFIG).u16(scan.tableSize()).zeros(scan.correctedColumns());
  for (const Write& write : scan.writes) out.u8(write.opcode).u16(write.neutral);
  out.u16(kEndOfTable);
}

constexpr void writeLineUpdate(pal::ByteWriter& out, const Scan& scan) {
  out.u16(QEBFW_PARAM_LINEUPD).u16(scan.lineUpdateSize()).u32(scan.groups());
  for (const uint32_t index : {0, 1}) {
    out.u32(UINT8_MAX).u32(kBytePerLine | (scan.correctedColumns() + index * kWriteSize + 1));
  }
  for (uint32_t column = 0; column < scan.correctedColumns(); column += kColumnsPerGroup) {
    out.u32(UINT32_MAX).u32(kWordPerLine | column);
  }
  for (const Write& write : scan.writes) out.fill(scan.rows, write.neutral);
}

template <const Scan& kScan>
constexpr auto kCommand = [] {
  static_assert(kScan.rows % 4 == 0 && kScan.columns % kColumnsPerGroup == 0, "the arrays would need padding");
  std::array<uint8_t, kScan.commandSize()> bytes{};
  pal::ByteWriter out{bytes};
  out.u8(QEBFW_CMD_GET_PRINT).u16(kScan.lineLength()).u16(kScan.rows);
  writeTable(out, kScan);
  out.u16(QEBFW_PARAM_2D).u16(4).u32(kScan.rows);
  writeLineUpdate(out, kScan);
  return bytes;
}();

template <const Scan& kScan>
constexpr qebSnsrTestGpDesc_t describe() {
  constexpr bool splitLna = kScan.writes[0].opcode == kLeftLnaOffset.opcode;
  return {.linesPerFrame = kScan.rows,
          .lineLength = kScan.lineLength(),
          .colOffset = kLineHeaderSize,
          .headerLength = kHeaderWithId,
          .lnaLeftGroup = 0,
          .lnaRightGroup = splitLna ? 1 : 0,
          .pgaLeftGroup = splitLna ? 0 : 1,
          .pgaRightGroup = splitLna ? 0 : 1,
          .firstPerPixelGroup = 2,
          .cmdLength = kScan.commandSize(),
          .pCmd = kCommand<kScan>.data()};
}

constexpr Scan kScan181{112, 112, {kLnaOffset, kHpAdder}, true};
constexpr Scan kScan219{144, 144, {kLnaOffset, kHpAdder}, false};
constexpr Scan kScan289{144, 56, {kLeftLnaOffset, kLnaOffset}, true};

}  // namespace

constinit const qebSnsrTestGpDesc_t kGetPrint181 = describe<kScan181>();
constinit const qebSnsrTestGpDesc_t kGetPrint219 = describe<kScan219>();
constinit const qebSnsrTestGpDesc_t kGetPrint289 = describe<kScan289>();

}  // namespace snsrTest::setups
