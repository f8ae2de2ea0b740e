// The engine itself: requests, dispatch, the record stream and its room, and the housekeeping commands.
#include "engineTest.h"
#include "joxSensorTest/common/setups/chipSetups.h"
#include "joxSensorTest/executionEngine/qebSnsrTestPatches.h"
#include "joxSensorTest/executionEngine/qebSnsrTestSetupInfo.h"

namespace test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr uint32_t kLayerIds = 0x100003;
constexpr uint32_t kCustomerId = 0x22000D;
constexpr uint32_t kOtp = 0x220004;

// Needs no sensor: the writers get a zeroed context and a bare area, and the tests look at the
// bytes that result.
struct DatalogTest : HostTest {
  // The fill of 0xEE makes bytes that a writer skipped, such as padding, differ from the zeros
  // that the tests expect.
  void open(uint32_t capacity) {
    area.assign(capacity, 0xEE);
    snsrTest::openDatalog(ctx, area.data(), capacity);
  }
  // The last text record has to be closed before its bytes are read. The result is a view into
  // `area`, good only until the next `open`.
  pal::Bytes stream() {
    qebSnsrTestCloseLastStrInDatalog(&ctx);
    return {area.data(), ctx.datalogUsed};
  }

  ByteVector area;
  qebSnsrTestCtx_t ctx{};
};

TEST_F(DatalogTest, TextsShareARecordUntilAnotherRecordComes) {
  open(4096);
  ctx.curSetupId = 0x220001;
  const int32_t values[] = {7, -1};
  // The 9 bytes passed on cover the head of 8 and 0xAB. The 0xFF bytes behind them must not reach
  // the stream, which pads with zeros to 12.
  struct {
    qebSnsrTestBinDataLog_t head;
    uint8_t data[4];
  } odd{{QEB_SNSR_TEST_RECORD_1D_BYTES, 9}, {0xAB, 0xFF, 0xFF, 0xFF}};

  qebSnsrTestWriteDatalog("ab", &ctx);
  qebSnsrTestWriteDatalog("cd", &ctx);
  // A null array adds nothing, whatever its count: here 1 + 1 values are written and the 5 are
  // ignored. The next call has no values at all and leaves no record.
  EXPECT_OK(qebSnsrTestWriteTestResultToBinary(1, values, 5, nullptr, 1, values + 1, &ctx));
  EXPECT_OK(qebSnsrTestWriteTestResultToBinary(1, nullptr, 1, nullptr, 1, nullptr, &ctx));
  qebSnsrTestWriteDatalog("xyz", &ctx);
  qebSnsrTestWriteDataLogBinary(&odd.head, 9, 0, &ctx);

  // Each record starts with its type and its length, head included. "abcd" takes 8 + 4 and four
  // zeros, which is 0x10; the results take 8 + 4 for the setup id + 4 for the count + 8 for two
  // values, which is 0x18. "xyz" needs only one zero to fill its 0x0c.
  EXPECT_EQ(toHex(stream()), toHex(fromHex("01000000 10000000 61626364 00000000"
                                           "08000000 18000000 01002200 02000000 07000000 ffffffff"
                                           "01000000 0c000000 78797a00"
                                           "02000000 0c000000 ab000000")));
}

// A record of 100 values takes 16 + 400 = 416 bytes, so six of them, 2496 in all, exceed even the
// largest area and some results must be lost. From 1539 bytes on three fit, and text gets only
// what lies beyond 1549: one character at 1550, 498 at 2047.
TEST_F(DatalogTest, ResultsStillFitWhenTextsNoLongerDoAndNothingOverruns) {
  const int32_t values[100] = {};
  for (const uint32_t capacity : {0, 3, 100, 1539, 1540, 1549, 1550, 1551, 2047}) {
    SCOPED_TRACE(capacity);
    open(capacity);
    for (int round = 0; round < 6; ++round) {
      for (int i = 0; i < 600; ++i) qebSnsrTestWriteDatalog("x", &ctx);
      EXPECT_OK(qebSnsrTestWriteTestResultToBinary(100, values, 0, nullptr, 0, nullptr, &ctx));
    }
    const StepReply reply{QEB_SNSR_TEST_BIN_PASS, stream()};
    EXPECT_EQ(reply.results.size(), capacity >= 1539 ? 3 : 0);
    EXPECT_EQ(reply.text.size(), capacity > 1549 ? capacity - 1549 : 0);
    EXPECT_TRUE(ctx.resultsLost);
  }
}

