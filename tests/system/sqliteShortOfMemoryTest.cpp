// SQLite short of memory while an identify reads the enrollments: the identify answers a lack of memory, never that
// the database cannot be used, and once memory is back the owner is recognised.
#include "tests/support/service/serviceTest.h"

namespace {

constexpr const char* kUsers[] = {"ann", "bob", "cyd"};
constexpr uint64_t kFirstFinger = 71;  // the seed of ann's finger; the others follow
// Every allocation but on the emulated ARM build, which tries a sample of them in the time of a test.
#if defined(__arm__)
constexpr uint32_t kStride = 13;
#else
constexpr uint32_t kStride = 1;
#endif

class SqliteShortOfMemory : public test::ServiceTest {
 protected:
  void SetUp() override {
    start();
    for (uint64_t n = 0; n < std::size(kUsers); ++n) ASSERT_OK(enroll(kUsers[n], 1, kFirstFinger + n));
  }
};

TEST_F(SqliteShortOfMemory, AnIdentifyAnswersTheLackOfMemory) {
  bool struck = true;
  uint32_t failed = 0;
  for (uint32_t n = 1; struck; n += kStride) {
    std::string answer;
    {
      const test::FailingAllocation failing{n, 0, test::Allocator::kLibraries};
      answer = identify(kFirstFinger);
      struck = failing.struck();
    }
    EXPECT_THAT(answer, testing::AnyOf("ann 1", std::to_string(QEB_RESULT_SYS_OUT_OF_MEMORY))) << "allocation " << n;
    failed += answer != "ann 1" ? 1 : 0;
  }
  EXPECT_GT(failed, 0U);
  EXPECT_EQ(identify(kFirstFinger), "ann 1");
}

}  // namespace
