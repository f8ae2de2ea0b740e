// The firmware-extension image, line by line and whole, and what the sensor says about the installed one.
#include "fuzz/support/edits.h"
#include "pal/crypto/primitives.h"
#include "port/host/hostPort.h"
#include "scs/protocol/qebFwCommand.h"
#include "sim/core/bytes.h"
#include "tests/support/session/sessionTest.h"

namespace fuzz {
namespace {

constexpr std::array kHeaderLines{
    "FirmwareVersion = 6.20\n", "Buildnum = 200\n",          "Encryption = 3\n",   "Target = 1\n",
    "Product = 33\n",           "StartAddress = 51002000\n", "FwextType = F000\n", "FwextBuildtime = 5\n"};
constexpr uint32_t kExtensionSize = 5000;  // a whole block and a short one
constexpr uint32_t kSignatureSize = 256;

ByteVector imageOf(Edits& edits) {
  sim::Writer image;
  for (const char* text : kHeaderLines) {
    ByteVector line = sim::copyOf(pal::bytesOf(text));
    edits.apply(line);
    image.bytes(line);
  }
  ByteVector extension = sim::Writer{}.bytes(pal::bytesOf("QEXT")).u32(kExtensionSize).u16(1).u16(5).u32(5).take();
  extension.resize(kExtensionSize);
  edits.apply(extension);
  pal::Sha256Digest digest{};
  EXPECT_OK(pal::sha256(extension, digest));

  ByteVector whole = image.u8(0x00).u8(0x1A).bytes(extension).bytes(digest).fill(kSignatureSize - digest.size()).take();
  edits.apply(whole);
  return whole;
}

struct Extension : Outside<test::SessionTest> {
  static uint32_t scenarios() { return 1; }

  // The second offer meets whatever the first has left in the flash.
  bool play(uint32_t, Edits& edits) {
    host::setClockSpeed(1000);
    open("frame");
    const ByteVector image = imageOf(edits);
    uint32_t updated = 0;
    const bool installed = joxExSecurityFwExtUpdate(session, In{image}, 0, &updated) == QEB_RESULT_OK && updated == 1;

    sim::editReplies([&edits](pal::Bytes request, ByteVector& reply) {
      if (request.front() == QEBFW_CMD_STORAGE_FWPART_INFO_GET) edits.apply(reply);
    });
    joxExSecurityFwExtUpdate(session, In{image}, JOXEX_FWEXT_ALLOW_OLDER, &updated);
    sim::editReplies(nullptr);
    return installed;
  }
};

}  // namespace

void run(pal::Bytes input) { playEdited<Extension>(input); }

}  // namespace fuzz