// The command is the customary check input of CRC algorithms, for which CRC-16 with polynomial
// 0x1021 and start value 0xFFFF gives 0x29b1. Patch 0x99 is not in the table and still gets its
// line, while 0x42 lists both of its images.
TEST_F(DatalogTest, DocumentsPatchesAndCommands) {
  open(4096);
  const uint8_t command[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const qebSnsrTestCollGpDesc_t descriptor{56, 300, 8, sizeof command, command};
  qebSnsrTestDocPatchInfo(0x99, &ctx);
  qebSnsrTestDocGpInfo(&descriptor, &ctx);
  qebSnsrTestDocPatchInfo(0x42, &ctx);

  const std::string text = StepReply{QEB_SNSR_TEST_BIN_PASS, stream()}.text;
  EXPECT_THAT(text, testing::StartsWith("    PatchId =, 153\n      Patch Id Not Found in DB\n"
                                        "  Get Print Parameters\n    Lines =, 56\n    Width =, 300\n"
                                        "    Header Bytes =, 8\n    Command Length =, 9\n"
                                        "    Get Print CRC =, 0x29b1\n"));
  EXPECT_THAT(text, testing::ContainsRegex("0 \\(xe\\).*Length =, 10052.*1 \\(xp\\).*Length =, 10260"));
}

struct ExecutionEngineTest : EngineTest {
  void SetUp() override { start(sim::model("factory-square")); }
};

// The one result comes from the setup before the unknown id; the layer ids after it are not run.
TEST_F(ExecutionEngineTest, AnUnknownSetupEndsTheStep) {
  const StepReply reply = run({QEB_SNSR_TEST_SETUP_CTX_VALUE, 0x123, kLayerIds});
  EXPECT_EQ(reply.bin, QEB_SNSR_TEST_BIN_NO_SETUP);
  EXPECT_EQ(reply.results.size(), 1);
  EXPECT_EQ(reply.text,
            "**FAIL** SetupId 291 (0x00000123) Not Found\n**FAIL** Executing Script Error=110 (0x0000006e)\n");
}

// A known type with a version that has no function is told apart from a type that does not exist
// at all.
TEST_F(ExecutionEngineTest, SectionsWithoutAFunctionHaveTheirOwnBins) {
  EXPECT_EQ(runSection({QEB_SNSR_TEST_OTP_TYPE, 1, "old"}).bin, QEB_SNSR_TEST_BIN_WRONG_VERSION);
  EXPECT_EQ(runSection({200, 1, "unknown"}).bin, QEB_SNSR_TEST_BIN_INTERNAL);
}

// The layer ids come first and their record does not fit, while the shorter one of the context
// value does. The second request shows this: when it stops at the first failure, no record is
// left.
TEST_F(ExecutionEngineTest, AResultThatDoesNotFitFailsTheStep) {
  constexpr uint32_t kRoomForOneShortRecord = 40;
  const StepReply reply = run({kLayerIds, QEB_SNSR_TEST_SETUP_CTX_VALUE}, 0, kRoomForOneShortRecord);
  EXPECT_EQ(reply.bin, QEB_SNSR_TEST_BIN_INTERNAL);
  EXPECT_EQ(reply.results.size(), 1) << "the step goes on";

  // Laid out as `EngineTest::run` does it: options, datalog options, then a count of 3 that
  // includes the closing 0.
  uint32_t request[] = {QEB_SNSR_TEST_STOP_ON_FAIL, 0, 3, kLayerIds, QEB_SNSR_TEST_SETUP_CTX_VALUE, 0};
  // The first word is the room for records on the way in and the length used on the way out. Two
  // words of head and ten of records make up the buffer.
  uint32_t buffer[2 + kRoomForOneShortRecord / 4] = {kRoomForOneShortRecord};
  auto* in = reinterpret_cast<qebSnsrTestInParam_t*>(request);
  auto* out = reinterpret_cast<qebSnsrTestOutParam_t*>(buffer);
  EXPECT_OK(qebSnsrTestRunExecuteEngine(openDevice(), in, out));
  EXPECT_EQ(out->datalogLen, 0) << "unless it is to stop";

  // Even without a device the reply gets its bin, so a caller that reads only the reply still sees
  // the failure.
  EXPECT_EQ(qebSnsrTestRunExecuteEngine(nullptr, in, out), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(out->bin, QEB_SNSR_TEST_BIN_NO_SENSOR);
}

TEST_F(ExecutionEngineTest, TheContextLastsUntilItIsClearedOrReleased) {
  run({kOtp});
  qebSnsrTestSetCtxTestVal(&context(), 5);
  // A value that is already set stays: the run below reports 5, not 6.
  qebSnsrTestSetCtxTestVal(&context(), 6);
  EXPECT_THAT(run({QEB_SNSR_TEST_SETUP_CTX_VALUE}).outcome(), ElementsAre(0, 5, 0));
  EXPECT_THAT(run({QEB_SNSR_TEST_SETUP_RESET_CTX_VALUE, QEB_SNSR_TEST_SETUP_CTX_VALUE}).outcome(),
              ElementsAre(0, 0, 0));
  // Resetting the value leaves the rest of the context alone, such as what the OTP setup found.
  // Only clearing the context drops that too.
  EXPECT_TRUE(context().lnaOffsetTag);

  run({QEB_SNSR_TEST_SETUP_CLEAR_CTX});
  EXPECT_FALSE(context().lnaOffsetTag);

  // The first round releases a live context, the second finds none. Both pass, and the OTP setup
  // after the release leaves no record.
  for (int time = 0; time < 2; ++time) {
    const StepReply reply = run({QEB_SNSR_TEST_SETUP_RELEASE, kOtp});
    EXPECT_EQ(reply.bin, QEB_SNSR_TEST_BIN_PASS);
    EXPECT_THAT(reply.records, IsEmpty());
    EXPECT_EQ(g_pSnsrTestCtx, nullptr);
  }
}

TEST_F(ExecutionEngineTest, ReportsTheSensorAndItsBaseline) {
  StepReply reply = run({QEB_SNSR_TEST_SETUP_SENSOR_INFO});
  ASSERT_THAT(reply.types(), ElementsAre(QEB_SNSR_TEST_RECORD_SENSOR_INFO, QEB_SNSR_TEST_RECORD_RESULTS));
  EXPECT_EQ(reply.records[0].payload, fromHex("ff000000 b5000000 00000000 00000000 06000000 07000000"
                                              "00000000 00000000 00000000 02000000 00000000 01004a00"));

  EXPECT_THAT(run({QEB_SNSR_TEST_SETUP_SW_BASELINE}).outcome(), ElementsAre(0, 0, 0));
  // The context is released before the model changes, so that the next run makes a new one for the
  // new sensor.
  release();
  bringUp("tall");
  EXPECT_THAT(run({QEB_SNSR_TEST_SETUP_SW_BASELINE}).outcome(), ElementsAre(0, 1, 1));
}

TEST_F(ExecutionEngineTest, AddsSetupsAndTimesOnRequest) {
  const StepReply reply =
      run({QEB_SNSR_TEST_SETUP_CTX_VALUE, kCustomerId}, QEB_SNSR_TEST_LOG_SETUPS | QEB_SNSR_TEST_LOG_TIME);
  // Type 8 holds results and type 1 text. No two texts are neighbours, because a text record stays
  // open until a record of another type comes.
  EXPECT_THAT(reply.types(), ElementsAre(8, 1, 9, 1, 8, 1));
  EXPECT_THAT(reply.text, testing::ContainsRegex("^ctxTestValue Test Time, 0\\.[0-9]{3}, seconds\n\nStart of valCust"));
  EXPECT_THAT(reply.text, HasSubstr("\t\t0x00000000,\t0x004a000a\t(00000000,\t04849674)\nEnd of "));
}

TEST_F(ExecutionEngineTest, ChoosesThePatchImageForTheSensor) {
  // Gives the size on success and the result code otherwise, so one comparison covers both. The
  // device is fetched on each call, which lets the lambda follow the change of model below.
  const auto sizeOf = [&](uint32_t patchId, uint32_t kind) -> uint32_t {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const qebResult_t result = qebSnsrTestGetPatchData(patchId, kind, &data, &size, openDevice());
    return result == QEB_RESULT_OK ? size : uint32_t{result};
  };
  EXPECT_EQ(sizeOf(0x42, QEB_SNSR_TEST_PATCH_AUTO), 10052);
  // Patch 0x99 does not exist either, so this also shows that the kind is checked before the patch
  // is looked up.
  EXPECT_EQ(sizeOf(0x99, 3), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(sizeOf(0x99, QEB_SNSR_TEST_PATCH_XE), QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);

  sim::Model production = sim::model("factory-square");
  production.production = true;
  open(production);
  ASSERT_OK(initialize());
  EXPECT_EQ(sizeOf(0x42, QEB_SNSR_TEST_PATCH_AUTO), 10260);
  EXPECT_EQ(sizeOf(0x06, QEB_SNSR_TEST_PATCH_AUTO), QEB_RESULT_GEN_NOT_IMPLEMENTED);
}

// Whichever allocation fails, a result says so, or nothing is missing.
TEST_F(ExecutionEngineTest, LackOfMemoryIsNeverHidden) {
  sim::Model unpaired = sim::model("factory-square");  // no secure session that a failure could leave out of step
  unpaired.name = "unpaired";
  open(unpaired);
  ASSERT_OK(initialize());

  const std::vector<uint32_t> step{kOtp, 0x130001, 0x130006, 0x220001};
  const auto failed = [](const Values& values) { return values[snsrTest::kValueFailId] != 0; };
  const std::vector<Values> healthy = run(step).results;
  ASSERT_TRUE(std::ranges::none_of(healthy, failed));
  // Each round fails a later allocation, until the run ends without reaching number `n`. If a step
  // makes 12 allocations, round 13 strikes none and ends the loop. `failing` is declared before
  // the run and goes at the end of its round.
  for (uint32_t n = 1;; ++n) {
    const FailingAllocation failing{n};
    const StepReply reply = run(step);
    if (!failing.struck()) break;
    EXPECT_TRUE(std::ranges::any_of(reply.results, failed) || reply.results == healthy) << "allocation " << n;
  }
}

}  // namespace
}  // namespace test
