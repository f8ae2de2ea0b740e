// Time stamps past 2038, of the phone's files and folders, as a clock set wrong or a copy from another phone leaves
// them: on either word size, the files are used as any others.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "pal/os/palFile.h"
#include "tests/support/service/serviceTest.h"

namespace {

constexpr uint64_t kAlice = 61;
constexpr uint64_t kBob = 62;
constexpr uint64_t kStranger = 63;

class FarTimeStamps : public test::ServiceTest {
 protected:
  static constexpr int64_t k2040 = 2'208'988'800;  // the first of January 2040, in seconds since 1970

  // Gives what lies at the path that time, through the call that takes 64-bit times on either word size.
  static bool touchTo2040(const std::string& path) {
    const int64_t times[4] = {k2040, 0, k2040, 0};  // the kernel's two timespecs of 64-bit fields
#if defined(SYS_utimensat_time64)
    const long call = SYS_utimensat_time64;
#else
    const long call = SYS_utimensat;
    static_assert(sizeof(timespec) == sizeof times / 2);
#endif
    return syscall(call, AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
  }

  static int64_t modified(const std::string& path) {
    struct statx status {};
    return statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MTIME, &status) == 0 ? status.stx_mtime.tv_sec : -1;
  }
};

TEST_F(FarTimeStamps, LeaveEveryFileOfThePhoneInUse) {
  start();
  ASSERT_OK(enroll("alice", 1, kAlice));
  stop();
  const std::string quillmar = pal::NativePath{"/data/quillmar"}.c_str();
  for (const std::string& path : {quillmar + "/template.db", quillmar + "/qlmfpssc",
                                  quillmar + "/QuillmarPersistentData", quillmar, root() + "/data", root()}) {
    ASSERT_TRUE(touchTo2040(path)) << path;
    ASSERT_EQ(modified(path), k2040) << path;
  }

  start();
  EXPECT_EQ(identify(kAlice), "alice 1");
  EXPECT_EQ(identify(kStranger), "107");
  EXPECT_OK(enroll("bob", 1, kBob));
  EXPECT_EQ(identify(kBob), "bob 1");
  unsigned int fingers = 0;
  EXPECT_OK(service->GetEnrolledFingerList("alice", fingers));
  EXPECT_EQ(fingers, 1U << 1);
}

}  // namespace
