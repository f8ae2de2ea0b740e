#include <numeric>

#include "scs/device/scsServices.h"
#include "scs/security/scsHostPart.h"
#include "scs/security/tlsHandshake.h"
#include "securityTest.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// ---- Known answers, computed apart from this library.

struct KeyDerivation : HostTest {};

TEST_F(KeyDerivation, GivesTheKnownKeysAndMacs) {
  pal::Owned<scsTLSClntCtx_t> context;
  ASSERT_OK(scsTLSClntCtxInit(context.out(), TLS_KEY_EXCHANGE_PSK));
  ASSERT_OK(context->client_randomp.assign(fromHex(std::string(64, '1') + std::string(64, '2'))));
  ASSERT_OK(context->pskp.allocate(64));
  for (uint8_t i = 0; i < 64; ++i) context->pskp[i] = i;
  std::array<uint8_t, 16> message{};
  pal::ByteWriter out{message};
  ASSERT_OK(scsTLSClientKeyExchangeWrite(context.get(), out));

  EXPECT_EQ(toHex(out.written()), "100000020000");
  EXPECT_THAT(toHex(context->master_secret), StartsWith("07aeccb25f809d7f"));
  EXPECT_EQ(toHex({context->write_mac_secretp, 8}), "c5c98e625950110c");
  EXPECT_EQ(toHex({context->read_mac_secretp, 8}), "780b7afac6a6a777");
  EXPECT_EQ(toHex({context->write_keyp, 8}), "6fabf10ed946a85e");
  EXPECT_EQ(toHex({context->read_keyp, 8}), "f144e881aee29f86");

  const auto nextMac = [&] {
    const uint8_t data = 1;
    pal::Sha256Digest mac{};
    EXPECT_OK(scsTLSMacSha(context.get(), context->write_mac_secretp, context->write_seq_num.data(),
                           TLS_CONTENT_APPLICATION_DATA, &data, 1, mac.data()));
    return toHex(mac);
  };
  EXPECT_THAT(nextMac(), StartsWith("e7c895bcc887e0ca"));
  context->flags |= TLS_FLAG_SEQ_IN_MAC;
  EXPECT_THAT(nextMac(), StartsWith("52481b7ab44c7989"));
  context->write_seq_num = {0, 0, 0, 0, 0, 1, 0xFF, 0xFF};
  nextMac();
  EXPECT_EQ(toHex(context->write_seq_num), "0000000000020000");
}

// ---- Every kind of session

struct Kind {
  const char* name;
  sim::Model model;
  size_t helloSize;
  size_t flightSize;  // 0: it varies with the signature
};
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

const Kind kKinds[] = {
    {"Ecc", sim::model("frame"), 78, 0},
    {"EccFlashless", withoutFlash("frame"), 78, 0},
    {"Psk", sim::model("strip"), 64, 106},
    {"PskFlashless", sim::model("area"), 64, 106},
    {"Rsa", sim::model("tall"), 64, 924},
    {"RsaCountingRecords", variant("tall", [](sim::Model& model) { model.link.sequenceInMac = true; }), 64, 924},
};

struct Session : SecurityTest, testing::WithParamInterface<Kind> {};

TEST_P(Session, IsUsedSuspendedResumedExportedAndClosed) {
  ASSERT_OK(bringUp(GetParam().model));
  std::vector<size_t> frames;
  for (const sim::Command& command : sim::commands()) {
    if (command.id() == QEBFW_CMD_TLS_HANDSHAKE) frames.push_back(command.request.size());
  }
  EXPECT_EQ(frames.at(0), GetParam().helloSize);
  if (GetParam().flightSize != 0) {
    EXPECT_EQ(frames.at(1), GetParam().flightSize);
  }
  EXPECT_TRUE(commandsAreProtected());
  const uint32_t resumedBefore = sim::status().resumedHandshakes;

  ASSERT_OK(scsSensorTLSSuspendSession(sensor(), 1));
  EXPECT_FALSE(sim::status().sessionOpen);
  uint8_t keyLength = 1;
  EXPECT_EQ(scsTLSGetSessionKeyLength(device(), &keyLength), QEB_RESULT_SENSOR_NO_SECURE_SESSION);
  EXPECT_OK(readVersion());
  ASSERT_OK(scsSensorTLSResumeSession(sensor()));
  EXPECT_TRUE(commandsAreProtected());
  EXPECT_OK(scsTLSGetSessionKeyLength(device(), &keyLength));
  EXPECT_EQ(keyLength, 32);

  qebBlobData_s blob{};
  ASSERT_OK(scsSensorTlsDataGet(sensor(), &blob));
  const auto exported = pal::Buffer<>::adopt(blob.pData, blob.length);
  EXPECT_EQ(exported.size(), 112U);
  ASSERT_OK(scsTLSSessionClose(device(), 1));
  EXPECT_FALSE(sim::status().sessionOpen);
  ASSERT_OK(scsSensorTlsDataRestore(sensor(), &blob));
  ASSERT_OK(scsSensorTLSResumeSession(sensor()));
  EXPECT_TRUE(commandsAreProtected());
  EXPECT_EQ(sim::status().resumedHandshakes, resumedBefore + 2);
  EXPECT_EQ(sim::status().fullHandshakes, 1U);

  ASSERT_OK(scsSensorTLSSuspendSession(sensor(), 1));
  sim::forgetSessions();
  ASSERT_OK(scsSensorTLSResumeSession(sensor()));
  EXPECT_TRUE(commandsAreProtected());
  EXPECT_EQ(sim::status().fullHandshakes, 2U);
}

