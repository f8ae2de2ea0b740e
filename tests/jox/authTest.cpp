// Enrollment and matching, with images that are handed to the device.
#include <sqlite3.h>

#include <algorithm>
#include <array>

#include "pal/crypto/palSecureWrap.h"
#include "pal/crypto/primitives.h"
#include "pal/os/palFile.h"
#include "qebObjects/qebObjects.h"
#include "qebStg/qebStg.h"
#include "tests/support/core/coreTest.h"

namespace test {
namespace {

using testing::Each;

constexpr uint64_t kAlice = 7;
constexpr uint64_t kBob = 8;
constexpr uint64_t kStranger = 9;

Blob unwrap(const Blob& wrapped) {
  Blob plain = Blob::ofSize((*wrapped).length);
  EXPECT_OK(palSecureUnwrap(&wrapped, &plain, nullptr, nullptr, 0));
  return plain;
}

Blob wrap(const Blob& plain) {
  return readWhole([&](qebBlobData_s* out) { return palSecureWrap(&plain, out, nullptr, nullptr, 0); });
}

class AuthTest : public CoreTest {
 protected:
  void SetUp() override {
    open(sim::model("area"));
    ASSERT_OK(initialize());
  }

  void show(const sim::Touch& touch) {
    const sim::GreyImage grey = touch.window(56, 144);
    qebObjects::Image image;
    ASSERT_OK(qebImageCreate(image.out(), grey.pixels.data(), grey.pixels.size(), grey.rows, grey.cols, 0, 363, 363));
    const Blob packed = readWhole([&](qebBlobData_s* out) { return qebImagePack(image.get(), out); });
    ASSERT_OK(joxCaptureSetImage(device_, &packed));
  }
  // Each time at another place.
  void show(uint64_t finger) { show(sim::Finger::synthetic(finger).touch(touches_++)); }
  // Far enough from the enrolled views to add to them.
  void showNewSkin(uint64_t finger) { show(sim::Finger::synthetic(finger).place({.x = 25, .y = 14})); }

  Row enroll(const char* user, uint64_t finger) {
    return CoreTest::enroll(user, [&] { show(finger); });
  }

  // Runs the asynchronous match to its end.
  qebResult_t matchDatabase(const joxMatchParams_t& params, const qebBlobData_s* user = nullptr) {
    uint32_t status = JOX_ASYNC_START;
    qebResult_t result = QEB_RESULT_OK;
    for (calls_ = 0; status != JOX_ASYNC_DONE && calls_ < 20; ++calls_) {
      result = joxMatchImageToTemplates2(device_, JOX_ASYNC_OP_RUN, user, &params, nullptr, nullptr, &status);
    }
    EXPECT_EQ(status, JOX_ASYNC_DONE);
    return result;
  }

  // A sound row of a stranger that is larger than a batch. No call stores a user id of that length now, but a file that
  // an earlier writer made may hold one: the row is written into the file as such a writer would have.
  void storeHugeRow() {
    const Row stranger = enroll("stranger", kStranger);
    const std::string user(130000, 'x');
    Blob plain = unwrap(stranger.data);
    const auto boundTo = [&](const ByteVector& userId) {
      ByteVector ids = stranger.subId.bytes();
      ids.insert(ids.end(), userId.begin(), userId.end());
      const ByteVector templateId = stranger.templateId.bytes();
      ids.insert(ids.end(), templateId.begin(), templateId.end());
      std::array<uint8_t, PAL_SHA256_SIZE> bound{};
      EXPECT_OK(pal::sha256(ids, bound));
      return ByteVector{bound.begin(), bound.end()};
    };
    const ByteVector before = boundTo(stranger.userId.bytes());
    const ByteVector after = boundTo(ByteVector{user.begin(), user.end()});
    ByteVector bytes = plain.bytes();
    const auto at = std::search(bytes.begin(), bytes.end(), before.begin(), before.end());
    ASSERT_NE(at, bytes.end()) << "the bound data of the row";
    std::copy(after.begin(), after.end(), at);
    const Blob data = wrap(Blob{bytes});

    ASSERT_OK(joxStgClose(device_));
    const std::string hugeId = "X'" + toHex(ByteVector{user.begin(), user.end()}) + "'";
    runSql("INSERT INTO InternalEids (EID) VALUES (" + hugeId + "); UPDATE Enrollments SET EID = " + hugeId +
           ", EDATA = X'" + toHex(data.bytes()) + "' WHERE EID = CAST('stranger' AS BLOB); DELETE FROM InternalEids " +
           "WHERE EID = CAST('stranger' AS BLOB);");
    ASSERT_OK(joxStgOpen(device_, nullptr));
  }

