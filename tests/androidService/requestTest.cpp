/*
 * Drives the service's Request and Notify calls with good and malformed arguments, and judges them
 * by result code, reply bytes, listener events and files left under the test root. Each test
 * begins with a started service, an emptied listener and synthetic finger 1 at the sensor.
 */
#include <filesystem>
#include <set>

#include "pal/debug/palDebug.h"
#include "pal/os/palSettings.h"
#include "tests/support/service/serviceTest.h"

using namespace qeb;
using testing::ElementsAre;

namespace {

class Requests : public test::ServiceTest {
 protected:
  Requests() {
    start();
    // Drops the events of the start, so that a later sequence holds just what the test itself
    // caused.
    listener.take();
    sim::usePerson(sim::Finger::synthetic(1));
  }

  qebResult_t requestWithText(uint32_t cmd, const std::string& text) {
    // The length counts the terminating zero, so "a" goes out as two bytes; a text sent without it
    // is refused.
    return request(cmd, 0, {reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1});
  }

  std::set<std::string> collectedFiles() const {
    // The set sorts the names, so the order in which the directory yields them does not matter to
    // the comparison.
    std::set<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator{root() + "/data/quillmar/FPCollection"}) {
      names.insert(file.path().filename());
    }
    return names;
  }
};

TEST_F(Requests, SensorInformationComesAsAReplyOrAnEvent) {
  ASSERT_OK(request(QRC_SENSOR_INFO));
  ASSERT_EQ(reply.size(), 284U);
  pal::ByteReader info{reply};
  info.seek(4);
  EXPECT_EQ(info.u32(), 1U) << "the flex id";
  EXPECT_STREQ(reinterpret_cast<char*>(&reply[22]), "08.00.76");
  EXPECT_STREQ(reinterpret_cast<char*>(&reply[150]), "65535.65535");

  qebUtilityInArgs_t arguments{.cmd = QRC_SENSOR_INFO, .async = 1};
  qebUtility_t asynchronous{&arguments};
  ASSERT_OK(service->Request(&asynchronous, nullptr));
  // The event must carry the same 284 bytes as the synchronous reply, so no other request may
  // overwrite reply before this check.
  EXPECT_THAT(listener.take(), ElementsAre(testing::FieldsAre(JOXEX_EVENT_SENSOR_INFO, 0, reply, "")));
}

TEST_F(Requests, ThatMakeNoSenseDoNothing) {
  const uint8_t tooShort[15] = {};
  for (const uint32_t cmd : {QNC_POWER_STATE, QRC_ENABLE_SENSOR, QRC_SENSOR_TEST, QRC_METRICS}) {
    EXPECT_EQ(request(cmd, 2, tooShort), QEB_RESULT_GEN_NULL_POINTER) << cmd;
  }
  EXPECT_EQ(request(QRC_SET_FILENAME, 0, pal::bytesOf("unterminated;name")), QEB_RESULT_GEN_BAD_PARAM);
  // These texts are terminated, so it is the names that are refused: no separator, nothing but
  // separators, and a second name of 254 characters.
  for (const std::string& names : {std::string{"a"}, std::string{";;"}, "a;" + std::string(254, 'b')}) {
    EXPECT_EQ(requestWithText(QRC_SET_FILENAME, names), QEB_RESULT_GEN_BAD_PARAM) << names;
  }
  EXPECT_EQ(listener.takeSequence(), "");
}

TEST_F(Requests, TheDebugLevelOutlivesARestart) {
  EXPECT_EQ(request(QRC_GET_DEBUG_LEVEL), QEB_RESULT_GEN_ERROR);
  ASSERT_OK(request(QRC_SET_DEBUG_LEVEL, 2));
  // 300 is answered with OK but not kept: after the restart the level still reads 2.
  ASSERT_OK(request(QRC_SET_DEBUG_LEVEL, 300));
  start();
  EXPECT_EQ(DbgGetLogLevel(), DBG_CLASS_FATAL | DBG_CLASS_ERROR);
  ASSERT_OK(request(QRC_GET_DEBUG_LEVEL));
  EXPECT_THAT(reply, ElementsAre(2, 0, 0, 0));
}

