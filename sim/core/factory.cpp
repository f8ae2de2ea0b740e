#include "sim/core/factory.h"

#include <stdexcept>

#include "sim/core/keys.h"
#include "sim/finger/seededRandom.h"

namespace sim {
namespace {

// Only a line that pairs units ahead of time knows these: they are the library's development defaults.
constexpr std::string_view kBaseKey = "Quillmar development base key 01";
constexpr std::string_view kSignSeed = "Quillmar development sign seed 1";
constexpr std::string_view kSignLabel = "GSK_SIGN";

enum HostEntry : uint16_t {
  kMarker = 0,
  kSensorModulus = 1,
  kSensorSignature = 2,
  kHostCertificate = 3,
  kHostPrivateKey = 4,
  kPreSharedKey = 7,
};

void addEntry(Writer& partition, HostEntry id, View data) {
  partition.u16(id).u16(data.size()).bytes(crypto::sha256(data)).bytes(data);
}

Bytes wrappedForHost(View secret) {
  constexpr uint8_t kVersion = 2;
  const Bytes macKey = crypto::prf(viewOf(kBaseKey), kSignLabel, viewOf(kSignSeed), crypto::kDigestSize);
  const Bytes iv = crypto::random(crypto::kBlockSize);
  const Bytes sealed = joined({iv, crypto::encrypt(viewOf(kBaseKey), iv, crypto::withBlockPadding(secret))});
  return Writer{}.u8(kVersion).bytes(sealed).bytes(crypto::hmac(macKey, sealed)).take();
}

Bytes privateKeyBlob(const crypto::RsaKey& key) {
  Writer blob;
  blob.u8(0x07).u8(0x02).u16(0).u32(0x2400).text("RSA2").u32(8 * crypto::kRsaSize).u32(65537);
  for (const Bytes& number : key.privateNumbers()) blob.bytes(reversed(number));
  return blob.alignTo(crypto::kBlockSize).take();
}

void pairWithRsa(Memory& memory, Writer& partition) {
  constexpr size_t kHostCertificateSize = 292;
  const crypto::RsaKey host = keys::factoryHostRsa();
  memory.securityState = kOwnedWithRsa;
  memory.hostCertificate =
      Writer{}.u32(crypto::kRsaSize).u32(0).bytes(reversed(host.modulus())).padTo(kHostCertificateSize).take();

  const Bytes sensor = rsaCertificateBody();
  addEntry(partition, kSensorModulus, View{sensor}.first(crypto::kRsaSize));
  addEntry(partition, kSensorSignature, View{sensor}.last(crypto::kRsaSize));
  addEntry(partition, kHostCertificate, memory.hostCertificate);
  addEntry(partition, kHostPrivateKey, wrappedForHost(privateKeyBlob(host)));
}

void pairWithPsk(Memory& memory, Writer& partition) {
  memory.securityState = kOwnedWithPsk;
  memory.psk = crypto::random(kPskSize);
  addEntry(partition, kPreSharedKey, wrappedForHost(memory.psk));
}

}  // namespace

Bytes serialNumberOf(const Model& model, uint32_t unitSeed) {
  return Writer{}.u16(model.flexId).u32(scramble(unitSeed + 1)).take();
}

std::optional<crypto::EccKey> certifiedEccKey(View certificate) {
  Reader in{certificate};
  in.skip(kCertificateHeadSize);
  const View x = in.bytes(kEccNumberSize);
  const View y = in.bytes(kEccNumberSize);
  if (!in.ok()) return std::nullopt;
  return crypto::EccKey::fromPoint(reversed(x.first(crypto::kCoordinateSize)),
                                   reversed(y.first(crypto::kCoordinateSize)));
}

Bytes rsaCertificateBody() {
  const Bytes modulus = reversed(keys::sensorRsa().modulus());
  return joined({modulus, reversed(keys::rsaIssuer().sign(crypto::sha256(modulus)))});
}

Memory shippedMemory(const Model& model) {
  Memory memory;
  memory.firmwareBuild = model.build;
  memory.configurationVersion = Writer{}.u32(1).u32(0x51).u32(0x52).u32(0).take();
  if (model.shipped == Shipped::Unowned) return memory;
  if (!model.flash) throw std::invalid_argument{"a unit without flash cannot be shipped paired"};

  Writer partition;
  addEntry(partition, kMarker, Bytes{0});
  if (model.shipped == Shipped::PairedRsa) {
    pairWithRsa(memory, partition);
  } else {
    pairWithPsk(memory, partition);
  }
  memory.partitions = defaultPartitions();
  memory.partition(kHostPartition)->write(0, partition.view());
  return memory;
}

}  // namespace sim
