// A structure entry describes a record of the patch field by field, each as a kind and a name.
#include "joxSensorTest/scriptEngine/patchDebugDecoder.h"

namespace scriptEngine {
namespace {

using pal::ByteReader;
using pal::Bytes;

// ---- Fields of a fixed size

struct FixedField {
  uint8_t kind;
  uint8_t size;
  FieldLine lines[3];
};

constexpr FieldLine kAreaLine{"  %s_area =, (x=%d y=%d) to (x=%d y=%d)\n", {u8At(0), u8At(1), u8At(2), u8At(3)}};

constexpr FixedField kFixedFields[] = {
    {0, 1},  // padding
    {1, 2},
    {2, 4},
    {3, 1, {{"  %s =, %d\n", {u8At(0)}}}},
    {4, 1, {{"  %s =, 0x%02x\n", {u8At(0)}}}},
    {5, 1, {{"  %s =, %d\n", {i8At(0)}}}},
    {6, 2, {{"  %s =, %d\n", {u16At(0)}}}},
    {7, 2, {{"  %s =, 0x%04x\n", {u16At(0)}}}},
    {8, 2, {{"  %s =, %d\n", {i16At(0)}}}},
    {9, 4, {{"  %s =, %d\n", {u32At(0)}}}},
    {10, 4, {{"  %s =, 0x%08x\n", {u32At(0)}}}},
    {11, 4, {{"  %s =, %d\n", {u32At(0)}}}},
    {12, 8, {{"  %s_lmt_min_ok =, %d\n", {u32At(0)}}, {"  %s_lmt_max_ok =, %d\n", {u32At(4)}}}},
    {13, 8, {kAreaLine, {"  %s_lmt_set =, %d\n", {u32At(4)}}}},
    {14,
     8,
     {kAreaLine, {"  %s_excl_type_chcks =, 0x%04x\n", {u16At(4)}}, {"  %s_lmt_sets_apply =, 0x%02x\n", {u8At(6)}}}},
    {15,
     12,
     {{"  %s.x =, start=%d size=%d step=%d n_steps=%d\n", {u8At(0), u8At(1), u8At(2), u8At(3)}},
      {"  %s.y =, start=%d size=%d step=%d n_steps=%d\n", {u8At(4), u8At(5), u8At(6), u8At(7)}},
      {"  %s.type_and_mask =, 0x%02x \n", {u8At(8)}}}},
    {16, 0, {{" %s\n"}}},
    {17, 4, {{"  %s =, %d\n", {u32At(0)}}}},
    {20,
     4,
     {{"  %s_area =, x= %d to %d\n", {u8At(0), u8At(1)}},
      {"  %s_excl_type_chcks =, 0x%02x\n", {u8At(2)}},
      {"  %s_lmt_sets_apply =, 0x%02x\n", {u8At(3)}}}},
};

void printFixed(TextSink& out, const FixedField& field, ByteReader& in, const char* name) {
  const Bytes value = in.bytes(field.size);
  for (const FieldLine& line : field.lines) {
    if (in.ok() && line.format != nullptr) out.print(line, name, value);
  }
}

// ---- Areas

constexpr uint8_t kNoArea = 0xFF;

struct Corner {
  uint32_t x;
  uint32_t y;
};

// A cell keeps its first area in the low nibble, and gains later ones in the high nibble.
void markArea(pal::MutableBytes map, uint32_t columns, uint32_t number, Corner first, Corner last) {
  const uint8_t nibble = number & 0x0F;
  for (uint32_t y = first.y; y <= last.y && y * columns < map.size(); ++y) {
    for (uint32_t x = first.x; x <= last.x && x < columns; ++x) {
      uint8_t& cell = map[y * columns + x];
      cell = cell == kNoArea ? nibble : cell | nibble << 4;
    }
  }
}

void areaList(PatchDecoder& decoder, ByteReader& in, const char* name) {
  const Rows areas = Rows::counted(in, 8);
  if (!in.ok()) return;
  const pal::MutableBytes map = decoder.clearedMap(decoder.rows, kNoArea);
  decoder.out.print("  %s qnty =, %d\n", name, areas.size());
  for (uint32_t number = 1; number <= areas.size(); ++number) {
    const Bytes area = areas[number - 1];
    decoder.out.print("  %s_%d_area =, (x=%d y=%d) to (x=%d y=%d)\n", name, number, area[0], area[1], area[2], area[3]);
    decoder.out.print("  %s_%d_lmt_set =, %d\n", name, number, u32At(4).in(area));
    markArea(map, decoder.columns, number, {area[0], area[1]}, {area[2], area[3]});
  }
  if (map.empty() || areas.size() == 0) return;
  decoder.out.print("  SNR Area Map (0xba, b=2nd area, a=1st area)\n");
  decoder.printMap(map, 0xFF, kNoArea);
}

void lineAreaList(PatchDecoder& decoder, ByteReader& in, const char* name) {
  const Rows areas = Rows::counted(in, 4);
  if (!in.ok()) return;
  const pal::MutableBytes map = decoder.clearedMap(1, kNoArea);
  TextSink& out = decoder.out;
  out.print("  %s qnty =, %d\n", name, areas.size());
  for (uint32_t number = 1; number <= areas.size(); ++number) {
    const Bytes area = areas[number - 1];
    out.print("  %s_%d_area =, x = %d to %d\n", name, number, area[0], area[1]);
    out.print("  %s_%d_lmt_set =, %d\n", name, number, area[0]);  // no patch has settled which byte holds the set
    markArea(map, decoder.columns, number, {area[0], 0}, {area[1], 0});
  }
  if (map.empty() || areas.size() == 0) return;
  out.print("  Area Map (0xba, b=2nd area, a=1st area)\n");
  out.print("    Index");
  out.printIndexes(", %4d", decoder.columns);
  out.endLine();
  out.print("    Areas");
  decoder.printCells(map, 0xFF, kNoArea);
}

// ---- OTP checks: {check type, status bit, include bits, programmed stage, 12 bytes of parameters}

constexpr const char* kStages[] = {"ate", "mt_bga", "mt", "mt_final", "in_sys", "sw"};

struct OtpCheckKind {
  uint8_t type;
  const char* name;
  FieldLine lines[6];
};

constexpr uint8_t kExtendedTagCheck = 17;

constexpr OtpCheckKind kOtpCheckKinds[] = {
    {1,
     "Check Boot Field",
     {{"    .params.boot_fld.sector =, %d\n", {u8At(0)}},
      {"    .params.boot_fld.word =, %d\n", {u8At(1)}},
      {"    .params.boot_fld.first_bit =, %d\n", {u8At(2)}},
      {"    .params.boot_fld.n_bits =, %d\n", {u8At(3)}},
      {"    .params.boot_fld.min_ok =, %d, (0x%08x)\n", {u32At(4), u32At(4)}},
      {"    .params.boot_fld.max_ok =, %d, (0x%08x)\n", {u32At(8), u32At(8)}}}},
    {2,
     "Check Boot Bit Set",
     {{"    .params.boot_bit_set.sector =, %d\n", {u8At(0)}},
      {"    .params.boot_bit_set.word =, %d\n", {u8At(1)}},
      {"    .params.boot_bit_set.bit =, %d\n", {u8At(2)}}}},
    {3,
     "Check Boot Bit Clear",
     {{"    .params.boot_bit_clear.sector =, %d\n", {u8At(0)}},
      {"    .params.boot_bit_clear.word =, %d\n", {u8At(1)}},
      {"    .params.boot_bit_clear.bit =, %d\n", {u8At(2)}}}},
    {4,
     "Check Boot Bits Value",
     {{"    .params.boot_bits.sector =, %d\n", {u8At(0)}},
      {"    .params.boot_bits.word =, %d\n", {u8At(1)}},
      {"    .params.boot_bits.and_mask =, 0x%08x\n", {u32At(4)}},
      {"    .params.boot_bits.value =, 0x%08x\n", {u32At(8)}}}},
    {5, "Serial Number Non-Zero"},
    {6, "Even Boot Row Words Equal"},
    {7,
     "Check Boot Field in List of Values",
     {{"    .params.boot_fld_list.sector =, %d\n", {u8At(0)}},
      {"    .params.boot_fld_list.word =, %d\n", {u8At(1)}},
      {"    .params.boot_fld_list.first_bit =, %d\n", {u8At(2)}},
      {"    .params.boot_fld_list.n_bits =, %d\n", {u8At(3)}},
      {"    .params.boot_fld_list.list_id =, %d\n", {u32At(4)}}}},
    {16,
     "OTP Tag",
     {{"    .params.main_tag.tag =, 0x%08x, tag =, %d, length =, %d, validation =, 0x%02x\n",
       {u32At(0), kTagType, kTagLength, u8At(2)}},
      {"    .params.main_tag.flags =, 0x%02x, (or match bits:, 0x01=length, 0x02=validation)\n", {u8At(4)}}}},
    {kExtendedTagCheck,
     "OTP Extended Tag",
     {{"    .params.ext_tag.tag =, 0x%08x, tag =, %d, length =, %d, validation =, 0x%02x\n",
       {u32At(0), kTagType, kTagLength, u8At(2)}},
      {"    .params.ext_tag.extended_tag =, 0x%02x\n", {u32At(4)}},
      {"    .params.ext_tag.flags =, 0x%02x, (or match bits:, 0x02=validation, 0x04=non_zero)\n", {u8At(8)}}}},
    {18,
     "OTP Extended Tag - Customer and Product Id",
     {{"    .params.prod_cust_id.flags =, 0x%02x, (or match bits:, 0x01=prod id, 0x02=cust id)\n", {u8At(0)}}}},
    {19,
     "OTP Duplicate Tag",
     {{"    .params.duplicate_tag.tag =, 0x%08x, tag =, %d, length =, %d, validation =, 0x%02x\n",
       {u32At(0), kTagType, kTagLength, u8At(2)}},
      {"    .params.duplicate_tag.extended_tag =, 0x%02x\n", {u32At(4)}},
      {"    .params.duplicate_tag.flags =, 0x%02x, (or match bits:, 0x02=validation)\n", {u8At(8)}}}},
    {32,
     "Bit Flip Check",
     {{"    .params.bit_flip.type =, %d\n", {u8At(0)}}, {"    .params.bit_flip.iterations =, %d\n", {u8At(1)}}}},
    {33,
     "Status Bit Or",
     {{"    .params.status_or.status_bit[0] =, %d\n", {u8At(0)}},
      {"    .params.status_or.status_bit[1] =, %d\n", {u8At(1)}}}},
};
constexpr OtpCheckKind kUnknownOtpCheck{0, "Unknown", {{"    Unknown Additional Decode\n"}}};

void printOtpCheck(PatchDecoder& decoder, uint32_t index, ByteReader check) {
  constexpr uint8_t kNonZeroFlag = 0x04;
  const uint8_t type = check.u8();
  const uint8_t bit = check.u8();
  const uint8_t included = check.u8();
  const uint8_t programmed = check.u8();
  const Bytes params = check.rest();
  const OtpCheckKind* known = std::ranges::find(kOtpCheckKinds, type, &OtpCheckKind::type);
  const OtpCheckKind& kind = known != std::end(kOtpCheckKinds) ? *known : kUnknownOtpCheck;

  TextSink& out = decoder.out;
  const Rows& names = decoder.statusNames;
  out.print("  Check %d", index);
  for (uint32_t row = 0; row < names.size(); ++row) {
    if (names.key(row) == bit) out.print(", (%s)", names.name(row).c_str());
  }
  out.endLine();
  out.print("    .status_bit =, %d, (Word =, %d, Bit =, %d)\n", bit, bit / 32, bit % 32);
  out.print("    .check_type =, %d, %s\n", type, kind.name);
  out.print("    .include =, 0x%02x, (", included);
  for (uint32_t stage = 0; stage < std::size(kStages); ++stage) {
    if ((included >> stage & 1) != 0) out.print(" %s,", kStages[stage]);
  }
  out.print(")\n");
  out.print("    .programmed =, 0x%02x, (%s)\n", programmed,
            programmed < std::size(kStages) ? kStages[programmed] : "unknown");

  for (const FieldLine& line : kind.lines) {
    if (line.format != nullptr) out.print(line, params);
  }
  if (type == kExtendedTagCheck && (params[8] & kNonZeroFlag) != 0) {
    out.print("    .params.ext_tag.skip_words =, %d, (only used with non_zero flag)\n", params[9]);
  }
}

void otpChecks(PatchDecoder& decoder, ByteReader& in, const char* /*name*/) {
  const Rows checks = Rows::counted(in, 16);
  for (uint32_t index = 0; index < checks.size(); ++index) printOtpCheck(decoder, index, ByteReader{checks[index]});
}

// ---- Other fields that say their own size

void skip(PatchDecoder& /*decoder*/, ByteReader& in, const char* name) { in.skip(static_cast<uint8_t>(name[0])); }

void squareKernel(PatchDecoder& decoder, ByteReader& in, const char* name) {
  const uint32_t side = 2 * in.u16() + 1;
  const Rows kernel{in, side, side * 2};
  if (!in.ok()) return;
  decoder.out.print("  %s size =, %d\n", name, side);
  for (uint32_t row = 0; row < side; ++row) {
    decoder.out.print("  %s row %d = ", name, row);
    decoder.out.printEach(", %5d", side, [&](uint32_t column) { return i16At(column * 2).in(kernel[row]); });
    decoder.out.endLine();
  }
}

void printPairs(TextSink& out, ByteReader& in, const char* title, const char* entryFormat) {
  const Rows pairs = Rows::counted(in, 8);
  if (in.ok()) out.print(title, pairs.size());
  for (uint32_t index = 0; index < pairs.size(); ++index) {
    const int32_t second = u32At(4).in(pairs[index]);
    out.print(entryFormat, index, u32At(0).in(pairs[index]), second, second);
  }
}

void productIds(PatchDecoder& decoder, ByteReader& in, const char* /*name*/) {
  printPairs(decoder.out, in, "  Customer Product Id List, Qnty =, %d\n",
             "    List Entry %d, Customer Id =, 0x%08x, Product Id =, 0x%08x\n");
}

void otpFieldValues(PatchDecoder& decoder, ByteReader& in, const char* /*name*/) {
  printPairs(decoder.out, in, "  OTP Field Value List, Qnty =, %d\n",
             "    List Entry %d, Field Id =, %d, Value =, %d, (0x%08x)\n");
}

struct SizedField {
  uint8_t kind;
  void (*print)(PatchDecoder&, ByteReader& in, const char* name);
};

constexpr SizedField kSizedFields[] = {{18, areaList},   {19, lineAreaList}, {21, skip},          {22, squareKernel},
                                       {32, productIds}, {33, otpChecks},    {34, otpFieldValues}};
constexpr uint8_t kEndMarker = 255;

void printField(PatchDecoder& decoder, uint8_t kind, ByteReader& in, const char* name) {
  for (const FixedField& field : kFixedFields) {
    if (field.kind == kind) printFixed(decoder.out, field, in, name);
  }
  for (const SizedField& field : kSizedFields) {
    if (field.kind == kind) field.print(decoder, in, name);
  }
  if (!in.ok()) decoder.out.print("  *** Data Missing For %s ***\n", name);
}

BoundedText takeName(ByteReader& descriptors) {
  const Bytes rest = ByteReader{descriptors}.rest();
  const size_t length = std::ranges::find(rest, 0) - rest.begin();
  return BoundedText{descriptors.bytes(std::min(length + 1, rest.size()))};
}

}  // namespace

bool printStructure(PatchDecoder& decoder, ByteReader& payload) {
  ByteReader in = decoder.dataAt(payload.u16());
  while (payload.remaining() != 0) {
    const uint8_t kind = payload.u8();
    const BoundedText name = takeName(payload);
    if (kind == kEndMarker) return true;
    printField(decoder, kind, in, name.c_str());
  }
  return false;
}

}  // namespace scriptEngine
