/*
 * Lists, formats, reads, writes and verifies the partitions of the sensor's flash. They live in
 * the hardware's memory, not in Ram, so they outlast a restart. A changed extension has to be
 * validated again before its details are given out, and commands that change contents need the
 * flash phase served by the ROM or a patch.
 */
#include "sim/core/crypto.h"
#include "sim/firmware/commands.h"

namespace sim::command {
namespace {

struct Range {
  uint32_t start;
  uint32_t count;
};

// Expects the reader just behind the partition id. Id, partition, three skipped bytes, start and
// count make 1 + 1 + 3 + 4 + 4 = 13 bytes, the table's length for a read. Braces fix the order of
// evaluation, so start is read before count.
Range readRange(Reader& in) {
  in.skip(3);
  return {.start = in.u32(), .count = in.u32()};
}

struct Extension {
  // A view into the partition's own bytes, valid only until they are next changed.
  View signedBytes;
  uint16_t major;
  uint16_t minor;
  uint32_t buildTime;
};

// The length counts from the start of the partition, so the signed bytes include the magic and the
// length field. It is checked against what was written before the view is cut.
std::optional<Extension> parseExtension(const Partition& partition) {
  Reader in{partition.written};
  if (partition.id != kExtensionPartition || !in.accept("QEXT")) return std::nullopt;
  const uint32_t length = in.u32();
  if (length > partition.written.size()) return std::nullopt;
  const Extension extension{View{partition.written}.first(length), in.u16(), in.u16(), in.u32()};
  if (!in.ok()) return std::nullopt;
  return extension;
}

// Every change of contents has to end here: the verified flag vouches only for the bytes that were
// validated, and Firmware::serves relies on it for the image phase.
void commitChange(Hardware& hardware, const Partition& partition) {
  if (partition.id == kExtensionPartition) hardware.memory.extensionVerified = false;
  hardware.save();
}

}  // namespace

Reply getStorageInfo(Firmware& firmware, Reader& /*in*/) {
  constexpr uint16_t kManufacturer = 0xEF;
  constexpr uint16_t kMemoryType = 0x40;
  if (!firmware.hardware.model.flash) return kBadParameter;

  const std::vector<Partition>& partitions = firmware.hardware.memory.partitions;
  Writer out;
  out.u16(kManufacturer).u16(kMemoryType).u16(kFlashSectorSize).u16(0).u16(kFlashSize / kFlashSectorSize).u16(0);
  out.u16(partitions.size());
  for (const Partition& partition : partitions) partition.writeEntry(out);
  return out.take();
}

// Formatting forgets what was written; the partition itself stays in the list.
Reply formatPartition(Firmware& firmware, Reader& in) {
  if (!firmware.serves(kFlashPhase)) return kBadCommand;
  Partition* partition = firmware.hardware.memory.partition(in.u8());
  if (partition == nullptr) return kNoSuchObject;
  partition->written.clear();
  commitChange(firmware.hardware, *partition);
  return kOk;
}

// Reading, unlike writing and formatting, does not depend on the flash phase.
Reply readPartition(Firmware& firmware, Reader& in) {
  constexpr uint32_t kLargestRead = 32768;
  const Partition* partition = firmware.hardware.memory.partition(in.u8());
  const Range range = readRange(in);
  if (partition == nullptr) return kNoSuchObject;
  if (!partition->holds(range.start, range.count) || range.count > kLargestRead) return kBadParameter;
  return Writer{}.u32(range.count).u16(0).bytes(partition->read(range.start, range.count)).take();
}

Reply writePartition(Firmware& firmware, Reader& in) {
  if (!firmware.serves(kFlashPhase)) return kBadCommand;
  Partition* partition = firmware.hardware.memory.partition(in.u8());
  const Range range = readRange(in);
  const View data = in.bytes(range.count);
  // The table leaves the length open, so it is settled here: the data must fill the rest of the
  // request. This comes before the lookup's result, so a malformed request for an unknown
  // partition is a bad parameter.
  if (!in.done()) return kBadParameter;
  if (partition == nullptr) return kNoSuchObject;
  if (!partition->holds(range.start, range.count)) return kBadParameter;
  partition->write(range.start, data);
  commitChange(firmware.hardware, *partition);
  return Writer{}.u32(range.count).take();
}

Reply validateExtension(Firmware& firmware, Reader& in) {
  constexpr size_t kSignatureSize = 256;
  const Partition* partition = firmware.hardware.memory.partition(in.u8());
  in.skip(1);
  const View signature = in.bytes(in.u16());
  if (!in.done()) return kBadParameter;
  if (partition == nullptr || partition->written.empty()) return kNoSuchObject;

  const auto extension = parseExtension(*partition);
  if (!extension) return kBadSignature;
  // The expected signature is the 32-byte SHA-256 of the signed bytes, padded to 256.
  if (!same(signature, Writer{}.bytes(crypto::sha256(extension->signedBytes)).padTo(kSignatureSize).view())) {
    return kBadSignature;
  }
  firmware.hardware.memory.extensionVerified = true;
  firmware.hardware.save();
  return kOk;
}

// A written partition other than the extension's gives a bad signature, because parsing refuses
// its id; an empty one counts as no object.
Reply getExtensionInfo(Firmware& firmware, Reader& in) {
  const Partition* partition = firmware.hardware.memory.partition(in.u8());
  if (partition == nullptr || partition->written.empty()) return kNoSuchObject;
  const auto extension = parseExtension(*partition);
  if (!extension || !firmware.hardware.memory.extensionVerified) return kBadSignature;

  // The extension lists itself as its only module.
  Writer out;
  out.u16(extension->major).u16(extension->minor).u16(1).u32(extension->buildTime);
  return out.u32(1).u16(extension->major).u16(extension->minor).u32(extension->signedBytes.size()).take();
}

}  // namespace sim::command
