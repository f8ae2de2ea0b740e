// A row whose sealed data are damaged where the open's check cannot tell, as another program or worn flash leaves
// them, is passed over and named at each identify. What the check found of the file holds while the file is unchanged,
// so the row costs no identify a second reading of every page.
#include <sqlite3.h>

#include "pal/os/palFile.h"
#include "tests/support/callFaults/callFaults.h"
#include "tests/support/service/serviceTest.h"

namespace {

constexpr const char* kUsers[] = {"ann", "bob", "cyd"};
constexpr uint64_t kFirstFinger = 71;  // ann's; the others follow

class DamagedRow : public test::ServiceTest {
 protected:
  void SetUp() override {
    start();
    for (uint64_t n = 0; n < std::size(kUsers); ++n) ASSERT_OK(enroll(kUsers[n], 1, kFirstFinger + n));
  }

  // The reads of the library's files that an identify of ann makes.
  uint32_t readsOfAnIdentify() {
    const test::FileCalls calls{folder_};
    EXPECT_EQ(identify(kFirstFinger), "ann 1");
    return calls.count(test::Call::kRead);
  }

  const std::string folder_ = std::string{pal::NativePath{"/data/quillmar"}.c_str()} + "/";
  const std::string path_ = folder_ + "template.db";
};

// Before, each identify that met the row had the whole file checked again at the next open, which found it as sound as
// before: every identify read the file twice.
TEST_F(DamagedRow, IsMetOnceAndCostsNoFurtherCheck) {
  readsOfAnIdentify();  // after the enrollments, which changed the file
  const uint32_t sound = readsOfAnIdentify();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE Enrollments SET EDATA = CAST('x' AS BLOB) WHERE EID = CAST('bob' AS BLOB)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  const uint32_t met = readsOfAnIdentify();  // the check of the changed file, and the row met
  for (int identify = 0; identify < 3; ++identify) {
    const uint32_t again = readsOfAnIdentify();
    EXPECT_LE(again, sound) << "identify " << identify << " after the row was met; it was " << met << " then";
  }
  EXPECT_EQ(identify(kFirstFinger + 1), "107");
  EXPECT_EQ(identify(kFirstFinger + 2), "cyd 1");
  EXPECT_THAT(log(),
              testing::HasSubstr("is damaged (QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED), and is not matched"));
}

}  // namespace
