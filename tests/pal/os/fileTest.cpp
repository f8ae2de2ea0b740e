#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string_view>

#include "pal/debug/palTrace.h"
#include "pal/os/palFile.h"
#include "pal/os/palSystem.h"
#include "pal/palPort.h"
#include "port/host/hostPort.h"
#include "tests/support/hostTest.h"

namespace {

// Every status of a file or folder whose name ends so fails, as the C library's calls of 32-bit time fail one whose
// time stamps lie past 2038.
constexpr std::string_view kUnstatable = "unstatable";

bool isUnstatable(std::string_view name) { return name.ends_with(kUnstatable); }

bool isUnstatable(int fd) {
  char link[64];
  char target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target);
  return length > 0 && isUnstatable(std::string_view{target, static_cast<size_t>(length)});
}

int refused() {
  errno = EOVERFLOW;
  return -1;
}

// A name on the way that another user makes a symlink just after a walk found it missing: the first open of it that
// finds nothing there puts the symlink in its place.
struct Planted {
  std::string name;
  std::string leadsTo;
};
Planted gPlanted;

// The system calls on descriptors and names that the library makes while a count is on: the cost of reaching a path.
// Every thread of the program makes them, the fork tests' too.
std::atomic<bool> gCounting;
std::atomic<uint32_t> gCalls;

int counted(int answer) {
  if (gCounting.load(std::memory_order_relaxed)) gCalls.fetch_add(1, std::memory_order_relaxed);
  return answer;
}

void plantAfterMiss(int folder, const char* name, int opened) {
  if (opened >= 0 || errno != ENOENT || gPlanted.name.empty() || gPlanted.name != name) return;
  const int error = errno;
  symlinkat(gPlanted.leadsTo.c_str(), folder, name);
  gPlanted = {};
  errno = error;
}

}  // namespace

// The calls that the library's build makes: those of 64-bit time on a 32-bit build.
extern "C" {
int __real_openat64(int folder, const char* name, int flags, ...);
[[gnu::visibility("default")]] int __wrap_openat64(int folder, const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  const int fd = counted(__real_openat64(folder, name, flags, mode));
  plantAfterMiss(folder, name, fd);
  return fd;
}
int __real_fcntl64(int fd, int command, ...);
[[gnu::visibility("default")]] int __wrap_fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  return counted(__real_fcntl64(fd, command, argument));
}
int __real_close(int fd);
[[gnu::visibility("default")]] int __wrap_close(int fd) { return counted(__real_close(fd)); }
#if defined(__USE_TIME_BITS64)
int __real___fstat64_time64(int fd, void* status);
int __real___fstatat64_time64(int folder, const char* name, void* status, int flags);
[[gnu::visibility("default")]] int __wrap___fstat64_time64(int fd, void* status) {
  return counted(isUnstatable(fd) ? refused() : __real___fstat64_time64(fd, status));
}
[[gnu::visibility("default")]] int __wrap___fstatat64_time64(int folder, const char* name, void* status, int flags) {
  return counted(isUnstatable(name) ? refused() : __real___fstatat64_time64(folder, name, status, flags));
}
#else
int __real_fstat64(int fd, void* status);
int __real_fstatat64(int folder, const char* name, void* status, int flags);
[[gnu::visibility("default")]] int __wrap_fstat64(int fd, void* status) {
  return counted(isUnstatable(fd) ? refused() : __real_fstat64(fd, status));
}
[[gnu::visibility("default")]] int __wrap_fstatat64(int folder, const char* name, void* status, int flags) {
  return counted(isUnstatable(name) ? refused() : __real_fstatat64(folder, name, status, flags));
}
#endif
}

