// The rows of the enrollment database on their way to a match: the three ids, and the data on both sides of the MAC.
#include "fuzz/support/edits.h"
#include "qebObjects/qebObjects.h"
#include "tests/support/core/coreTest.h"

namespace fuzz {
namespace {

constexpr uint32_t kRows = 56;
constexpr uint32_t kColumns = 144;
constexpr uint32_t kResolution = 333;

// Bob's row comes first, so a search for Alice goes through both.
constexpr std::array kUsers{"bob", "alice"};
constexpr uint32_t kAlice = 1;

ByteVector packedTouch(uint32_t user, uint32_t number) {
  const sim::GreyImage grey = sim::Finger::synthetic(user + 1).touch(number).window(kRows, kColumns);
  qebObjects::Image image;
  EXPECT_OK(
      qebImageCreate(image.out(), grey.pixels.data(), kRows * kColumns, kRows, kColumns, 0, kResolution, kResolution));
  return fetch([&](qebBlobData_s* out) { return qebImagePack(image.get(), out); });
}

class Enrollments : public Outside<test::CoreTest> {
 public:
  enum Attacker : uint32_t { kWithoutKeys, kWithKeys, kAttackers };
  static uint32_t scenarios() { return kAttackers; }

  bool play(uint32_t attacker, Edits& edits) {
    open(sim::model("area"));
    EXPECT_OK(initialize());
    static const std::vector<test::Row> genuine = enrollAll();
    for (const test::Row& row : genuine) store(row, attacker, edits);

    static const ByteVector probe = packedTouch(kAlice, 0);
    EXPECT_OK(joxCaptureSetImage(device_, In{probe}));
    if (search() != QEB_RESULT_OK) return false;
    // Whoever can only write to the database cannot have Alice's finger taken for another user's.
    EXPECT_TRUE(attacker == kWithKeys || matchedUser() == kUsers[kAlice]) << matchedUser();
    return true;
  }

 private:
  // With their data unwrapped, because every phone has its own keys.
  std::vector<test::Row> enrollAll() {
    std::vector<test::Row> all;
    for (uint32_t user = 0; user < kUsers.size(); ++user) {
      uint32_t number = 0;
      test::Row row = enroll(kUsers[user], [&] { joxCaptureSetImage(device_, In{packedTouch(user, number++)}); });
      EXPECT_OK(joxStgDeleteEnrollment(device_, &row.userId, &row.subId, &row.templateId));
      row.data = unwrap(row.data.bytes());
      all.push_back(row);
    }
    return all;
  }

  void store(const test::Row& row, uint32_t attacker, Edits& edits) {
    ByteVector userId = row.userId.bytes();
    ByteVector subId = row.subId.bytes();
    ByteVector templateId = row.templateId.bytes();
    ByteVector data = row.data.bytes();
    if (attacker == kWithKeys) edits.apply(data);
    data = wrap(data);
    if (attacker == kWithoutKeys) {
      for (ByteVector* column : {&userId, &subId, &templateId, &data}) edits.apply(*column);
    }
    joxStgAddEnrollment(device_, In{userId}, In{subId}, In{data}, In{templateId});
  }

  qebResult_t search() {
    uint32_t state = JOX_ASYNC_START;
    qebResult_t result = QEB_RESULT_OK;
    while (result == QEB_RESULT_OK && state != JOX_ASYNC_DONE) {
      result = joxMatchImageToTemplates2(device_, JOX_ASYNC_OP_RUN, In{{}}, &kMatchParams, nullptr, nullptr, &state);
    }
    return result;
  }
};

}  // namespace

void run(pal::Bytes input) { playEdited<Enrollments>(input); }

}  // namespace fuzz
