// A sensor, or someone on the bus, who breaks the protocol.
#include "scs/device/scsPipeTimeouts.h"
#include "securityTest.h"

namespace test {
namespace {

using testing::HasSubstr;
using Edit = std::function<void(sim::Bytes& reply)>;

// A TLS alert record: type 0x15, version 3.3, a body of two bytes, then level 1 and description
// 50. The host accepts it as the confirmation that ends a resumed handshake; the attacks below
// send it at other moments, where it is an error.
constexpr char kResumedAlert[] = "15 0303 0002 01 32";
constexpr char kCloseNotify[] = "15 0303 0002 01 00";
constexpr char kChangeCipherSpec[] = "14 0303 0001 01";

// Places in the first reply, which starts with the ServerHello.
constexpr size_t kMinorVersionAt = 10;
// Record header, handshake header, version and random come first: 5 + 4 + 2 + 32 = 43. The session
// id itself takes 7 bytes, so the suite follows at 43 + 1 + 7 = 51.
constexpr size_t kSessionIdLengthAt = 43;
constexpr size_t kSuiteAt = 51;
constexpr size_t kCompressionAt = 53;

Edit replaceWith(const char* hex) {
  return [=](sim::Bytes& reply) { reply = fromHex(hex); };
}
Edit overwrite(size_t at, const char* hex) {
  return [=](sim::Bytes& reply) { std::ranges::copy(fromHex(hex), &reply.at(at)); };
}
Edit flipFromEnd(size_t distance, uint8_t bits = 1) {
  return [=](sim::Bytes& reply) { reply.at(reply.size() - distance) ^= bits; };
}
Edit prepend(const char* hex) {
  return [=](sim::Bytes& reply) {
    const ByteVector front = fromHex(hex);
    reply.insert(reply.begin(), front.begin(), front.end());
  };
}
Edit keepFirstRecordThen(const char* hex) {
  return [=](sim::Bytes& reply) {
    // The header is 5 bytes and gives the body's length high byte first: length bytes 01 02 mean
    // 258, so 263 bytes stay.
    reply.resize(5 + reply[3] * 256 + reply[4]);
    std::ranges::copy(fromHex(hex), std::back_inserter(reply));
  };
}

struct HostileSensor : SecurityTest {
  // A failed ASSERT can leave a test while an edit is set that refers to the test's locals, so the
  // edit is dropped here, before the base destructors run.
  ~HostileSensor() override { sim::editWireReplies(nullptr); }

  // Runs a handshake whose first or second reply is edited. The sensor's side of any session is ended first.
  qebResult_t handshake(bool resume, int round, const Edit& edit) {
    EXPECT_OK(restartSensor());
    EXPECT_OK(scsTLSSessionClose(device(), 0));
    // A full handshake is made and suspended, so that the one under test resumes it. The edit is
    // set only afterwards, so these replies are not counted.
    if (resume) {
      EXPECT_OK(scsTLSEstablishSessionEx(sensor()));
      EXPECT_OK(scsTLSSuspendSession(device(), 1));
    }
    int seen = 0;
    // Rounds count from 1, so round 0 edits nothing and may come with a null edit. The lambda
    // refers to locals and has to be removed before they go.
    sim::editWireReplies([&](pal::Bytes, sim::Bytes& reply) {
      if (++seen == round) edit(reply);
    });
    const qebResult_t result = scsTLSEstablishSessionEx(sensor());
    sim::editWireReplies(nullptr);
    return result;
  }

  // What was logged since the last call.
  std::string newLog() {
    const std::string text = log();
    return text.substr(std::exchange(logStart_, text.size()));
  }

