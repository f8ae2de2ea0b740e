// The time-slot table: the byte program that drives a Pellory sensor's analog front end.
#pragma once

#include <jox/qebTypes.h>

#include <cstdint>

// A configuration reply is this word, the table's length in words, the table, and data that we do not interpret.
constexpr uint32_t SCS_CONFIG_REPLY_MAGIC = 0x30000288;
constexpr uint32_t SCS_TS_REGISTER_BASE = 0x80002000;
constexpr uint32_t SCS_TS_MACRO_COUNT = 4;

// Instruction classes, each with the operands that a decode sets.
enum scsTsOpcode_t : uint32_t {
  SCS_TS_NOOP = 0,
  SCS_TS_END_OF_TABLE = 1,
  SCS_TS_RETURN = 2,
  SCS_TS_CLEAR_SO = 3,
  SCS_TS_END_OF_DATA = 4,
  SCS_TS_MACRO = 5,            // op[0] macro id, op[1] repeat
  SCS_TS_ENABLE_RX = 6,        // op[0] receiver address
  SCS_TS_IDLE_RX = 7,          // op16[0] repeat
  SCS_TS_ENABLE_SO = 8,        // op16[0] SO index
  SCS_TS_DISABLE_SO = 9,       // op16[0] SO index
  SCS_TS_INTERRUPT = 10,       // op[0] interrupt id
  SCS_TS_CALL = 11,            // op[0] receiver increment, op[1] byte address (modulo 256), op16[1] repeat
  SCS_TS_FEATURES = 12,        // op[0..4] AGC, VAR, Offset, ASP, AI
  SCS_TS_REGISTER_WRITE = 13,  // address, value
  SCS_TS_SAMPLE = 14,          // op[0], op[1] SO enable and disable increments (read them as int8_t)
  SCS_TS_SAMPLE_REPEAT = 15,   // as SCS_TS_SAMPLE, and op16[1] repeat
};

struct scsTsTblInstr_t {
  uint32_t opcode;  // scsTsOpcode_t
  uint8_t length;   // 1 to 3 bytes
  uint8_t op[5];
  uint16_t op16[2];
  uint32_t address;
  uint32_t value;
};

// Points `table` at the time-slot table inside a configuration reply. A reply that lacks the magic or does not hold
// the whole table is a bad parameter, and `table` stays as it was.
JOX_API qebResult_t scsPelloryFindTsTblInConfigReply(const qebBlobData_s* reply, qebBlobData_s* table);

// Decodes the instruction at `p`, which must lie wholly in readable memory.
JOX_API qebResult_t scsPelloryParseTsTblCmd(scsTsTblInstr_t* instr, const uint8_t* p);

// Gives the offset of the value bytes of the `occurrence`th (from 1) write to a register; offset 0 means not found.
// An empty table is a missing object.
JOX_API qebResult_t FindPelloryRegWriteOffset(const uint8_t* table, uint32_t size, uint32_t address,
                                              uint32_t occurrence, uint32_t* pOffset);

// Gives the offset that the `occurrence`th instruction of a class has once the macros are expanded; 0 when not found.
// `macroSizes` holds the body size of each of the SCS_TS_MACRO_COUNT macros.
JOX_API qebResult_t FindPelloryTsTblCmdOffset(const uint8_t* table, uint32_t size, uint32_t opcodeClass,
                                              uint32_t occurrence, const uint8_t* macroSizes, uint32_t* pOffset);

namespace dliUtil {

// Decodes the instruction at `offset` of a table from outside: one that crosses the table's end is a bad parameter.
qebResult_t decodeTsInstruction(const uint8_t* table, uint32_t size, uint32_t offset, scsTsTblInstr_t& instr);

}  // namespace dliUtil