namespace {

using Files = test::HostTest;

// A file or folder whose status cannot be read is neither one of the library's own nor another's: it is not used, and
// the log names the cause, once.
TEST_F(Files, WhatHasAStatusThatCannotBeReadIsNamedAndNotUsed) {
  pal::initDebugModule(pal::kSystemGeneral, "pal");
  ASSERT_OK(palDirPathCreate("/data/unstatable"));
  test::writeFile("/data/keys.unstatable", "keys");
  test::writeFile("/data/unstatable/keys", "keys");
  for (const char* path : {"/data/keys.unstatable", "/data/unstatable/keys"}) {
    SCOPED_TRACE(path);
    const size_t logged = log().size();
    const pal::OwnFile file{path, O_RDONLY};
    EXPECT_FALSE(file);
    EXPECT_TRUE(file.foreign());
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_THAT(log().substr(logged),
                testing::HasSubstr("unstatable cannot be read (Value too large for defined data type)"));
    EXPECT_FALSE(pal::isOwnFile(path, pal::OwnFile::Follow::kNo));
  }
  test::writeFile("/data/keys", "keys");
  EXPECT_TRUE(pal::OwnFile("/data/keys", O_RDONLY));
}

TEST_F(Files, DirectoriesAreCreatedUnderTheRootAndWalked) {
  EXPECT_OK(palDirPathCreate("/data/a/b/c/"));
  EXPECT_EQ(palDirPathCreate("/data/a/b/c"), QEB_RESULT_GEN_OBJECT_DOESNT_EXIST);
  EXPECT_EQ(palDirPathCreate(std::string(260, 'x').c_str()), QEB_RESULT_GEN_BAD_PARAM);
  EXPECT_TRUE(std::filesystem::is_directory(root() + "/data/a/b/c"));

  for (const char* path : {"/data/a/1.BQS", "/data/a/b/2.bqs", "/data/a/3.bmp"}) test::writeFile(path, "x");
  const auto remove = [](void*, uint32_t, const char* path) { EXPECT_EQ(palFileRemove(path), 0); };
  EXPECT_EQ(palDirWalk("/data/a", ".bqs", 0, remove, nullptr), 2U);
  EXPECT_EQ(palDirWalk("/data/a", nullptr, 0, nullptr, nullptr), 3U);
  EXPECT_EQ(palDirWalk("/data/none", nullptr, 0, nullptr, nullptr), 0U);

  std::vector<std::string> names;
  palDirHandle_t* directory = palDirOpen("/data/a");
  while (const palDirEntry_t* entry = palDirRead(directory)) names.emplace_back(entry->name);
  EXPECT_EQ(palDirClose(directory), 1);
  EXPECT_THAT(names, testing::UnorderedElementsAre(".", "..", "b", "3.bmp"));
}

// The folders of a new phone are their owner's alone whatever the umask, set in a child that then makes them.
TEST_F(Files, ThePhonesFoldersArePrivateWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
    const std::string phone = root() + "/phone-" + std::to_string(mask);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      umask(mask);
      host::setRoot(phone.c_str());
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const char* folder : {"", "/data", "/data/quillmar"}) {
      struct stat made {};
      ASSERT_EQ(stat((phone + folder).c_str(), &made), 0) << folder;
      EXPECT_EQ(made.st_mode & 0777, 0700U) << "under umask " << mask << ": " << phone + folder;
    }
  }
}

// Another user makes folders and files where the library keeps its own, for a victim who is not root. A file or folder
// of his is never used, nor one that others share by its sticky bit; one of the victim's own that others may enter or
// read is made private, and used.
TEST_F(Files, AFileOrFolderOfAnotherUserIsNeverUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make another user's files";
  constexpr uid_t kVictim = 54320;
  constexpr uid_t kOther = 54321;
  const std::string phone = root() + "/phone";
  const auto make = [&](const std::string& name, uid_t owner, mode_t mode, bool folder) {
    const std::string path = phone + name;
    ASSERT_EQ(folder ? mkdir(path.c_str(), 0700) : creat(path.c_str(), 0600) < 0 ? -1 : 0, 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  };
  ASSERT_EQ(chmod(root().c_str(), 0755), 0);
  make("", kVictim, 0755, true);
  make("/his", kOther, 0777, true);
  make("/his/keys", kOther, 0666, false);
  make("/shared", kVictim, 01777, true);
  make("/mine", kVictim, 0755, true);
  make("/mine/keys", kVictim, 0644, false);
  make("/mine/planted", kOther, 0666, false);

  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kVictim) != 0 || setuid(kVictim) != 0) _exit(100);
    int refused = 0;
    for (const char* name : {"/his/keys", "/his/new", "/shared/new", "/mine/planted"}) {
      const pal::OwnFile file{(phone + name).c_str(), O_RDWR | O_CREAT};
      refused += !file && file.foreign() ? 1 : 0;
    }
    const pal::OwnFile mine{(phone + "/mine/keys").c_str(), O_RDONLY};
    _exit(refused == 4 && mine ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(std::filesystem::exists(phone + "/his/new"));
  EXPECT_FALSE(std::filesystem::exists(phone + "/shared/new"));
  for (const auto& [name, mode] :
       {std::pair{"/mine", 0700U}, {"/mine/keys", 0600U}, {"/his", 0777U}, {"/shared", 01777U}}) {
    struct stat found {};
    ASSERT_EQ(stat((phone + name).c_str(), &found), 0);
    EXPECT_EQ(found.st_mode & 07777, mode) << name;
  }
}

// Every file of a folder, with its mode and contents, to tell whether anything in it was touched.
std::map<std::string, std::string> snapshotOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator{folder}) {
    struct stat status {};
    lstat(entry.path().c_str(), &status);
    const std::string contents = entry.is_regular_file() ? test::readFile(entry.path().string()) : "";
    files[entry.path().string()] = std::to_string(status.st_mode) + " " + contents;
  }
  return files;
}