TEST_F(Requests, SwitchTheSensorOffAndOnAndSuspendIt) {
  ASSERT_OK(request(QRC_ENABLE_SENSOR, 0));
  EXPECT_EQ(identify(1), "203");
  ASSERT_OK(request(QRC_ENABLE_SENSOR, 1));

  qebUtilityInArgs_t arguments{.cmd = QNC_POWER_STATE, .param = 1};
  qebUtility_t suspend{&arguments};
  ASSERT_OK(service->Notify(&suspend, nullptr));
  listener.take();
  EXPECT_OK(request(QRC_FINGER_COVERAGE_TEST));
  EXPECT_EQ(listener.takeSequence(), "101 102 103 104 413");
}

TEST_F(Requests, CollectSamplesUnderTheClientsNamesUntilCancelled) {
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyCapture, "mode", 3));  // else there are no raw data to save
  // Leading and repeated semicolons are skipped and a trailing one is dropped, but one inside the
  // second name stays: this gives s1.bqs and "i1;x.bmp", the next request s2.bqs and i2.bmp.
  ASSERT_OK(requestWithText(QRC_FP_COLLECTION, ";s1.bqs;i1;x"));
  ASSERT_OK(requestWithText(QRC_SET_FILENAME, ";;s2.bqs;;i2;"));
  ASSERT_OK(service->GetFingerprintImage());
  ASSERT_OK(request(QRC_CANCEL_FP_COLLECTION));
  // The capture after the cancel adds no file, which leaves two for each of the first two
  // captures.
  ASSERT_OK(service->GetFingerprintImage());
  EXPECT_THAT(collectedFiles(), ElementsAre("i1;x.bmp", "i2.bmp", "s1.bqs", "s2.bqs"));
}

TEST_F(Requests, CannotHaveTheDatabaseRenamedLikeASample) {
  ASSERT_OK(enroll("alice", 1, 1));
  ASSERT_OK(palSetPersistentDataLongValue(pal::kKeyDbg, "bqsSave", 1));  // beside the database, and renamed on a match
  ASSERT_OK(request(QRC_CANCEL_FP_COLLECTION));
  ASSERT_OK(requestWithText(QRC_SET_FILENAME, "template.db;x"));
  EXPECT_EQ(identify(1), "alice 1");
  // The first match could have renamed the database; a second one shows that it is still in place.
  EXPECT_EQ(identify(1), "alice 1");
}

TEST_F(Requests, RunTheEvaluationToolWithFixedTextsOnly) {
  uint8_t metrics[28];
  // Seven words of four bytes fill the 28; -500 wraps to unsigned here and comes out as -500 again
  // in the command.
  pal::ByteWriter{metrics}.u32(7).u32(-500).u32(1).u32(2).u32(0).u32(0).u32(1);
  EXPECT_OK(request(QRC_METRICS, 0, metrics));
  EXPECT_EQ(test::readFile(root() + "/shell.log"),
            "mkdir /data/data/recon\nmkdir /data/data/Enroll\nmkdir /data/data/log\n"
            "/system/bin/scoreBench -doRecon  -doEnroll -doFRR -bqsPath /data/FPCollection -irPath /data/data/recon  "
            "-enrollPath /data/data/Enroll  -logPath /data/data/log -verbosity 5 -refresh 1  -matcher 6 "
            "-FRRthresh -500  -logSuffix test -doLogTimes  -dontEnrollWarnings        -crossMatchLogThresh -1  \n");
  // Changes just the first word; the request is then refused, yet event 409 still comes, now with
  // 110.
  metrics[0] = 2;
  EXPECT_EQ(request(QRC_METRICS, 0, metrics), QEB_RESULT_GEN_INVALID);
  EXPECT_EQ(listener.takeSequence(), "409 409(110)");
}

}  // namespace