  static void runSql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(pal::NativePath{"/data/quillmar/template.db"}.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  uint32_t touches_ = 0;
  uint32_t calls_ = 0;
};

TEST_F(AuthTest, StoredDataAreTheWrappedTemplateWithItsBoundData) {
  const Row alice = enroll("alice", kAlice);
  const ByteVector plain = unwrap(alice.data).bytes();
  EXPECT_EQ(plain.size() % 16, 0U);
  EXPECT_EQ((*alice.data).length, plain.size() + 64);
  EXPECT_EQ((*alice.data).length, QEB_STG_MAX_ENROLLMENT_DATA_SIZE) << "the storage reads nothing larger";

  pal::ByteReader in{plain};
  const uint32_t containerLength = in.u32();
  EXPECT_EQ(in.u16(), 1);
  const pal::Bytes packed = in.bytes(in.u32());
  EXPECT_EQ(containerLength, packed.size() + 44);
  EXPECT_EQ(toHex(in.bytes(6)), toHex(fromHex("02 00 20 00 00 00")));
  const std::string ids = alice.subId.text() + "alice" + alice.templateId.text();
  pal::Sha256Digest bound{};
  ASSERT_OK(pal::sha256(ByteVector{ids.begin(), ids.end()}, bound));
  EXPECT_EQ(toHex(in.bytes(32)), toHex(bound));
  EXPECT_LT(in.remaining(), 16U);
  const pal::Bytes padding = in.rest();
  EXPECT_THAT(ByteVector(padding.begin(), padding.end()), Each(0));

  const std::string sample{packed.begin() + 200, packed.begin() + 264};
  const std::string database = readFile("/data/quillmar/template.db");
  ASSERT_NE(database.find("alice"), std::string::npos);
  EXPECT_EQ(database.find(sample), std::string::npos);
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(AuthTest, ADamagedRowIsLeftOutOfItsBatchAndNeverMatches) {
  const Row alice = enroll("alice", kAlice);
  show(kAlice);
  const auto flip = [](Blob& blob, size_t at) { blob->pData[at] ^= 1; };
  const size_t size = (*alice.data).length;
  const struct {
    std::function<void(Row&)> tamper;
    uint32_t result;
  } cases[] = {
      {[&](Row& row) { flip(row.data, 0); }, 109},
      {[&](Row& row) { flip(row.data, size / 2); }, 109},
      {[&](Row& row) { flip(row.data, size - 1); }, 109},
      {[&](Row& row) { row.data = Blob{}; }, 109},
      {[&](Row& row) { row.data = wrap(fromHex("ffffffff 0100")); }, 109},
      {[&](Row& row) { row.userId = "mallory"; }, 111},
      {[&](Row& row) { flip(row.subId, 0); }, 111},
      {[&](Row& row) { flip(row.templateId, 31); }, 111},
      {[&](Row& row) { row.userId = Blob{}; }, 109},
  };
  for (const auto& [tamper, result] : cases) {
    Row damaged = alice;
    tamper(damaged);
    size_t reported = countOf(log(), "is damaged");
    EXPECT_EQ(match({damaged}), result) << &tamper - &cases[0].tamper;
    const size_t linesOfOneRow = countOf(log(), "is damaged") - reported;
    EXPECT_GT(linesOfOneRow, 0U);
    EXPECT_EQ(matchedUser(), "result 104");
    Blob updated = Blob::ofSize(1);
    EXPECT_EQ(joxMatchPostProcess(device_, &updated), QEB_RESULT_GEN_NULL_POINTER);

    joxMatchImageResult_t found{};
    reported = countOf(log(), "is damaged");
    ASSERT_OK(match({damaged, alice}, &found));
    EXPECT_EQ(found.matchIndex, 1U);
    EXPECT_EQ(matchedUser(), "alice");
    EXPECT_EQ(countOf(log(), "is damaged") - reported, linesOfOneRow);
    postProcess();
  }

  Row damaged = alice;
  flip(damaged.data, 0);
  show(kStranger);
  EXPECT_EQ(match({alice}), QEB_RESULT_MATCHER_MATCH_FAILED);
  EXPECT_EQ(match({alice, damaged}), QEB_RESULT_MATCHER_MATCH_FAILED) << "alice's row could be read";
  EXPECT_EQ(match({damaged}), QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED);
}

TEST_F(AuthTest, BytesMovedBetweenTheUserIdAndTheTemplateIdMoveNoEnrollment) {
  enroll("bob", kBob);
  const Row bobX = enroll("bobX", kStranger);
  Row moved = bobX;
  moved.userId = "bob";
  ByteVector templateId = {'X'};
  const ByteVector original = bobX.templateId.bytes();
  templateId.insert(templateId.end(), original.begin(), original.end());
  moved.templateId = templateId;

  show(kStranger);
  EXPECT_EQ(match({moved}), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_EQ(matchedUser(), "result 104");
}

TEST_F(AuthTest, AMatchNamesItsRowAndUpdatesIt) {
  const Row alice = enroll("alice", kAlice);
  Row bob = enroll("bob", kBob);
  showNewSkin(kBob);
  joxMatchImageResult_t found{};
  EXPECT_EQ(match({}), QEB_RESULT_MATCHER_MATCH_FAILED);
  EXPECT_EQ(match({alice}, &found), QEB_RESULT_MATCHER_MATCH_FAILED);
  EXPECT_GT(found.fingerCoverage, 0U);
  ASSERT_OK(match({alice, bob}, &found));
  EXPECT_EQ(found.matchIndex, 1U);

  Row who{Blob::ofSize(8), Blob::ofSize(2), Blob::ofSize(32), {}};
  joxMatchResult_t result{.subId = *who.subId, .templateId = *who.templateId, .userId = *who.userId};
  EXPECT_EQ(joxGetMatchResults(device_, nullptr, &result), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  EXPECT_EQ(result.subId.length, 4U);
  EXPECT_THAT(who.templateId.bytes(), Each(0));
  result.subId.pData = nullptr;
  ASSERT_OK(joxGetMatchResults(device_, nullptr, &result));
  EXPECT_EQ(result.score, found.matchScore);
  EXPECT_EQ(who.templateId.bytes(), bob.templateId.bytes());

  Blob tooSmall = Blob::ofSize(100);
  EXPECT_OK(joxMatchPostProcess(device_, &tooSmall));
  EXPECT_EQ(tooSmall->length, 0U);
  ASSERT_OK(match({bob}));
  bob.data = postProcess();
  ASSERT_NE((*bob.data).length, 0U);
  EXPECT_LE((*bob.data).length, QEB_STG_MAX_ENROLLMENT_DATA_SIZE);
  EXPECT_OK(match({bob}));

  EXPECT_OK(joxAuthDataInvalidate(device_));
  EXPECT_EQ(matchedUser(), "result 112");
}

TEST_F(AuthTest, AnUpdatedTemplateNeverChangesItsOwner) {
  Row alice = enroll("alice", kAlice);
  const Row bob = enroll("bob", kBob);

  // Alice's update is left unfetched; whatever Bob's match hands back must not open for her finger.
  // His finger slides off the enrolled views, so that some matches are too weak for an update of their own.
  uint32_t weakMatches = 0;
  for (int offset = 44; offset < 60; ++offset) {
    showNewSkin(kAlice);
    ASSERT_OK(match({alice}));
    show(sim::Finger::synthetic(kBob).place({.y = static_cast<double>(offset)}));
    if (match({bob}) != QEB_RESULT_OK) continue;
    Row updated = bob;
    updated.data = postProcess();
    if ((*updated.data).length == 0) {
      ++weakMatches;
      continue;
    }
    showNewSkin(kAlice);
    EXPECT_EQ(match({updated}), QEB_RESULT_MATCHER_MATCH_FAILED);
  }
  EXPECT_GT(weakMatches, 0U);

  // Nor does an enrollment between a match and its post-processing lend the update its user.
  showNewSkin(kAlice);
  ASSERT_OK(match({alice}));
  enroll("mallory", kStranger);
  EXPECT_EQ(matchedUser(), "alice");
  alice.data = postProcess();
  show(kAlice);
  EXPECT_OK(match({alice}));
}

TEST_F(AuthTest, MatchingDoesNotDisturbAnOpenEnrollment) {
  const Row alice = enroll("alice", kAlice);
  const Row bob = CoreTest::enroll("bob", [&] {
    show(kAlice);
    EXPECT_OK(match({alice}));
    show(kBob);
  });
  show(kBob);
  ASSERT_OK(match({alice, bob}));
  EXPECT_EQ(matchedUser(), "bob");
  show(kAlice);
  EXPECT_EQ(match({bob}), QEB_RESULT_MATCHER_MATCH_FAILED);
}

TEST_F(AuthTest, AnEnrollmentKeepsToItsOrder) {
  joxEnrollStatus_t status{};
  Blob templateId = Blob::ofSize(JOX_TEMPLATE_ID_SIZE - 1);
  EXPECT_EQ(joxEnrollFinish(device_, 0), QEB_RESULT_GEN_BAD_PARAM);
  ASSERT_OK(initialize(JOX_EIV_MODE_SENSOR));
  EXPECT_EQ(joxEnrollBegin(device_, &kEnrollParams), QEB_RESULT_GEN_INVALID);
  EXPECT_EQ(joxEnrollBegin(device_, &kEnrollParams), QEB_RESULT_GEN_INVALID_VALUE);
  EXPECT_OK(joxEnrollFinish(device_, 0));

  ASSERT_OK(initialize());
  ASSERT_OK(joxEnrollBegin(device_, &kEnrollParams));
  EXPECT_EQ(joxEnrollAddImage(device_, &status, &templateId), QEB_RESULT_GEN_NULL_POINTER) << "no image";
  show(kAlice);
  ASSERT_OK(joxEnrollAddImage(device_, &status, &templateId));
  EXPECT_EQ(joxEnrollAddImage(device_, &status, &templateId), QEB_RESULT_MATCHER_ADD_IMAGE_FAILED) << "the same again";
  EXPECT_EQ(status.outcome, JOX_ENROLL_MORE_IMAGES);
  const Blob alice = "alice";
  const Blob bob = "bob";
  Blob room{};
  room->length = UINT32_MAX;
  EXPECT_EQ(joxGetTemplate(device_, &alice, &alice, &room), QEB_RESULT_GEN_NULL_POINTER) << "not complete";

  qebResult_t result = QEB_RESULT_OK;
  while (status.outcome != JOX_ENROLL_COMPLETE && touches_ < 30) {
    show(kAlice);
    result = joxEnrollAddImage(device_, &status, &templateId);
  }
  EXPECT_EQ(result, QEB_RESULT_GEN_NULL_POINTER) << "no room for the template id";

  // Data that were made for one user are not left to be stored under another.
  EXPECT_OK(joxGetTemplate(device_, &alice, &alice, &room));
  EXPECT_OK(joxGetTemplate(device_, &alice, &alice, &room));
  room->length = 0;
  EXPECT_EQ(joxGetTemplate(device_, &alice, &bob, &room), QEB_RESULT_GEN_BUFFER_TOO_SMALL);
  EXPECT_EQ(joxStgAddEnrollment(device_, &bob, &alice, nullptr, &templateId), QEB_RESULT_GEN_ERROR);
  EXPECT_OK(joxGetTemplate(device_, &alice, &bob, &room));
}

TEST_F(AuthTest, TheDatabaseIsMatchedBatchByBatch) {
  show(kAlice);
  EXPECT_EQ(matchDatabase(kMatchParams), QEB_RESULT_GEN_NO_MATCH);
  enroll("alice", kAlice);
  storeHugeRow();
  enroll("bob", kBob);

  show(kBob);
  EXPECT_OK(matchDatabase(kMatchParams));
  EXPECT_EQ(calls_, 3U);
  EXPECT_EQ(matchedUser(), "bob");

  show(kAlice);
  EXPECT_OK(matchDatabase(kMatchParams));
  EXPECT_EQ(calls_, 1U);
  joxMatchParams_t params = kMatchParams;
  params.mode = JOX_MATCH_MODE_ALL;
  EXPECT_OK(matchDatabase(params)) << "later batches keep the match of the first";
  EXPECT_EQ(calls_, 3U);
  EXPECT_EQ(matchedUser(), "alice");

  params.firstBatch = 0;
  for (const Blob& user : {Blob{"bob"}, Blob{"nobody"}}) {
    EXPECT_EQ(matchDatabase(params, &user), QEB_RESULT_GEN_NO_MATCH) << "the match before does not count";
    EXPECT_EQ(matchedUser(), "result 104");
  }
  Blob user = "alice";
  EXPECT_OK(matchDatabase(params, &user));
  EXPECT_EQ(matchedUser(), "alice");
  user->length = 0;
  EXPECT_EQ(matchDatabase(params, &user), QEB_RESULT_GEN_NO_MATCH) << "an empty id is not everybody";

  uint32_t status = JOX_ASYNC_START;
  for (const uint32_t operation : {JOX_ASYNC_OP_RUN, JOX_ASYNC_OP_CANCEL}) {
    EXPECT_OK(joxMatchImageToTemplates2(device_, operation, nullptr, &params, nullptr, nullptr, &status));
  }
  EXPECT_EQ(status, JOX_ASYNC_DONE);
  EXPECT_EQ(matchedUser(), "result 104") << "a stop drops the identity";

  // The close releases a run that is under way.
  status = JOX_ASYNC_START;
  EXPECT_OK(joxMatchImageToTemplates2(device_, JOX_ASYNC_OP_RUN, nullptr, &params, nullptr, nullptr, &status));
}

TEST_F(AuthTest, ADamagedRowLeavesTheOthersToTheDatabaseMatch) {
  const Row bob = enroll("bob", kBob);
  storeHugeRow();
  enroll("alice", kAlice);
  const Blob zeros = Blob::ofSize((*bob.data).length);
  ASSERT_OK(joxStgModifyEnrollment(device_, &bob.userId, &bob.subId, &zeros, &bob.templateId));

  show(kAlice);
  EXPECT_OK(matchDatabase(kMatchParams));
  EXPECT_EQ(calls_, 3U);
  EXPECT_EQ(matchedUser(), "alice");
  show(kBob);
  EXPECT_EQ(matchDatabase(kMatchParams), QEB_RESULT_GEN_NO_MATCH) << "the other rows could be read";
  EXPECT_EQ(matchedUser(), "result 104");
  const Blob user = "bob";
  EXPECT_EQ(matchDatabase(kMatchParams, &user), QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED) << "bob's alone";
}

TEST_F(AuthTest, LackOfMemoryNeverReportsAWrongIdentity) {
  const Row alice = enroll("alice", kAlice);
  show(kAlice);
  for (uint32_t n = 1;; ++n) {
    qebResult_t result = QEB_RESULT_OK;
    {
      const FailingAllocation failing{n};
      result = matchDatabase(kMatchParams);
      if (!failing.struck()) break;
    }
    EXPECT_EQ(matchedUser(), result == QEB_RESULT_OK ? "alice" : "result 104") << n;
  }
  EXPECT_EQ(matchedUser(), "alice");
}

}  // namespace
}  // namespace test
