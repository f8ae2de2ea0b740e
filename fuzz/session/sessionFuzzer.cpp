// The secure session: the host partition and the saved session behind their digests and wrapping, and the handshakes
// and records, both from someone on the bus and from a sensor that has the keys.
#include "fuzz/support/edits.h"
#include "scs/protocol/scsSystemCommands.h"
#include "scs/security/scsHostPart.h"
#include "scs/security/scsSharedSecret.h"
#include "scs/security/scsTLS.h"
#include "scs/security/tlsContext.h"
#include "sim/firmware/records.h"
#include "tests/support/sensor/sensorTest.h"

namespace fuzz {
namespace {

constexpr std::array kModelNames{"strip", "tall", "frame"};  // pre-shared key, RSA, ECC

enum Attack : uint32_t { kStorage, kBus, kKeyHolder, kAttacks };

constexpr uint8_t kHandshakeCommand = 0x44;
constexpr size_t kRecordHeaderSize = 5;
constexpr size_t kHandshakePrefixSize = 4;
constexpr uint8_t kClientHello = 1;
constexpr size_t kRandomOffset = 11;  // in a record that starts with a hello
constexpr size_t kRandomSize = 32;

void editWrapped(Edits& edits, ByteVector& wrapped) {
  qebBlobData_s blob{};
  ASSERT_OK(scsUnwrapWithGSK(wrapped.size(), wrapped.data(), &blob.length, &blob.pData));
  ByteVector plain = take(blob);
  if (edits.apply(plain) && scsWrapWithGSK(plain.size(), plain.data(), &blob.length, &blob.pData) == QEB_RESULT_OK) {
    wrapped = take(blob);
  }
}

class Session : public Outside<test::SensorTest> {
 public:
  static uint32_t scenarios() { return kModelNames.size() * kAttacks; }

  ~Session() override { sim::editWireReplies(nullptr); }

  bool play(uint32_t scenario, Edits& edits) {
    attack_ = static_cast<Attack>(scenario % kAttacks);
    sim::Model model = sim::model(kModelNames[scenario / kAttacks]);
    model.link.sequenceInMac = attack_ == kBus;
    EXPECT_OK(bringUp(model));
    EXPECT_OK(scsSensorGetVersion(sensor(), &trueVersion_));
    EXPECT_OK(scsTLSSessionClose(device(), 1));

    if (attack_ == kStorage) {
      if (editHostPartition(edits) != QEB_RESULT_OK) return false;
    } else {
      sim::editWireReplies([&](pal::Bytes request, ByteVector& reply) {
        if (attack_ == kKeyHolder) editRecords(edits, request, reply);
        edits.apply(reply);
      });
    }
    return converse(edits) == QEB_RESULT_OK;
  }

 private:
  // A full handshake, then a resumed one from the saved session.
  qebResult_t converse(Edits& edits) {
    QEB_CHECK(connect());
    QEB_CHECK(scsTLSSuspendSession(device(), 1));
    qebBlobData_s blob{};
    QEB_CHECK(scsTLSDataGet(device(), &blob));
    ByteVector saved = take(blob);
    scsTLSCtxFree(&device()->pSSLClntCtx);
    if (attack_ == kStorage) edits.applyBehindMac(saved);

    const uint32_t resumedBefore = sim::status().resumedHandshakes;
    QEB_CHECK(scsTLSDataRestore(device(), In{saved}));
    QEB_CHECK(connect());
    EXPECT_TRUE(!edits.none() || sim::status().resumedHandshakes > resumedBefore);
    return scsTLSSessionClose(device(), 1);
  }

  // Without the keys nobody can make the library believe another reply.
  qebResult_t connect() {
    QEB_CHECK(scsTLSEstablishSessionEx(sensor()));
    EXPECT_EQ(scsTLSIsInSecureSession(device()), 1U);
    scsFwVersion_t version{};
    QEB_CHECK(scsSensorGetVersion(sensor(), &version));
    EXPECT_TRUE(attack_ == kKeyHolder || std::memcmp(&version, &trueVersion_, sizeof version) == 0);
    return QEB_RESULT_OK;
  }

  qebResult_t editHostPartition(Edits& edits) {
    qebBlobData_s held{};
    EXPECT_OK(scsSensorHostPartitionPtrGet(sensor(), &held));
    ByteVector image(held.length, 0xFF);
    scsHostPartImage_t partition{.partitionSize = held.length, .pImage = image.data()};
    for (uint16_t id = SCS_HOST_PART_MARKER; id <= SCS_HOST_PART_PSK; ++id) {
      uint16_t length = 0;
      uint8_t* data = nullptr;
      if (scsSensorHostPartitionEntryGet(sensor(), id, &length, &data, 0) != QEB_RESULT_OK) continue;
      ByteVector entry{data, data + length};
      if (id == SCS_HOST_PART_HOST_PRIVATE_KEY || id == SCS_HOST_PART_PSK) editWrapped(edits, entry);
      edits.apply(entry);
      RawPartitionEntryAddImpl(&partition, id, static_cast<uint16_t>(entry.size()), entry.data());
    }
    edits.apply(image);
    return scsSensorHostPartitionSet(sensor(), In{image});
  }

  void noteRandoms(pal::Bytes request, pal::Bytes reply) {
    if (request.front() != kHandshakeCommand) return;
    const pal::Bytes hello = request.subspan(kHandshakePrefixSize);
    const bool isHello = hello.front() == sim::tls::kHandshake && hello[kRecordHeaderSize] == kClientHello;
    if (!isHello || reply.size() < kRandomOffset + kRandomSize) return;
    randoms_ = sim::joined({hello.subspan(kRandomOffset, kRandomSize), reply.subspan(kRandomOffset, kRandomSize)});
  }

  // The place is a record's type and plaintext; header, padding and MAC are made to fit.
  void editRecords(Edits& edits, pal::Bytes request, ByteVector& reply) {
    if (device()->pSSLClntCtx == nullptr) return;
    noteRandoms(request, reply);
    auto keys = sim::tls::Channel::derive(device()->pSSLClntCtx->master_secret, randoms_, false).toHost;

    sim::Writer edited;
    for (sim::Reader in{reply}; in.left() > 0;) {
      const auto type = static_cast<sim::tls::ContentType>(sim::Reader{in}.u8());
      sim::Reader sealed{in};
      const auto body = sim::tls::takeRecord(in, type);
      if (!body) return;
      const auto plain = keys.unprotect(sealed, type);
      EXPECT_TRUE(plain || type != sim::tls::kApplicationData || !edits.none()) << "these are not the session's keys";

      ByteVector record = sim::Writer{}.u8(type).bytes(plain ? pal::Bytes{*plain} : *body).take();
      edits.apply(record);
      if (record.empty()) continue;
      const auto newType = static_cast<sim::tls::ContentType>(record.front());
      const pal::Bytes content = pal::Bytes{record}.subspan(1);
      edited.bytes(plain ? keys.protect(newType, content) : sim::tls::record(newType, content));
    }
    reply = edited.take();
  }

  Attack attack_{};
  scsFwVersion_t trueVersion_{};
  ByteVector randoms_;
};

}  // namespace

void run(pal::Bytes input) { playEdited<Session>(input); }

}  // namespace fuzz
