#include "sim/core/factory.h"
#include "sim/core/keys.h"
#include "sim/firmware/commands.h"

namespace sim::command {
namespace {

enum Tag : uint16_t { kGeometryTag = 0, kPartitionTableTag = 1, kCurveTag = 3, kHostKeyTag = 5 };

constexpr uint32_t kCurveId = 23;  // P-256
constexpr size_t kHostKeySectionSize = 184;
constexpr size_t kSignedCertificateSize = kCertificateHeadSize + 2 * kEccNumberSize;
constexpr size_t kSignatureAreaSize = 256;

// The data of the next entry, if it has that tag.
View takeEntry(Reader& in, Tag tag) {
  const bool found = in.u16() == tag;
  const View data = in.bytes(in.u16());
  return found ? data : View{};
}

bool describesOurFlash(View geometry) {
  Reader in{geometry};
  const bool rightSizes = in.u32() == kFlashSize && in.u32() != 0;
  in.skip(4);
  return rightSizes && in.done();
}

bool describesOurCurve(View curve) {
  Reader in{curve};
  const bool rightCurve = in.u32() == kCurveId && in.u32() == 8 * crypto::kCoordinateSize;
  in.skip(4 + 6 * kEccNumberSize);
  return rightCurve && in.done();
}

// Empty for a table that is malformed or does not fit the flash.
std::vector<Partition> parsePartitionTable(View table) {
  constexpr size_t kEntrySize = 12;
  std::vector<Partition> partitions;
  for (Reader in{table}; in.left() > 0;) {
    const View entry = in.bytes(kEntrySize);
    in.skip(4);
    Reader fields{entry};
    const Partition& partition = partitions.emplace_back(Partition::readEntry(fields));
    if (!in.accept(crypto::sha256(entry)) || uint64_t{partition.offset} + partition.size > kFlashSize) return {};
  }
  return partitions;
}

void changeOwner(Firmware& firmware, SecurityState state, std::vector<Partition> partitions) {
  Memory& memory = firmware.hardware.memory;
  memory.securityState = state;
  memory.partitions = std::move(partitions);
  memory.extensionVerified = false;
  firmware.hardware.save();
  firmware.session.close();
  firmware.session.forget();
}

// Only a host that can derive the signing key can open this.
Bytes wrappedForOwner(View psk) {
  constexpr size_t kClearSize = 4;
  const Bytes shared = crypto::sha256(keys::eccIssuer().sharedSecret(keys::hostSigning()));
  const Bytes bothKeys = crypto::prf(shared, "WRAP", viewOf("QPSK"), 2 * crypto::kDigestSize);
  const View macKey = View{bothKeys}.first(crypto::kDigestSize);
  const View cipherKey = View{bothKeys}.last(crypto::kDigestSize);
  const Bytes iv = crypto::random(crypto::kBlockSize);

  Writer out;
  out.bytes(iv).fill(kClearSize).bytes(crypto::encrypt(cipherKey, iv, crypto::withBlockPadding(psk))).u32(kClearSize);
  return joined({out.view(), crypto::hmac(macKey, out.view())});
}

Reply counted(View bytes) { return Writer{}.u32(bytes.size()).bytes(bytes).take(); }

Reply handOutPsk(Firmware& firmware, const Reader& in) {
  if (!in.done()) return kBadParameter;
  Hardware& hardware = firmware.hardware;
  hardware.memory.psk = crypto::random(kPskSize);
  changeOwner(firmware, kOwnedWithPsk, hardware.model.flash ? defaultPartitions() : std::vector<Partition>{});
  return counted(wrappedForOwner(hardware.memory.psk));
}

Reply certifyHostKey(Firmware& firmware, Reader& in) {
  Hardware& hardware = firmware.hardware;
  const bool flash = hardware.model.flash;
  std::vector<Partition> partitions;
  if (flash) {
    if (!describesOurFlash(takeEntry(in, kGeometryTag))) return kBadParameter;
    partitions = parsePartitionTable(takeEntry(in, kPartitionTableTag));
    if (partitions.empty()) return kBadParameter;
  }
  Reader hostKey{takeEntry(in, kHostKeyTag)};
  if ((flash && !describesOurCurve(takeEntry(in, kCurveTag))) || !in.done()) return kBadParameter;

  const View section = hostKey.bytes(kHostKeySectionSize);
  const uint32_t signatureLength = hostKey.u32();
  const View signature = Reader{hostKey.bytes(kSignatureAreaSize)}.bytes(signatureLength);
  if (!hostKey.done() || !keys::hostSigning().verify(crypto::sha256(section), signature)) return kBadSignature;
  if (!certifiedEccKey(section)) return kBadParameter;

  const View publicPart = section.first(kSignedCertificateSize);
  hardware.memory.hostCertificate =
      Writer{}.bytes(publicPart).bytes(crypto::hmac(hardware.serialNumber, publicPart)).padTo(section.size()).take();
  changeOwner(firmware, kOwnedWithEcc, std::move(partitions));
  return counted(hardware.memory.hostCertificate);
}

Bytes rsaCertificate(const Hardware& hardware) {
  if (hardware.memory.securityState != kOwnedWithRsa) return Bytes(kCertificateHeadSize + 2 * crypto::kRsaSize);
  return Writer{}.u32(crypto::kRsaSize).u32(0).bytes(rsaCertificateBody()).take();
}

Bytes eccCertificate(const Hardware& hardware) {
  const crypto::EccKey key = keys::sensorEcc(hardware.serialNumber);
  Writer out;
  out.u32(kCurveId).u32(crypto::kCoordinateSize);
  out.bytes(reversed(key.x())).padTo(kCertificateHeadSize + kEccNumberSize);
  out.bytes(reversed(key.y())).padTo(kSignedCertificateSize);
  const Bytes signature = keys::eccIssuer().sign(crypto::sha256(out.view()));
  return out.u32(signature.size()).bytes(signature).padTo(kSignedCertificateSize + kSignatureAreaSize).take();
}

}  // namespace

Reply takeOwnership(Firmware& firmware, Reader& in) {
  const Model& model = firmware.hardware.model;
  if (!firmware.serves(kSecurityPhase)) return kBadCommand;
  // A Pellory sensor without flash is never told that its owner has let go, so it must accept a new one.
  const bool mayChangeHands = firmware.hardware.memory.securityState == kUnowned || (!model.flash && !model.isLurvik());
  if (!mayChangeHands || in.u32() != 0) return kBadParameter;
  return model.psk ? handOutPsk(firmware, in) : certifyHostKey(firmware, in);
}

Reply resetOwnership(Firmware& firmware, Reader& in) {
  if (!firmware.serves(kSecurityPhase)) return kBadCommand;
  if (!allZero(in.rest())) return kBadParameter;
  firmware.hardware.memory.psk.clear();
  firmware.hardware.memory.hostCertificate.clear();
  changeOwner(firmware, kUnowned, {});
  return kOk;
}

Reply getCertificates(Firmware& firmware, Reader& /*in*/) {
  return counted(joined({rsaCertificate(firmware.hardware), eccCertificate(firmware.hardware)}));
}

}  // namespace sim::command
