/*
 * Sends requests byte by byte and checks the status codes, the status word and what outlasts a
 * restart of the simulated sensor. Mounting a model again within a test stands for a power cut, so
 * what is checked afterwards must have come from stored state. The last test needs no device: it
 * checks the key derivation and the record protection against fixed bytes.
 */
#include <numeric>

#include "bareHost.h"
#include "sim/core/crypto.h"
#include "sim/firmware/records.h"

namespace sim {
namespace {

using Firmware = BareHost;

TEST_F(Firmware, RefusesWhatIsMalformedOrOutOfPlace) {
  mount(model("square"));
  // The cases share one mount and run in this order, since some depend on those before: 4F gives
  // 0x0401 while no patch is loaded, and 0x0404 once the second 06 request has loaded one.
  const struct {
    const char* request;
    uint16_t status;
  } cases[] = {
      {"01", 0},
      {"01 00", 0x0404},                                              // too long
      {"EE", 0x0401},                                                 // unknown
      {"81", 0x0401},                                                 // another generation's
      {"17", 0},                                                      // the finger status, not a record
      {"17 0303 0001 00", 0x0401},                                    // a record without a session
      {"1A", 0x0401},                                                 // no patch to unload
      {"4F 00000000", 0x0401},                                        // no security patch
      {"06 51504154 0B030100 04000000", 0x044F},                      // a patch for other firmware
      {"06 51504154 07030100 04000000", 0},                           //
      {"4F 00000000", 0x0404},                                        // no key to certify
      {"02 6000 0100 2F00 0400 54", 0x0404},                          // a record cut short
      {"02 5000 0100", 0x0404},                                       // lines too short for the pixels
      {"02 6000 0100 3000 0C00 01000000 FF000000 01000003", 0x0404},  // a group without its data
  };
  for (const auto& [request, status] : cases) EXPECT_EQ(send(request), status) << request;
}

TEST_F(Firmware, ReportsAResetOnceAndChecksTheCrc) {
  mount(model("area"));
  reset();
  EXPECT_TRUE(waitForDataReady());
  // Reading the status word clears the reset flag, so no other status read may come between the
  // reset and this line.
  EXPECT_EQ(statusWord(), 0x08000000 | kWasReset);
  EXPECT_EQ(statusWord(), 0x08000000U);

  Model strict = model("area");
  strict.link.integrity = true;
  mount(strict);
  EXPECT_NE(statusWord() & 1U << 31, 0U);
  // The frame is the ASCII digits 1 to 9 and their CRC. With the right CRC it gets as far as the
  // command check, which answers 0x0401 for an unknown command; with one bit of the CRC changed it
  // is stopped earlier, with 0x0402.
  write(0xA2, test::fromHex("313233343536373839 FC891918"));
  EXPECT_EQ(Reader{read(0x23, 6)}.u16(), 0x0401);
  write(0xA2, test::fromHex("313233343536373839 FC891919"));
  EXPECT_EQ(Reader{read(0x23, 6)}.u16(), 0x0402);
}

TEST_F(Firmware, KeepsTheOldFirmwareUntilAnUpdateIsWhole) {
  constexpr std::string_view kFirst = "7D 514D4657 00020000 4C000000";
  constexpr std::string_view kSecond = "7D 514D4657 01020000 4C000000";
  mount(model("area-old"));
  EXPECT_EQ(send(kFirst), 0x0401);
  write(0x06, test::fromHex("00000000000001"));
  write(0xF0, {});
  EXPECT_EQ(send(kFirst), 0);

  // The power goes after the first of two parts. The sensor must come back in its boot loader,
  // still report build 75, and refuse the second part until the first has been sent again.
  mount(model("area-old"));
  EXPECT_TRUE(status().inBootLoader);
  EXPECT_EQ(send(kSecond), 0x044F);
  EXPECT_EQ(status().firmwareBuild, 75U);
  EXPECT_EQ(send(kFirst), 0);
  EXPECT_EQ(send(kSecond), 0);
  write(0x06, Bytes(7));

  mount(model("area-old"));
  ASSERT_EQ(send("01"), 0);
  EXPECT_EQ(payload[4], 76);
  EXPECT_EQ(payload[11], '5');
}

TEST_F(Firmware, KeepsFlashOverAPowerCutAndVerifiesAnExtension) {
  const Bytes extension = Writer{}.text("QEXT").u32(20).u16(2).u16(3).u32(77).padTo(20).take();
  // The header takes 1 + 2 + 2 = 5 bytes, and the 32-byte digest is padded to the 256 announced,
  // which makes 261.
  const auto validation = [](View digest) { return Writer{}.u8(0x42).u16(2).u16(256).bytes(digest).padTo(261).take(); };
  mount(model("strip"));
  EXPECT_EQ(send("43 02"), 0x04B0);
  EXPECT_EQ(send(joined({test::fromHex("41 02 010000 00000000 14000000"), extension})), 0);
  EXPECT_EQ(send(validation(Bytes(32))), 0x044F);
  // A wrong digest must leave the extension unusable, though its bytes are already written.
  EXPECT_EQ(send("43 02"), 0x044F);
  EXPECT_EQ(send(validation(crypto::sha256(extension))), 0);
  EXPECT_EQ(send("41 01 010000 FF0F0000 02000000 0000"), 0x0404);
  const Bytes hostPartition = partition(1);

  mount(model("strip"));
  EXPECT_EQ(partition(1), hostPartition);
  ASSERT_EQ(send("43 02"), 0);
  // The little-endian words 2 and 3 and the 0x4D, which is 77, are the values put into the
  // extension above.
  EXPECT_THAT(test::toHex(payload), testing::StartsWith("0200030001004d000000"));
}

// The expected bytes were computed with neither the simulator nor the library.
TEST(Records, AgreeWithKnownAnswersAndRefuseAReplay) {
  Bytes psk(64);
  std::iota(psk.begin(), psk.end(), 0);
  const Bytes randoms = joined({Bytes(32, 0x11), Bytes(32, 0x22)});
  // This is the plain PSK layout of TLS: a length, that many zeros, the length again and the key,
  // 2 + 64 + 2 + 64 = 132 bytes.
  const Bytes preMaster = Writer{}.bigEndian(64, 2).fill(64).bigEndian(64, 2).bytes(psk).take();
  const Bytes master = crypto::prf(preMaster, "master secret", randoms, 48);
  // The key block starts with two MAC keys of 32 bytes, so the host's cipher key begins at byte
  // 64.
  const Bytes hostCipherKey = copyOf(View{crypto::prf(master, "key expansion", randoms, 128)}.subspan(64, 32));
  EXPECT_THAT(test::toHex(hostCipherKey), testing::StartsWith("6fabf10ed946a85e"));

  tls::Direction host = tls::Channel::derive(master, randoms, true).fromHost;
  // Copied before the first record is protected, so that both sides start from the same sequence
  // number.
  tls::Direction sensor = host;
  const Bytes first = host.protect(tls::kApplicationData, Bytes{1});
  const Bytes second = host.protect(tls::kApplicationData, Bytes{1});
  const Bytes content = crypto::decrypt(hostCipherKey, View{second}.subspan(5, 16), View{second}.subspan(21));
  // After the one content byte comes the MAC. It covers the sequence number, so these bytes also
  // show that the second record was counted as such.
  EXPECT_THAT(test::toHex(content), testing::StartsWith("0152481b7ab44c7989"));

  Reader once{first};
  Reader again{first};
  EXPECT_EQ(sensor.unprotect(once, tls::kApplicationData), Bytes{1});
  // The bytes are unchanged, but the sensor now expects the next sequence number, so the MAC no
  // longer fits.
  EXPECT_EQ(sensor.unprotect(again, tls::kApplicationData), std::nullopt);
}

}  // namespace
}  // namespace sim