// The root is opened once, and its files are reached from there: once the root has been moved away and a symlink to
// another folder of the caller's lies at its old way, every file and folder that the library makes, writes, renames,
// links, locks or lists is still the moved root's, and the other folder is left as it was; a symlink on the way
// within the root is no folder.
TEST_F(Files, WhatARenameOfTheWayDoesAfterTheRootIsOpenedChangesNothing) {
  const std::string way = root() + "/way";
  const std::string moved = root() + "/moved";
  const std::string other = root() + "/other";
  ASSERT_EQ(mkdir(way.c_str(), 0700), 0);
  host::setRoot((way + "/phone").c_str());
  ASSERT_EQ(rename(way.c_str(), moved.c_str()), 0);
  std::filesystem::create_directories(other + "/phone/data/quillmar");
  std::filesystem::create_directories(other + "/phone/properties");
  for (const char* name : {"/phone/jox.log", "/phone/data/quillmar/settings", "/phone/data/quillmar/plain"}) {
    test::writeFile(other + name, "the other folder's");
  }
  ASSERT_EQ(symlink(other.c_str(), way.c_str()), 0);
  const auto before = snapshotOf(other);

  {
    const pal::OwnFile own{"/data/quillmar/own", O_RDWR | O_CREAT};
    EXPECT_TRUE(own);
    const pal::FileLock lock{"/data/quillmar/lock", 0};
    EXPECT_TRUE(lock);
  }
  pal::AtomicFile settings{"/data/quillmar/settings"};
  ASSERT_NE(settings.stream(), nullptr);
  EXPECT_OK(settings.commit());
  const pal::File plain{palFileOpen("/data/quillmar/plain", "w")};
  ASSERT_TRUE(plain);
  EXPECT_EQ(palFileRename("/data/quillmar/plain", "/data/quillmar/renamed"), 0);
  EXPECT_EQ(pal::linkFile("/data/quillmar/renamed", "/data/quillmar/linked"), 0);
  EXPECT_EQ(pal::unlinkFile("/data/quillmar/linked"), 0);
  EXPECT_OK(palDirPathCreate("/data/made/deeper"));
  EXPECT_TRUE(pal::ensureOwnFolder("/data/log"));
  EXPECT_EQ(palPortPropertySet("persist.test", "1"), 0);
  palPortLog(6, "test", "a line");
  std::vector<std::string> names;
  palDirHandle_t* listing = palDirOpen("/data/quillmar");
  while (const palDirEntry_t* entry = palDirRead(listing)) names.emplace_back(entry->name);
  EXPECT_EQ(palDirClose(listing), 1);

  // Nor is a symlink in the root followed on the way.
  ASSERT_EQ(symlink((other + "/phone/data").c_str(), (moved + "/phone/data/linked").c_str()), 0);
  EXPECT_FALSE(pal::OwnFile("/data/linked/quillmar/own", O_RDWR | O_CREAT));
  EXPECT_EQ(errno, ENOTDIR);

  EXPECT_EQ(snapshotOf(other), before);
  EXPECT_THAT(names, testing::IsSupersetOf({"own", "lock", "settings", "renamed"}));
  for (const char* name : {"/data/quillmar/own", "/data/quillmar/settings", "/data/quillmar/renamed",
                           "/data/made/deeper", "/data/log", "/properties/persist.test", "/jox.log"}) {
    EXPECT_TRUE(std::filesystem::exists(moved + "/phone" + name)) << name;
  }
  host::setRoot(root().c_str());
}

