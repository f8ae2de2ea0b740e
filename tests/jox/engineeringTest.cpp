// The records are checked byte by byte, so a pass on both word sizes shows that they are the same on both.
#include <jox/joxEngineering.h>

#include "jox/joxContext.h"
#include "scs/calibration/calResults.h"
#include "scs/config/scsPrintConfig.h"
#include "tests/support/core/coreTest.h"

namespace test {
namespace {

constexpr uint8_t kGetPrint = 0x02;
constexpr uint8_t kUntouched = 0xAA;

class EngineeringTest : public CoreTest {
 protected:
  ByteVector variableItem(uint32_t type) {
    Blob blob;
    EXPECT_EQ(joxEngBlobDataGet(device_, type, &blob), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
    blob = Blob::ofSize(blob->length, kUntouched);
    EXPECT_OK(joxEngBlobDataGet(device_, type, &blob));
    return blob.bytes();
  }

  ByteVector fixedItem(uint32_t type, size_t size) {
    Blob blob = Blob::ofSize(size - 1);
    EXPECT_EQ(joxEngBlobDataGet(device_, type, &blob), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
    EXPECT_EQ(blob->length, size - 1);
    blob = Blob::ofSize(size + 1, kUntouched);
    EXPECT_OK(joxEngBlobDataGet(device_, type, &blob));
    ByteVector bytes = blob.bytes();
    EXPECT_EQ(bytes.at(size), kUntouched);
    bytes.pop_back();
    return bytes;
  }

  void captureOnce() {
    ASSERT_NO_FATAL_FAILURE(bringUp("frame"));
    sim::usePerson(sim::Finger::synthetic(7));
    sim::clearLogs();
    ASSERT_OK(capture(JOX_CAPTURE_MODE_IR_ON_SENSOR));
    for (const sim::Command& command : sim::commands()) {
      if (command.id() == kGetPrint) getPrint_ = command.request;
    }
  }

  ByteVector getPrint_;
};

TEST_F(EngineeringTest, TheItemsOfALineSensorDescribeItsLastCapture) {
  ASSERT_NO_FATAL_FAILURE(captureOnce());
  const ByteVector command = variableItem(JOX_ENG_DATA_TYPE_GET_GETPRINT_CMD_DATA);
  pal::ByteReader in{command};
  EXPECT_EQ(in.u32(), getPrint_[1] + 256U * getPrint_[2]) << "the line length";
  in.seek(20);
  EXPECT_EQ(in.u32(), 0U) << "where the 32-bit target has a pointer";
  EXPECT_EQ(in.u32(), getPrint_.size() - 1);
  EXPECT_EQ(toHex(in.rest()), toHex(pal::Bytes{getPrint_}.subspan(1)));

  const ByteVector reply = variableItem(JOX_ENG_DATA_TYPE_GET_CFG_REPLY_DATA);
  const ByteVector table = variableItem(JOX_ENG_DATA_TYPE_GET_TS_TABLE);
  EXPECT_EQ(toHex(table), toHex(pal::Bytes{reply}.subspan(8)));
  Blob roomy = Blob::ofSize(10000);
  EXPECT_OK(joxEngBlobDataGet(device_, JOX_ENG_DATA_TYPE_GET_TS_TABLE, &roomy));
  EXPECT_EQ(roomy->length, 10000U);
  EXPECT_OK(joxEngBlobDataGet(device_, JOX_ENG_DATA_TYPE_GET_CFG_REPLY_DATA, &roomy));
  EXPECT_EQ(roomy->length, reply.size());

  EXPECT_EQ(toHex(pal::Bytes{fixedItem(JOX_ENG_DATA_ID_GET_FW_VERSION, 27)}.subspan(4, 8)), "c800000006140133");
  EXPECT_EQ(toHex(fixedItem(JOX_ENG_DATA_TYPE_GET_FPDATA_ENCODER, 4)), "02089000")
      << "CDM16, 144 pixels behind the header";
  scsSensorDevice_t& record = *jox::sensorOf(jox::deviceNamed(device_))->pSensorDevice;
  record.pDefaultPrintConfig->items[SCS_PRINT_CFG_BIT_REDUCTION] = 1;
  record.pDefaultPrintConfig->items[SCS_PRINT_CFG_BIT_REDUCTION_LINE_PERIOD] = 2;
  record.baselineVariance = 0x0304;
  EXPECT_EQ(toHex(fixedItem(JOX_ENG_DATA_TYPE_GET_BIT_REDUCTION_DATA, 8)), "0100000002000000");
  EXPECT_EQ(toHex(fixedItem(JOX_ENG_DATA_TYPE_GET_BASELINE_VARIANCE, 4)), "04030000");
  EXPECT_EQ(toHex(fixedItem(JOX_ENG_DATA_TYPE_GET_CALDATA_AVAILABILITY, 4)), "abaaaaaa");
  for (const uint32_t unknown : {0, 11}) {
    EXPECT_EQ(joxEngBlobDataGet(device_, unknown, &roomy), QEB_RESULT_GEN_NOT_IMPLEMENTED);
  }
}

TEST_F(EngineeringTest, CalibrationResultsAreThereOnlyIfAToolHasSuppliedThem) {
  ASSERT_NO_FATAL_FAILURE(bringUp("frame"));
  Blob blob;
  EXPECT_EQ(joxEngBlobDataGet(device_, JOX_ENG_DATA_TYPE_GET_CALIBRATION_RESULT, &blob), QEB_RESULT_GEN_BAD_PARAM);

  const calResultsConfig_t config{.flexId = sim::model("frame").flexId};
  calResults_t* results = nullptr;
  ASSERT_OK(calResultsContainerInit(SCS_PRODUCT_FAMILY_PELLORY, &config, nullptr, &results));
  ASSERT_OK(scsSensorSetCalibrationResults(jox::sensorOf(jox::deviceNamed(device_)), results));
  ASSERT_OK(calResultsSetWord(results, CAL_BLOCK_COMMDET, CAL_WORD_ATTEMPTS, 3));
  uint32_t size = 0;
  ASSERT_OK(calResultsGetAsBlob(results, &size, nullptr));
  ByteVector expected(24 + size, kUntouched);
  pal::ByteWriter{std::span{expected}.subspan(20)}.u32(size);
  ASSERT_OK(calResultsGetAsBlob(results, &size, &expected[24]));
  EXPECT_EQ(variableItem(JOX_ENG_DATA_TYPE_GET_CALIBRATION_RESULT), expected);
}

TEST_F(EngineeringTest, AnAreaSensorHasDimensionsButNoCommandOrBaseline) {
  ASSERT_NO_FATAL_FAILURE(bringUp("area"));
  // 16 bits; a header of 8 and 146 lines with 144 from line 1; a header of 4 and 60 pixels with 56 from pixel 2.
  EXPECT_EQ(fixedItem(JOX_ENG_DATA_ID_GET_FRAME_DIMENSION, 18),
            fromHex("1000 0800 9200 0100 9000 0400 3c00 0200 3800"));
  Blob blob = Blob::ofSize(100);
  EXPECT_OK(joxEngBlobDataGet(device_, JOX_ENG_DATA_TYPE_GET_GETPRINT_CMD_DATA, &blob));
  EXPECT_EQ(blob->length, 0U);
  blob = Blob::ofSize(100);
  EXPECT_OK(joxEngBaselineDataGet(device_, JOX_ENG_BASELINE_PROCESSED, &blob));
  EXPECT_EQ(blob->length, 0U);

  const Blob query = Blob::ofSize(sizeof(joxPrintConfigQuery_t));
  blob = Blob::ofSize(100);
  EXPECT_EQ(joxVendorDefinedOperation(device_, JOX_VENDOR_OP_MODE_GET_PRINT_CONFIG, &query, &blob), 118U);
}

TEST_F(EngineeringTest, BaselinesAndPrintConfigurationsComeWithFixedHeads) {
  ASSERT_NO_FATAL_FAILURE(captureOnce());
  const ByteVector baseline = readWhole([&](qebBlobData_s* out) {
                                return joxEngBaselineDataGet(device_, JOX_ENG_BASELINE_PROCESSED, out);
                              }).bytes();
  EXPECT_EQ(toHex(pal::Bytes{baseline}.first(20)), toHex(fromHex("01000000 98000000 38000000 00000000 00000000")));
  EXPECT_EQ(baseline.size(), 20U + 152 * 56);
  Blob out = Blob::ofSize(60);
  EXPECT_EQ(joxEngBaselineDataGet(device_, 3, &out), QEB_RESULT_GEN_BAD_PARAM);

  const ByteVector command = variableItem(JOX_ENG_DATA_TYPE_GET_GETPRINT_CMD_DATA);
  joxEngGetPrintCmd_t last{};
  std::memcpy(&last, command.data(), sizeof last);
  Blob query = Blob::ofSize(sizeof(joxPrintConfigQuery_t));
  pal::ByteWriter{pal::bytesOf(*query)}.u32(sim::model("frame").flexId).u32(last.soClock).u32(last.swipeSpeed);
  const auto lookUp = [&] {
    return joxVendorDefinedOperation(device_, JOX_VENDOR_OP_MODE_GET_PRINT_CONFIG, &query, &out);
  };
  ASSERT_EQ(lookUp(), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  out.grow();
  ASSERT_OK(lookUp());
  pal::ByteReader in{pal::bytesOf(*out)};
  in.seek(16);
  EXPECT_EQ(in.u32(), sim::model("frame").flexId);
  in.seek(52);
  const uint32_t paramLength = in.u32();
  EXPECT_EQ(paramLength, in.remaining());
  query->length = 16;
  EXPECT_EQ(lookUp(), QEB_RESULT_GEN_BAD_PARAM);
}

}  // namespace
}  // namespace test
