#include "dliUtil/scsTimeSlotTable.h"

#include "pal/debug/palTrace.h"
#include "pal/os/palBytes.h"

namespace {

// An instruction belongs to the class whose pattern its first byte has under the mask.
struct Encoding {
  uint8_t mask;
  uint8_t pattern;
  uint8_t length;
  scsTsOpcode_t opcode;
};

constexpr Encoding kEncodings[] = {
    {0xFF, 0x00, 1, SCS_TS_NOOP},          {0xFF, 0x01, 1, SCS_TS_END_OF_TABLE},   {0xFF, 0x02, 1, SCS_TS_RETURN},
    {0xFF, 0x03, 1, SCS_TS_CLEAR_SO},      {0xFF, 0x04, 1, SCS_TS_END_OF_DATA},    {0xFF, 0x05, 2, SCS_TS_MACRO},
    {0xFF, 0x06, 2, SCS_TS_ENABLE_RX},     {0xFF, 0x07, 2, SCS_TS_IDLE_RX},        {0xFE, 0x08, 2, SCS_TS_ENABLE_SO},
    {0xFE, 0x0A, 2, SCS_TS_DISABLE_SO},    {0xFC, 0x0C, 1, SCS_TS_INTERRUPT},      {0xF8, 0x10, 3, SCS_TS_CALL},
    {0xE0, 0x20, 1, SCS_TS_FEATURES},      {0xC0, 0x40, 3, SCS_TS_REGISTER_WRITE}, {0xC0, 0x80, 1, SCS_TS_SAMPLE},
    {0xC0, 0xC0, 2, SCS_TS_SAMPLE_REPEAT},
};

constexpr uint32_t kWordSize = 4;

const Encoding* encodingOf(uint8_t firstByte) {
  for (const Encoding& encoding : kEncodings) {
    if ((firstByte & encoding.mask) == encoding.pattern) return &encoding;
  }
  return nullptr;
}

// A count of 0 would be useless, so it stands for one more than its field can hold.
uint16_t repeatCount(uint32_t field, uint16_t whenZero = 256) {
  return field == 0 ? whenZero : static_cast<uint16_t>(field);
}

uint8_t signExtend3(uint32_t field) { return static_cast<uint8_t>(((field & 7) ^ 4) - 4); }

// `low` is what the class's mask leaves of the first byte.
void decodeOperands(scsTsTblInstr_t& instr, uint8_t low, const uint8_t* p) {
  switch (instr.opcode) {
    case SCS_TS_MACRO:
      instr.op[0] = p[1] >> 6;
      instr.op[1] = static_cast<uint8_t>(repeatCount(p[1] & 0x3F, 64));
      break;
    case SCS_TS_ENABLE_RX: instr.op[0] = p[1]; break;
    case SCS_TS_IDLE_RX: instr.op16[0] = repeatCount(p[1]); break;
    case SCS_TS_ENABLE_SO:
    case SCS_TS_DISABLE_SO: instr.op16[0] = static_cast<uint16_t>(low << 8 | p[1]); break;
    case SCS_TS_INTERRUPT: instr.op[0] = low; break;
    case SCS_TS_CALL:
      instr.op[0] = low;
      instr.op[1] = static_cast<uint8_t>(p[1] * kWordSize);
      instr.op16[1] = repeatCount(p[2]);
      break;
    case SCS_TS_FEATURES:
      for (int feature = 0; feature < 5; ++feature) instr.op[feature] = (low >> (4 - feature)) & 1;
      break;
    case SCS_TS_REGISTER_WRITE:
      instr.address = SCS_TS_REGISTER_BASE + kWordSize * low;
      instr.value = p[2] << 8 | p[1];
      break;
    case SCS_TS_SAMPLE_REPEAT: instr.op16[1] = repeatCount(p[1]); [[fallthrough]];
    case SCS_TS_SAMPLE:
      instr.op[0] = signExtend3(low >> 3);
      instr.op[1] = signExtend3(low);
      break;
    default: break;
  }
}

// Shows `visit` each instruction and its offset until it returns true.
template <class Visit>
qebResult_t walk(pal::Log& log, const uint8_t* table, uint32_t size, Visit visit) {
  if (size == 0) return QEB_RESULT_GEN_OBJECT_DOESNT_EXIST;
  scsTsTblInstr_t instr{};
  for (uint32_t offset = 0; offset < size; offset += instr.length) {
    const qebResult_t result = dliUtil::decodeTsInstruction(table, size, offset, instr);
    if (result != QEB_RESULT_OK) return log.warn(result, "Failed to parse next instruction.\n");
    if (visit(instr, offset)) break;
  }
  return QEB_RESULT_OK;
}

}  // namespace

