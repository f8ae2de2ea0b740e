// The decoders of the factory's datalog. The first byte picks one.
#include "fuzz/support/target.h"
#include "joxSensorTest/common/getPrintLayout.h"
#include "joxSensorTest/common/qebSnsrTestProtocol.h"
#include "joxSensorTest/scriptEngine/joxSnsrTestScriptEngine.h"
#include "joxSensorTest/scriptEngine/otpDoc.h"
#include "joxSensorTest/scriptEngine/patchDebug.h"
#include "sim/core/bytes.h"

namespace fuzz {
namespace {

constexpr uint32_t kOneStepScript = 5605;
constexpr uint32_t kAllDatalogOptions = 0x7FFF;

// Runs a script whose step is answered with these records.
void decodeRecords(pal::Bytes records) {
  // Captures nothing, because the engine takes a plain function and a context. The records travel
  // through the context, which points to the parameter of decodeRecords and so stays valid for the
  // whole run of the script.
  const auto answer = [](void* context, qebBlobData_s*, qebBlobData_s* out) {
    const pal::Bytes stream = *static_cast<pal::Bytes*>(context);
    pal::ByteWriter reply{pal::bytesOf(*out)};
    // The position after the last write becomes the length of the reply: two words and ten bytes
    // of records make 4 + 4 + 10 = 18.
    out->length = reply.u32(stream.size() + 1).u32(QEB_SNSR_TEST_BIN_PASS).bytes(stream).position();
    return QEB_RESULT_OK;
  };
  uint8_t bin = 0;
  // Neither the result nor the bin is checked. Refusing a malformed record is a fair answer; what
  // matters is that the decoder gets through it.
  joxSnsrTestRunScriptEngine(kOneStepScript, 0, kAllDatalogOptions, 1, &bin, answer, &records);
}

// Puts a type and a length before the payload. The length covers this header as well, hence the
// added sizeof. The view points into a temporary writer, which lives until decodeRecords has
// returned.
void decodeRecord(qebSnsrTestDatalogType_t type, pal::Bytes payload) {
  decodeRecords(sim::Writer{}.u32(type).u32(payload.size() + sizeof(qebSnsrTestBinDataLog_t)).bytes(payload).view());
}

void decodeGetPrint(pal::Bytes command) {
  decodeRecord(QEB_SNSR_TEST_RECORD_GP_CMD,
               sim::Writer{}.u16(snsrTest::kHeaderWithId).u16(command.size()).bytes(command).view());
}

// The last byte fills the rest.
ByteVector extended(pal::Bytes start, size_t size) {
  // Lets a short input fill a large record: {1, 2} extended to four bytes is 1, 2, 2, 2. An empty
  // start gives zeros.
  ByteVector bytes(size, start.empty() ? 0 : start.back());
  pal::copyBytes(bytes, start);
  return bytes;
}

void decodeOtp(pal::Bytes start) {
  // The size written before the data is the true one, so inputs vary the contents and not the
  // length.
  constexpr uint32_t kSize = 2 * scriptEngine::kOtpBootBytes + scriptEngine::kOtpSectorBytes;
  decodeRecord(QEB_SNSR_TEST_RECORD_OTP, sim::Writer{}.u32(kSize).bytes(extended(start, kSize)).view());
}

void decodeFrame(pal::Bytes input) {
  pal::ByteReader in{input};
  const uint8_t rows = in.u8();
  const uint8_t columns = in.u8();
  // Two rows of three columns need 2 * 3 * 2 = 12 bytes. As both counts are single bytes, a frame
  // takes at most 255 * 255 * 2 = 130050.
  const ByteVector values = extended(in.rest(), size_t{rows} * columns * sizeof(int16_t));
  decodeRecord(QEB_SNSR_TEST_RECORD_2D_INT16, sim::Writer{}.u16(rows).u16(columns).bytes(values).view());
}

// The sizes of the text and the data, the counted start of the data, and the table.
template <bool TestInfo>
void decodePatchData(pal::Bytes input) {
  pal::ByteReader in{input};
  // Not const, because it goes to the parser as the room for text and comes back as the length
  // used.
  uint32_t size = in.u16();
  const uint32_t dataSize = in.u16();
  const ByteVector data = extended(in.bytes(in.u8()), dataSize);
  const uint8_t selection = in.u8();
  const pal::Bytes table = in.rest();

  // Exactly as large as the parser is told, so there is no slack to hide a write past the end.
  std::vector<char> text(size);
  if constexpr (TestInfo) {
    std::vector<parsePatchResultRow_t> rows(3);
    // Works like size: the room for rows on the way in, the number of rows on the way out. The
    // check after the call holds the parser to the three that exist.
    uint32_t rowCount = rows.size();
    parsePatchDebugTestInfoToBuffer(data.data(), dataSize, table.data(), table.size(), selection, 0, text.data(), &size,
                                    rows.data(), &rowCount);
    EXPECT_LE(rowCount, rows.size());
  } else {
    ByteVector map(1000);
    parsePatchDebugToBuffer(data.data(), dataSize, table.data(), table.size(), selection, text.data(), &size,
                            map.data(), map.size());
  }
  EXPECT_LE(size, text.size());
}

// The order is part of the input format, as the first byte modulo six picks the entry: 8 picks
// decodeOtp. Inserting or moving an entry gives stored inputs another meaning.
constexpr std::array kDecoders{decodeRecords,          decodeGetPrint,        decodeOtp,
                               decodePatchData<false>, decodePatchData<true>, decodeFrame};

}  // namespace

void run(pal::Bytes input) {
  const Outside<test::HostTest> phone;
  // An empty input has no first byte to pick with, so it is left out.
  if (!input.empty()) kDecoders[input.front() % kDecoders.size()](input.subspan(1));
}

}  // namespace fuzz
