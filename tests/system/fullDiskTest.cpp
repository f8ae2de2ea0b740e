// The phone's data folder on a small disk of its own, filled: a finger that matches is still recognised.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pal/os/palFile.h"
#include "tests/support/service/serviceTest.h"

namespace {

constexpr uint64_t kAlice = 51;
constexpr uint64_t kStranger = 52;

class FullDisk : public test::ServiceTest {
 protected:
  ~FullDisk() override {
    stop();  // nothing of the library's may be open on the disk as it goes
    if (mounted_) umount2(data_.c_str(), MNT_DETACH);
  }

  // A 2 MB tmpfs in place of the phone's /data, with the folder that a phone's init makes.
  bool mountSmallDisk() {
    mkdir(data_.c_str(), 0700);
    mounted_ = mount("tmpfs", data_.c_str(), "tmpfs", 0, "size=2m,mode=0700") == 0;
    return mounted_ && mkdir((data_ + "/quillmar").c_str(), 0700) == 0;
  }

  // Writes a file until the disk has no room left. False if it stopped for another cause.
  bool fill() {
    const int fd = open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(512, 'x');
    ssize_t written = 0;
    while ((written = write(fd, block.data(), block.size())) > 0) {
    }
    const bool full = written < 0 && errno == ENOSPC;
    close(fd);
    return full;
  }

  // Gives back that much of the filler's room.
  bool leave(off_t bytes) {
    struct stat status {};
    return stat(filler_.c_str(), &status) == 0 && status.st_size >= bytes &&
           truncate(filler_.c_str(), status.st_size - bytes) == 0;
  }

  const std::string data_ = root() + "/data";
  const std::string filler_ = data_ + "/filler";
  const std::string database_ = pal::NativePath{"/data/quillmar/template.db"}.c_str();
  const std::string keys_ = pal::NativePath{"/data/quillmar/qlmfpssc"}.c_str();
  bool mounted_ = false;
};

// The match is a fact about the finger: storing the template that it improved fails for want of room, which the log
// says, and the stored one stays as it was. Once there is room again, the template is improved as usual.
TEST_F(FullDisk, AMatchStandsWhenItsImprovedTemplateCannotBeStored) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount the small disk";
  ASSERT_TRUE(mountSmallDisk()) << "no tmpfs could be mounted at " << data_;
  enrollWithTouches(2);  // so that a match has something to teach the template
  start();
  ASSERT_OK(enroll("alice", 1, kAlice));
  const std::string enrolled = test::readFile(database_);
  ASSERT_TRUE(fill());

  const size_t logged = log().size();
  EXPECT_EQ(identify(kAlice), "alice 1");
  EXPECT_NE(log().find("disk is full", logged), std::string::npos) << "the log does not say that the disk is full";
  EXPECT_EQ(test::readFile(database_), enrolled) << "the stored template changed";
  EXPECT_EQ(identify(kStranger), "107");

  ASSERT_EQ(unlink(filler_.c_str()), 0);
  EXPECT_EQ(identify(kAlice), "alice 1");
  EXPECT_NE(test::readFile(database_), enrolled) << "the template was not improved once there was room";
}

// Keys whose header lost a bit are proven by the enrollments that they open, and get their header back; where the disk
// has no room for it, the keys are used as they are, the log names the full disk, and a later touch writes the header.
TEST_F(FullDisk, KeysProvenTheirsAreUsedWhenTheirHeaderCannotBeWrittenAnew) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount the small disk";
  ASSERT_TRUE(mountSmallDisk()) << "no tmpfs could be mounted at " << data_;
  start();
  ASSERT_OK(enroll("alice", 1, kAlice));
  const std::string keys = test::readFile(keys_);
  std::string damaged = keys;
  damaged[0] = static_cast<char>(damaged[0] ^ 0x01);
  test::writeFile(keys_, damaged);
  ASSERT_TRUE(fill());

  const size_t logged = log().size();
  EXPECT_EQ(identify(kAlice), "alice 1");
  EXPECT_NE(log().find("No space left on device", logged), std::string::npos) << "the log does not name the full disk";
  EXPECT_EQ(test::readFile(keys_), damaged);
  EXPECT_EQ(identify(kStranger), "107");

  ASSERT_EQ(unlink(filler_.c_str()), 0);
  EXPECT_EQ(identify(kAlice), "alice 1");
  EXPECT_EQ(test::readFile(keys_), keys);
}

// Whatever room is left, an enrollment that does not fit is stored whole or not at all, and its failure names the full
// disk, also where the room runs out only as the enrollment is committed.
TEST_F(FullDisk, AnEnrollmentThatDoesNotFitNamesTheFullDisk) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount the small disk";
  ASSERT_TRUE(mountSmallDisk()) << "no tmpfs could be mounted at " << data_;
  start();
  ASSERT_OK(enroll("alice", 1, kAlice));
  const qebBlobData_s stranger = pal::blobOf(pal::bytesOf("stranger"));
  for (off_t room = 8 << 10; room <= 128 << 10; room += 8 << 10) {
    ASSERT_TRUE(fill());
    ASSERT_TRUE(leave(room));
    const size_t logged = log().size();
    const qebResult_t result = enroll("stranger", 1, kStranger);
    const std::string said = log().substr(logged);
    if (result != QEB_RESULT_OK) {
      EXPECT_TRUE(said.find("disk is full") != std::string::npos ||
                  said.find("No space left on device") != std::string::npos)
          << "with " << (room >> 10) << " KB left, the enrollment gave " << result << " and the log does not say why";
      EXPECT_EQ(identify(kStranger), "107") << "a part of the enrollment was kept with " << (room >> 10) << " KB left";
    }
    EXPECT_EQ(identify(kAlice), "alice 1") << (room >> 10) << " KB";
    ASSERT_EQ(unlink(filler_.c_str()), 0);
    if (result == QEB_RESULT_OK) {
      EXPECT_EQ(identify(kStranger), "stranger 1") << (room >> 10) << " KB";
      ASSERT_OK(service->RemoveEnrolledFinger(&stranger, 1));
    }
  }
}

}  // namespace