qebResult_t scsPelloryFindTsTblInConfigReply(const qebBlobData_s* reply, qebBlobData_s* table) {
  if (reply == nullptr || table == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  pal::ByteReader in{pal::bytesOf(*reply)};
  const uint32_t magic = in.u32();
  const pal::Bytes program = in.bytes(uint64_t{in.u32()} * kWordSize);
  if (!in.ok() || magic != SCS_CONFIG_REPLY_MAGIC) {
    return pal::Log{pal::kSystemGeneral}.error(QEB_RESULT_GEN_BAD_PARAM, "ConfigReply data is invalid.\n");
  }
  *table = pal::blobOf(program);
  return QEB_RESULT_OK;
}

qebResult_t scsPelloryParseTsTblCmd(scsTsTblInstr_t* instr, const uint8_t* p) {
  const Encoding* encoding = p != nullptr ? encodingOf(p[0]) : nullptr;
  if (instr == nullptr || encoding == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  instr->opcode = encoding->opcode;
  instr->length = encoding->length;
  decodeOperands(*instr, p[0] & ~encoding->mask, p);
  return QEB_RESULT_OK;
}

qebResult_t dliUtil::decodeTsInstruction(const uint8_t* table, uint32_t size, uint32_t offset, scsTsTblInstr_t& instr) {
  const Encoding* encoding = table != nullptr && offset < size ? encodingOf(table[offset]) : nullptr;
  if (encoding == nullptr || encoding->length > size - offset) return QEB_RESULT_GEN_BAD_PARAM;
  return scsPelloryParseTsTblCmd(&instr, table + offset);
}

qebResult_t FindPelloryRegWriteOffset(const uint8_t* table, uint32_t size, uint32_t address, uint32_t occurrence,
                                      uint32_t* pOffset) {
  if (pOffset == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  *pOffset = 0;
  pal::Log log{pal::kSystemGeneral};
  uint32_t seen = 0;
  return walk(log, table, size, [&](const scsTsTblInstr_t& instr, uint32_t offset) {
    const bool found = instr.opcode == SCS_TS_REGISTER_WRITE && instr.address == address && ++seen == occurrence;
    if (found) *pOffset = offset + 1;
    return found;
  });
}

qebResult_t FindPelloryTsTblCmdOffset(const uint8_t* table, uint32_t size, uint32_t opcodeClass, uint32_t occurrence,
                                      const uint8_t* macroSizes, uint32_t* pOffset) {
  if (pOffset == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  *pOffset = 0;
  if (macroSizes == nullptr) return QEB_RESULT_GEN_BAD_PARAM;
  pal::Log log{pal::kSystemGeneral};
  uint32_t seen = 0;
  uint32_t expanded = 0;
  return walk(log, table, size, [&](const scsTsTblInstr_t& instr, uint32_t /*offset*/) {
    if (instr.opcode == opcodeClass && ++seen == occurrence) {
      *pOffset = expanded;
      log.status("Find cmd %d at offset %d.\n", opcodeClass, expanded);
      return true;
    }
    expanded += instr.opcode == SCS_TS_MACRO ? macroSizes[instr.op[0]] * instr.op[1] : instr.length;
    return false;
  });
}
