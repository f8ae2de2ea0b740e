// A bit that turned in the phone's keys or in the database's version costs no user: what can still be used is used, and
// what cannot is kept aside, and named, before anything new is made.
#include <dirent.h>

#include <string>
#include <vector>

#include "pal/os/palFile.h"
#include "tests/support/service/serviceTest.h"

namespace {

using testing::HasSubstr;

constexpr const char* kUsers[] = {"ann", "bob", "cyd"};
constexpr uint64_t kFirstFinger = 41;  // the seed of ann's finger; the others follow
constexpr uint64_t kNewcomer = kFirstFinger + std::size(kUsers);

class KeptFiles : public test::ServiceTest {
 protected:
  void enrollEveryone() {
    for (uint64_t n = 0; n < std::size(kUsers); ++n) ASSERT_OK(enroll(kUsers[n], 1, kFirstFinger + n));
  }

  // What an identify gives for each user's finger, as "ann 1, bob 1, cyd 1".
  std::string identifyEveryone() {
    std::string found;
    for (uint64_t n = 0; n < std::size(kUsers); ++n) found += (n == 0 ? "" : ", ") + identify(kFirstFinger + n);
    return found;
  }

  // The files in the keys' folder whose names begin so.
  std::vector<std::string> filesStartingWith(const std::string& start) const {
    std::vector<std::string> found;
    DIR* folder = opendir(folder_.c_str());
    if (folder == nullptr) return found;
    while (const dirent* entry = readdir(folder)) {
      if (std::string{entry->d_name}.starts_with(start)) found.push_back(folder_ + "/" + entry->d_name);
    }
    closedir(folder);
    return found;
  }

  const std::string folder_ = pal::NativePath{"/data/quillmar"}.c_str();
  const std::string keys_ = folder_ + "/qlmfpssc";
  const std::string database_ = folder_ + "/template.db";
};

constexpr char kEveryone[] = "ann 1, bob 1, cyd 1";

// The database's version is "2.0" and its terminator. A value that no version of the library writes is damage, and
// the file is recovered with every user; one that names another version sets the file aside as that version's.
TEST_F(KeptFiles, AVersionValueThatNamesNoVersionIsDamageAndCostsNoUser) {
  start();
  enrollEveryone();
  const std::string version{"2.0\0", 4};
  const std::string original = test::readFile(database_);
  const size_t at = original.find(version);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(original.find(version, at + 1), std::string::npos) << "the version's bytes are not the version's alone";
  const struct {
    const char* damage;
    size_t at;
    uint8_t bit;
    const char* recognised;
  } cases[] = {
      {"2 -> \"", at, 0x10, kEveryone},
      {". -> 0x0E", at + 1, 0x20, kEveryone},
      {"the terminator -> 0x80", at + 3, 0x80, kEveryone},
      {"2.0 -> 3.0, another version", at, 0x01, "107, 107, 107"},
  };
  for (const auto& [damage, offset, bit, recognised] : cases) {
    SCOPED_TRACE(damage);
    std::string damaged = original;
    damaged[offset] = static_cast<char>(damaged[offset] ^ bit);
    test::writeFile(database_, damaged);
    const size_t logged = log().size();
    EXPECT_EQ(identifyEveryone(), recognised);
    const std::string said = log().substr(logged);
    EXPECT_EQ(said.find("another version") != std::string::npos, recognised != kEveryone);
  }
}

}  // namespace