  size_t logStart_ = 0;
};

TEST_F(HostileSensor, GetsNoSessionFromABrokenHandshake) {
  constexpr bool kFull = false;
  constexpr bool kResumed = true;
  // In a full handshake, round 1 brings the hello and round 2 the Finished; in a resumed one,
  // round 1 brings both and round 2 the confirmation. The attacks all end in the same error code,
  // so the logged reason is what shows that the intended check stopped them and not an earlier
  // one.
  const struct {
    const char* what;
    bool resume;
    int round;
    Edit edit;
    const char* reason;
  } kAttacks[] = {
      {"confirmation instead of hello", kFull, 1, replaceWith(kResumedAlert), "TLS Alert received"},
      {"close_notify instead of hello", kFull, 1, replaceWith(kCloseNotify), "incomplete"},
      {"fatal alert", kFull, 1, replaceWith("15 0303 0002 02 28"), "level = 2; description = 40"},
      {"early change_cipher_spec", kFull, 1, prepend(kChangeCipherSpec), "Invalid state."},
      {"early application data", kFull, 1, prepend("17 0303 0002 0000"), "Unexpected application data"},
      {"unknown record", kFull, 1, overwrite(0, "18"), "Unknown message"},
      {"inflated record", kFull, 1, overwrite(3, "7f"), "Message length is invalid"},
      {"inflated message", kFull, 1, overwrite(6, "01"), "Handshake message length"},
      {"message out of order", kFull, 1, overwrite(5, "0e"), "Unexpected handshake message"},
      {"version 3.4", kFull, 1, overwrite(kMinorVersionAt, "04"), "description = 40"},
      {"session id of 6 bytes", kFull, 1, overwrite(kSessionIdLengthAt, "06"), "Session ID length"},
      {"null suite", kFull, 1, overwrite(kSuiteAt, "0000"), "unknown cipher suite"},
      {"unknown suite", kFull, 1, overwrite(kSuiteAt, "0035"), "unknown cipher suite"},
      {"suite without key exchange", kFull, 1, overwrite(kSuiteAt, "008d"), "unknown cipher suite"},
      {"compression", kFull, 1, overwrite(kCompressionAt, "01"), "description = 47"},
      {"lone change_cipher_spec", kFull, 2, replaceWith(kChangeCipherSpec), "incomplete"},
      {"close_notify instead of Finished", kFull, 2, replaceWith(kCloseNotify), "incomplete"},
      {"confirmation instead of Finished", kFull, 2, replaceWith(kResumedAlert), "TLS Alert received"},
      {"Finished in clear", kFull, 2, replaceWith("16 0303 0010 1400000c 000000000000000000000000"), "secure reading"},
      {"forged Finished", kFull, 2, flipFromEnd(70), "Invalid MAC."},
      {"confirmation without Finished", kResumed, 1, keepFirstRecordThen(kResumedAlert), "TLS Alert received"},
      {"hello alone", kResumed, 1, keepFirstRecordThen(""), "incomplete"},
      {"another suite", kResumed, 1, overwrite(kSuiteAt, "003d"), "Cipher specs are different"},
      {"altered transcript", kResumed, 1, overwrite(kMinorVersionAt, "07"), "don't match"},
      {"no confirmation", kResumed, 2, replaceWith(kCloseNotify), "incomplete"},
  };
  ASSERT_OK(bringUp("frame"));
  for (const auto& attack : kAttacks) {
    SCOPED_TRACE(attack.what);
    EXPECT_EQ(handshake(attack.resume, attack.round, attack.edit), QEB_RESULT_SENSOR_MALFUNCTION);
    EXPECT_THAT(newLog(), HasSubstr(attack.reason));
    EXPECT_EQ(device()->pSSLClntCtx, nullptr);
  }
  uint32_t replyMs = 0;
  ASSERT_OK(scsSensorSetPipeTimeouts(sensor(), 500, 3000, nullptr, &replyMs));
  EXPECT_EQ(replyMs, 3000U);
}

TEST_F(HostileSensor, LeavesTheReplyTimeOutAsItFoundIt) {
  ASSERT_OK(bringUp("frame"));
  // Typed as Edit and not left as a lambda, because the first pair in the list below sets the type
  // of both, and the second holds an Edit.
  const Edit untouched = [](sim::Bytes&) {};
  for (const uint32_t replyMs : {0U, 3000U}) {
    for (const auto& [edit, result] :
         {std::pair{untouched, QEB_RESULT_OK}, {replaceWith(kCloseNotify), QEB_RESULT_SENSOR_MALFUNCTION}}) {
      SCOPED_TRACE(testing::Message() << replyMs << " ms, handshake ending in " << result);
      ASSERT_OK(restartSensor());
      ASSERT_OK(scsTLSSessionClose(device(), 0));
      ASSERT_OK(scsSensorSetPipeTimeouts(sensor(), 500, replyMs, nullptr, nullptr));
      sim::editWireReplies([&, seen = 0](pal::Bytes, sim::Bytes& reply) mutable {
        if (++seen == 1) edit(reply);
      });
      EXPECT_EQ(scsTLSEstablishSessionEx(sensor()), result);
      sim::editWireReplies(nullptr);
      // Starts at a value that neither case expects, so that a call which writes nothing is
      // noticed.
      uint32_t found = 1;
      ASSERT_OK(scsSensorSetPipeTimeouts(sensor(), 500, 3000, nullptr, &found));
      EXPECT_EQ(found, replyMs);
    }
  }
}

TEST_F(HostileSensor, CannotSwitchTheKindOfKeyExchange) {
  // Both suites are known to the host, 003d with RSA and c005 with ECDH, but each is answered here
  // by a model whose pairing is of the other kind.
  for (const auto& [model, otherSuite] : {std::pair{"frame", "003d"}, {"tall", "c005"}}) {
    ASSERT_OK(bringUp(model));
    EXPECT_EQ(handshake(false, 1, overwrite(kSuiteAt, otherSuite)), QEB_RESULT_SENSOR_MALFUNCTION);
    // The handshake type follows 4 bytes of command and the 5-byte record header, and 1 is the
    // ClientHello. Any later message as the last command would mean that the host had gone on with
    // the wrong suite.
    EXPECT_EQ(sim::commands().back().request.at(9), 1) << "nothing but the hello may go out";
  }
}

TEST_F(HostileSensor, GetsNoSessionFromAnyCutOrFlippedReply) {
  ASSERT_OK(bringUp("strip"));
  for (const bool resume : {false, true}) {
    for (const int round : {1, 2}) {
      size_t size = 0;
      // An unharmed run comes first: it measures the reply and proves that this kind of handshake
      // succeeds when nothing is edited.
      ASSERT_OK(handshake(resume, round, [&](sim::Bytes& reply) { size = reply.size(); }));
      for (size_t at = 0; at < size; ++at) {
        SCOPED_TRACE(testing::Message() << "resume " << resume << ", round " << round << ", byte " << at);
        EXPECT_NE(handshake(resume, round, [&](sim::Bytes& reply) { reply.resize(at); }), QEB_RESULT_OK);
        EXPECT_NE(handshake(resume, round, flipFromEnd(at + 1, 0x10)), QEB_RESULT_OK);
        ASSERT_FALSE(inSession());
      }
    }
  }
}

TEST_F(HostileSensor, LosesTheSessionOverABadRecord) {
  sim::Bytes earlier;
  // In CBC mode a flipped ciphertext bit flips the same plaintext bit one block later. The 17th
  // byte from the end thus changes the very last one, the padding length, and 0x80 raises it by
  // 128, beyond what the record can hold.
  const struct {
    const char* what;
    Edit edit;
    const char* reason;
  } kAttacks[] = {
      {"flipped IV", [](sim::Bytes& reply) { reply[5] ^= 1; }, "Invalid MAC."},
      {"padding too long", flipFromEnd(17, 0x80), "Invalid padding length"},
      {"body too short", [](sim::Bytes& reply) { reply = fromHex("17 0303 0030" + std::string(96, 'f')); }, "MAC size"},
      {"body not in blocks", [](sim::Bytes& reply) { --reply[4]; }, "Invalid record length"},
      {"reply in clear", replaceWith("17 0303 0002 0000"), "MAC size"},
      {"confirmation out of the blue", replaceWith(kResumedAlert), "TLS Alert received"},
      {"replay", [&](sim::Bytes& reply) { reply = earlier; }, "Invalid MAC."},
  };
  // With the sequence number in the MAC, a record that was good once fails when it is sent again;
  // the replay case rests on that.
  ASSERT_OK(bringUp(variant("strip", [](sim::Model& model) { model.link.sequenceInMac = true; })));
  for (const auto& attack : kAttacks) {
    SCOPED_TRACE(attack.what);
    ASSERT_OK(handshake(false, 0, nullptr));
    sim::editWireReplies([&](pal::Bytes, sim::Bytes& reply) { earlier = reply; });
    ASSERT_OK(readVersion());

    sim::editWireReplies([&](pal::Bytes, sim::Bytes& reply) { attack.edit(reply); });
    EXPECT_EQ(readVersion(), QEB_RESULT_SENSOR_MALFUNCTION);
    EXPECT_THAT(newLog(), HasSubstr(attack.reason));
    EXPECT_EQ(device()->pSSLClntCtx, nullptr);
    sim::editWireReplies(nullptr);
  }
}

TEST_F(HostileSensor, CannotPassClearBytesOffAsTheReply) {
  ASSERT_OK(bringUp("strip"));
  sim::failCommand(QEBFW_CMD_GET_VERSION, 0x0401);  // a short reply leaves room in front
  // The protected reply behind the alert is left intact, so the refusal comes from its place
  // alone: within a session it has to be the first record.
  sim::editWireReplies([](pal::Bytes, sim::Bytes& reply) { prepend(kCloseNotify)(reply); });
  EXPECT_EQ(readVersion(), QEB_RESULT_SENSOR_MALFUNCTION);
  EXPECT_THAT(log(), HasSubstr("not the first record"));
  EXPECT_EQ(device()->pSSLClntCtx, nullptr);
}

TEST_F(HostileSensor, CannotLeaveASuspensionWithAFreedContext) {
  ASSERT_OK(bringUp("strip"));
  sim::editWireReplies([](pal::Bytes, sim::Bytes& reply) { reply = fromHex("15 0303 0002 02 14"); });
  // The alert is fatal, level 2, and costs the host its context in the middle of the suspension.
  // The call must then report the failure and leave a null pointer, not go on with the context it
  // held.
  EXPECT_EQ(scsTLSSuspendSession(device(), 1), QEB_RESULT_SENSOR_MALFUNCTION);
  EXPECT_EQ(device()->pSSLClntCtx, nullptr);
}

}  // namespace
}  // namespace test