// The secrets as they would show if logged: raw, or in hex with any case and separators.
TEST_P(Session, KeepsItsSecretsOutOfTheFullestLog) {
  ASSERT_OK(open(GetParam().model));
  constexpr uint32_t kEveryClass = 0x3FF;
  for (DbgInfo_t* module : {&gDbgSettings, &gPalDbg, &gScsDbg}) module->flags = kEveryClass;
  ASSERT_OK(initialize());
  if (!inSession()) {
    ASSERT_OK(pair());
  }
  ASSERT_TRUE(commandsAreProtected());
  for (DbgInfo_t* module : {&gDbgSettings, &gPalDbg, &gScsDbg}) module->flags = DBG_DEFAULT_FLAGS;

  const scsTLSClntCtx_t& context = *device()->pSSLClntCtx;
  pal::SecretBuffer stored;
  const bool psk = context.keyExchangeMode == TLS_KEY_EXCHANGE_PSK;
  ASSERT_OK(scs::readHostSecret(sensor(), psk ? SCS_HOST_PART_PSK : SCS_HOST_PART_HOST_PRIVATE_KEY, stored));
  const std::string text = log();
  ASSERT_THAT(text, HasSubstr("scsTLSKeyBlockGenerate"));
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::isxdigit(static_cast<uint8_t>(text[i])) && text.compare(i, 2, "0x") != 0) digits += std::tolower(text[i]);
  }

  const pal::Bytes lastOfKey = stored.span().first(std::min(stored.size(), 1172U)).last(32);
  for (const pal::Bytes secret : {pal::Bytes{context.master_secret}, pal::Bytes{context.key_block}, lastOfKey}) {
    for (size_t at = 0; at < secret.size(); at += 8) {
      const pal::Bytes piece = secret.subspan(at, 8);
      EXPECT_EQ(digits.find(toHex(piece)), std::string::npos);
      EXPECT_EQ(text.find(std::string(piece.begin(), piece.end())), std::string::npos);
    }
  }
  EXPECT_EQ(text.find("Quillmar development"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Session, testing::ValuesIn(kKinds), testing::PrintToStringParamName());

struct Records : SecurityTest {};

TEST_F(Records, ArePaddedToBlocksAndLimitedByTheirLengthField) {
  ASSERT_OK(bringUp("strip"));
  const struct {
    uint32_t plaintext;
    uint32_t record;
    qebResult_t result = QEB_RESULT_OK;
  } kCases[] = {{15, 69}, {16, 85}, {65471, 65525}, {65472, 65472, QEB_RESULT_SENSOR_MESSAGE_TOO_LONG}};
  for (const auto& [plaintext, record, result] : kCases) {
    qebBlobData_s request{plaintext, static_cast<uint8_t*>(pal::allocate(plaintext))};
    EXPECT_EQ(scsTLSEncrypt(device(), &request.pData, &request.length, nullptr), result);
    EXPECT_EQ(request.length, record);
    pal::deallocate(request.pData);
  }
}

TEST_F(Records, NeedEveryPaddingByteToBeRight) {
  ASSERT_OK(bringUp("strip"));
  scsTLSClntCtx_t& context = *device()->pSSLClntCtx;
  for (const auto& [firstPaddingByte, result] : {std::pair{15, QEB_RESULT_OK}, {14, QEB_RESULT_SENSOR_MALFUNCTION}}) {
    // Header, IV, 16 bytes of plaintext, MAC, and a whole block of padding.
    ByteVector record = fromHex("17 0303 0050");
    record.resize(5 + 80, 15);
    ASSERT_OK(scsTLSMacSha(&context, context.read_mac_secretp, context.read_seq_num.data(), record[0], &record[21], 16,
                           &record[37]));
    record[69] = firstPaddingByte;
    std::array<uint8_t, 16> iv{};
    iv.fill(15);
    ASSERT_OK(pal::aesCbcEncrypt({context.read_keyp, 32}, iv, std::span{record}.subspan(21)));
    EXPECT_EQ(scsTLSProcess(&context, record.data(), record.size()), result);
  }
}

// A reply may hold fingerprint data. Once decrypted, nothing of it may stay behind the plaintext, where the wipe of
// the reply does not reach, nor anywhere in a reply that is refused.
TEST_F(Records, LeaveNoPlaintextBehind) {
  ASSERT_OK(bringUp("strip"));
  scsTLSClntCtx_t& context = *device()->pSSLClntCtx;
  ByteVector plaintext(32);
  std::iota(plaintext.begin(), plaintext.end(), 1);
  for (const auto& [macIsRight, result] : {std::pair{true, QEB_RESULT_OK}, {false, QEB_RESULT_SENSOR_MALFUNCTION}}) {
    // Header, IV, the plaintext, MAC, and a whole block of padding.
    ByteVector record = fromHex("17 0303 0060");
    record.resize(5 + 96, 15);
    std::ranges::copy(plaintext, &record[21]);
    ASSERT_OK(scsTLSMacSha(&context, context.read_mac_secretp, context.read_seq_num.data(), record[0], &record[21], 32,
                           &record[53]));
    record[53] ^= macIsRight ? 0 : 1;
    std::array<uint8_t, 16> iv{};
    iv.fill(15);
    ASSERT_OK(pal::aesCbcEncrypt({context.read_keyp, 32}, iv, std::span{record}.subspan(21)));

    auto length = static_cast<uint32_t>(record.size());
    ASSERT_EQ(scsTLSDecrypt(device(), record.data(), &length), result);
    const auto kept = static_cast<ptrdiff_t>(macIsRight ? plaintext.size() : 0);
    EXPECT_EQ(ByteVector(record.begin(), record.begin() + kept),
              ByteVector(plaintext.begin(), plaintext.begin() + kept));
    EXPECT_EQ(ByteVector(record.begin() + kept, record.end()), ByteVector(record.size() - kept)) << macIsRight;
  }
}

TEST_F(Records, DifferForEqualRequestsAndMayBeFollowedByFiller) {
  ASSERT_OK(bringUp("strip"));
  std::vector<std::string> requests;
  sim::editWireReplies([&](pal::Bytes request, sim::Bytes& reply) {
    requests.push_back(toHex(request));
    reply.insert(reply.end(), 3, requests.size() == 1 ? 0x00 : 0xFF);
  });
  EXPECT_OK(readVersion());
  EXPECT_OK(readVersion());
  EXPECT_NE(requests.at(0), requests.at(1));
  sim::editWireReplies(nullptr);
}

TEST_F(Records, SessionDataAreImportedOnlyWhenSound) {
  ASSERT_OK(open(sim::model("strip")));
  const auto import = [&](const std::string& head, size_t size) {
    ByteVector data = fromHex(head);
    data.resize(size);
    const qebBlobData_s blob = pal::blobOf(data);
    return scsTLSDataRestore(device(), &blob);
  };
  EXPECT_EQ(import("3412", 61), QEB_RESULT_GEN_UNEXPECTED_FORMAT);
  EXPECT_EQ(import("0000", 61), QEB_RESULT_GEN_UNEXPECTED_FORMAT);
  EXPECT_EQ(import("3d00 03", 61), QEB_RESULT_GEN_UNEXPECTED_FORMAT);
  EXPECT_EQ(import("3d00", 112), QEB_RESULT_GEN_UNEXPECTED_FORMAT);
  EXPECT_EQ(device()->pSSLClntCtx, nullptr);
  EXPECT_OK(import("3d00", 61));
  EXPECT_EQ(device()->pSSLClntCtx->cipher_specp->suite, TLS_SUITE_RSA);
  EXPECT_FALSE(inSession());
}

}  // namespace
}  // namespace test
