// What the files of this folder share about the inside of a GET_PRINT's records.
#pragma once

#include "scs/protocol/scsGetPrint.h"

namespace scs {

// Calls visit(address, value, offset of the value) for each whole entry of a register list. The list is a base address
// and entries of a 16-bit offset and a value of `width` (2 or 4) bytes.
void forEachListedRegister(pal::Bytes list, uint32_t width, auto visit) {
  pal::ByteReader in{list};
  const uint32_t base = in.u32();
  while (in.remaining() >= sizeof(uint16_t) + width) {
    const uint32_t address = base + in.u16();
    const uint32_t offset = in.position();
    visit(address, width == sizeof(uint16_t) ? in.u16() : in.u32(), offset);
  }
}

// Writes the calibrated LNA offset of the line that detects the finger into the time-slot table's finger-detect
// routine. A command without such a routine stays as it is; only an unknown module variant is a failure.
qebResult_t pelloryGpUpdateWovarCalLnaOffset(const scsSensorDevice_t& device, scsGetPrintCmd_t& cmd);

}  // namespace scs