// A folder on the way that is missing when the walk comes to it and a symlink to another phone's data a moment later,
// as another user who may write in the root's folder makes it: the call reaches nothing, and the other phone's files
// are neither read, nor made, changed, renamed or removed.
TEST_F(Files, ANameOnTheWayThatIsMissingAndThenASymlinkLeadsNowhere) {
  const std::string other = root() + "/other";
  for (const char* name : {"/data/quillmar/qlmfpssc", "/data/quillmar/settings", "/data/quillmar/kept"}) {
    std::filesystem::create_directories(std::filesystem::path{other + name}.parent_path());
    test::writeFile(other + name, "the other phone's");
  }
  const auto before = snapshotOf(other);
  const struct {
    const char* call;
    bool (*reaches)();  // true if the call did what it asks
  } calls[] = {
      {"remove", [] { return pal::unlinkFile("/data/quillmar/qlmfpssc") == 0; }},
      {"read", [] { return pal::File{palFileOpen("/data/quillmar/settings", "r")}.get() != nullptr; }},
      {"write", [] { return pal::File{palFileOpen("/data/quillmar/settings", "w")}.get() != nullptr; }},
      {"make",
       [] {
         return static_cast<bool>(pal::OwnFile{"/data/quillmar/made", O_WRONLY | O_CREAT});
       }},
      {"replace",
       [] {
         pal::AtomicFile settings{"/data/quillmar/settings"};
         return settings.stream() != nullptr && settings.commit() == QEB_RESULT_OK;
       }},
      {"rename", [] { return palFileRename("/data/quillmar/kept", "/data/quillmar/renamed") == 0; }},
      {"lock",
       [] {
         return static_cast<bool>(pal::FileLock{"/data/quillmar/lock", 0});
       }},
  };
  int phones = 0;
  for (const auto& [call, reaches] : calls) {
    SCOPED_TRACE(call);
    const std::string phone = root() + "/phone" + std::to_string(++phones);
    host::setRoot(phone.c_str());
    std::filesystem::remove_all(phone + "/data");
    gPlanted = {"data", other + "/data"};
    EXPECT_FALSE(reaches());
    EXPECT_TRUE(gPlanted.name.empty()) << "the walk never met the missing name";
    EXPECT_TRUE(std::filesystem::is_symlink(phone + "/data"));
    EXPECT_EQ(snapshotOf(other), before);
  }
  host::setRoot(root().c_str());
}

// Each folder of the root is walked to once and held: reaching a path in it again opens no descriptor, and costs at
// most the one status call that tells whether its folder has been removed meanwhile.
TEST_F(Files, APathIsReachedWithoutWalkingItsWayAgain) {
  ASSERT_OK(palDirPathCreate("/data/quillmar/deeper"));
  const char* paths[] = {"/data/quillmar/template.db-journal", "/data/quillmar/deeper/file", "/data/settings",
                         "/jox.log"};
  for (const char* path : paths) ASSERT_NE(pal::Reached{path}.c_str()[0], '\0') << path;
  constexpr uint32_t kReaches = 25;
  gCalls = 0;
  gCounting = true;
  for (uint32_t i = 0; i < kReaches; ++i) {
    for (const char* path : paths) EXPECT_NE(pal::Reached{path}.c_str()[0], '\0') << path;
  }
  gCounting = false;
  EXPECT_LE(gCalls, kReaches * std::size(paths));
  RecordProperty("systemCalls", static_cast<int>(gCalls.load()));
}

TEST_F(Files, TheProgramKnowsItsPath) {
  char path[PATH_MAX];
  EXPECT_GT(palGetModuleFileName(path, sizeof path), 0U);
  EXPECT_THAT(path, testing::EndsWith("/pal_os_test"));
}

TEST_F(Files, TheConsoleIsReadLineByLineAndKeyByKey) {
  test::writeFile("/data/keys", "ab\rc");
  ASSERT_NE(std::freopen(pal::NativePath{"/data/keys"}.c_str(), "r", stdin), nullptr);
  char line[8];
  EXPECT_STREQ(palFileGets(line, sizeof line, stdin), "ab\r");
  EXPECT_EQ(palKbhit(), 1);
  EXPECT_EQ(palGetch(), 'c');
  EXPECT_EQ(palKbhit(), 0);
}

TEST(Strings, ACopyThatDoesNotFitChangesNothing) {
  char text[6] = "abc";
  EXPECT_EQ(palStrcpy(text, 4, "wxyz"), nullptr);
  EXPECT_EQ(palStrcat(text, 5, "de"), nullptr);
  EXPECT_STREQ(palAsciiStrcat(text, 6, "de"), "abcde");

  uint16_t wide[3];
  EXPECT_EQ(palAsciiToUnicodeString("a\xE9z", wide, 3), 3U);
  EXPECT_THAT(wide, testing::ElementsAre('a', 0xE9, 0));
}

TEST(Strings, FormattingMayAppendToItsOwnBuffer) {
  for (const size_t length : {3, 2000}) {
    const std::string start(length, 'x');
    std::string line = start + std::string(4, '\0');
    EXPECT_EQ(palSprintf(line.data(), line.size(), "%s,%d", line.c_str(), 1), static_cast<int>(length + 2));
    EXPECT_EQ(palSprintf(line.data(), line.size(), "%s,%d", line.c_str(), 2), -1);
    EXPECT_EQ(line.c_str(), start + ",1,");
  }
}

TEST(Strings, NumbersSaturateAt32BitsOnEitherWordSize) {
  EXPECT_EQ(palStrtol("3000000000", nullptr, 10), INT32_MAX);
  EXPECT_EQ(palStrtoul("0x100000001", nullptr, 0), UINT32_MAX);
  EXPECT_EQ(palStrtoul("-2", nullptr, 0), UINT32_MAX - 1);
}

}  // namespace
