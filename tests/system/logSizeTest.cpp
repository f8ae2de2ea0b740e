// What a run of the service writes to the log: a start and an enrollment of twelve touches write about what a start
// and an identify do, on every kind of sensor.
#include <filesystem>

#include "tests/support/service/serviceTest.h"

namespace {

constexpr uint64_t kFinger = 7;
constexpr uint32_t kTouches = 12;  // as a product ships
constexpr uintmax_t kMostBytesOfARun = 200 << 10;

class LogSize : public test::ServiceTest, public testing::WithParamInterface<const char*> {
 protected:
  uintmax_t logBytes() const { return std::filesystem::file_size(root() + "/jox.log"); }
};

TEST_P(LogSize, OfAnEnrollmentIsAboutThatOfAnIdentify) {
  enrollWithTouches(kTouches);
  start(GetParam());
  const uintmax_t started = logBytes();
  ASSERT_OK(enroll("ann", 1, kFinger));
  const uintmax_t enrolled = logBytes() - started;
  ASSERT_EQ(identify(kFinger), "ann 1");
  const uintmax_t identified = logBytes() - started - enrolled;
  EXPECT_LT(started + enrolled, kMostBytesOfARun) << "a start and an enrollment";
  EXPECT_LT(started + identified, kMostBytesOfARun) << "a start and an identify";
}

INSTANTIATE_TEST_SUITE_P(, LogSize, testing::Values("area", "frame", "swipe", "tall"),
                         [](const auto& model) { return std::string{model.param}; });

}  // namespace
