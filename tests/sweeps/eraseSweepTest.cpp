// An erase resets the phone whatever lies at the database's names. The database, or a copy kept of it, holds two
// users; then a FIFO or a directory lies at one of its names, the file never reads, or the last number of a copy is
// taken beside a damaged file or one of another version. One allocation, or one open, read, write, fsync or rename of
// the library's files, fails in the erase. After each, no file that could hold an enrollment is left once the erase,
// or the one after the fault, has answered OK, and where the phone can start, nobody is listed or matched. See
// docs/sweeps.md.
#include <jox/joxEx.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "pal/os/palFile.h"
#include "port/host/hostPort.h"
#include "tests/support/callFaults/callFaults.h"
#include "tests/sweeps/faults.h"
#include "tests/sweeps/phone.h"
#include "tests/sweeps/process.h"

namespace sweep {
namespace {

namespace fs = std::filesystem;

#if defined(__arm__) || defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kSampledFaults = 1;
#else
constexpr uint32_t kSampledFaults = 2;
#endif

enum class Lying { kNothing, kFifo, kFolder, kUnreadable, kLastDamagedCopy, kLastOtherVersion };

struct World {
  const char* name;
  Lying lying;
  const char* suffix;  // the database's name that it lies at
};

constexpr World kWorlds[] = {
    {"erase_sound", Lying::kNothing, ""},
    {"erase_unreadable", Lying::kUnreadable, ""},
    {"erase_lastDamagedCopy", Lying::kLastDamagedCopy, ".damaged.999999999999999999"},
    {"erase_lastOtherVersion", Lying::kLastOtherVersion, ".other.999999999999999999"},
    {"erase_fifoAtDatabase", Lying::kFifo, ""},
    {"erase_fifoAtJournal", Lying::kFifo, "-journal"},
    {"erase_fifoAtLock", Lying::kFifo, ".lock"},
    {"erase_fifoAtCopy", Lying::kFifo, ".damaged.2"},
    {"erase_fifoAtOtherVersion", Lying::kFifo, ".other.1"},
    {"erase_fifoAtDraft", Lying::kFifo, ".recovering"},
    {"erase_folderAtDatabase", Lying::kFolder, ""},
    {"erase_folderAtJournal", Lying::kFolder, "-journal"},
    {"erase_folderAtLock", Lying::kFolder, ".lock"},
    {"erase_folderAtCopy", Lying::kFolder, ".damaged.2"},
    {"erase_folderAtOtherVersion", Lying::kFolder, ".other.1"},
    {"erase_folderAtDraft", Lying::kFolder, ".recovering"},
};

using Counts = std::array<uint32_t, std::size(test::kFileFaults)>;

std::string folder() { return std::string{pal::NativePath{"/data/quillmar"}.c_str()} + "/"; }
std::string database() { return folder() + "template.db"; }

// While it lives, the n-th step of the fault's kind from now fails, and the steps of every kind are counted. A file
// that never reads stays so throughout.
class Armed {
 public:
  Armed(const test::FileFault* fault, uint32_t step, bool unreadable) : calls_{folder()} {
    if (unreadable) calls_.neverRead(database());
    if (fault == nullptr) return;
    if (fault->call == nullptr) {
      allocation_.emplace(step, 0, test::Allocator::kWithLibraries);
    } else {
      calls_.fail(*fault->call, step, fault->way);
    }
  }
  Counts counts() const {
    Counts counts{};
    for (size_t kind = 0; kind < counts.size(); ++kind) {
      const test::CallKind* call = test::kFileFaults[kind].call;
      counts[kind] = call != nullptr ? calls_.count(call->call) : allocations() - allocationsAtStart_;
    }
    return counts;
  }

 private:
  static uint64_t allocations() { return pal::memoryStatistics().calls + test::libraryAllocations(); }

  const uint64_t allocationsAtStart_ = allocations();
  test::FileCalls calls_;
  std::optional<test::FailingAllocation> allocation_;
};

// A session of the extended API, as the settings screen's reset uses it.
class Session {
 public:
  explicit Session(const sim::Model& model) : blocksAtStart_{pal::memoryStatistics().liveBlocks} {
    sim::install(model);
    EXPECT_OK(joxExInitialize(&context_, heard, this));
    std::unique_lock lock{mutex_};
    EXPECT_TRUE(heard_.wait_for(lock, std::chrono::minutes{1}, [&] { return events_ != 0; })) << "no event";
  }
  ~Session() {
    if (context_ != nullptr) {
      EXPECT_OK(joxExUninitialize(context_));
    }
    EXPECT_EQ(pal::memoryStatistics().liveBlocks, blocksAtStart_) << "the log ends with the list of leaks";
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  qebResult_t erase() { return joxExDatabaseErase(context_); }

 private:
  static qebResult_t heard(qebEvent_s*, void* context) {
    auto& session = *static_cast<Session*>(context);
    const std::lock_guard lock{session.mutex_};
    ++session.events_;
    session.heard_.notify_all();
    return QEB_RESULT_OK;
  }

  const uint32_t blocksAtStart_;
  joxExContext_t* context_ = nullptr;
  std::mutex mutex_;
  std::condition_variable heard_;
  uint32_t events_ = 0;
};

class EraseSweep : public test::HostTest, public testing::WithParamInterface<World> {
 protected:
  void preparePhone() {
    host::setRoot(prepared_.c_str());
    Phone::configure();
    {
      Phone phone{model_};
      phone.startSoundly();
      for (const Person& person : people_) EXPECT_OK(phone.enroll(person));
    }
    const std::string file = database();
    const std::string at = file + world_.suffix;
    switch (world_.lying) {
      case Lying::kNothing:
      case Lying::kUnreadable: break;
      case Lying::kLastDamagedCopy:
        flipVersion(file);
        test::writeFile(at, "a copy of a damaged database");
        break;
      case Lying::kLastOtherVersion:
        runSql(file,
               "ALTER TABLE Enrollments ADD COLUMN LATER BLOB; UPDATE Enrollments SET LATER = X'0102'; "
               "UPDATE CommonProperties SET PROPDATA = X'332E3000' WHERE PROPID = 1");
        test::writeFile(at, "a database of another version");
        break;
      case Lying::kFifo:
      case Lying::kFolder:
        // What lies at the database's own name takes its place, and a copy kept of it holds the enrollments.
        if (at == file) fs::rename(file, file + ".damaged.1");
        fs::remove(at);
        if (world_.lying == Lying::kFifo) {
          ASSERT_EQ(mkfifo(at.c_str(), 0600), 0) << at;
        } else {
          fs::create_directory(at);
          test::writeFile(at + "/kept", "a file of somebody else's");
        }
        break;
    }
  }

  // Runs the erase without a fault, which what lies at the names must not stop, and counts its steps.
  void rehearse() {
    host::setRoot(trial_.c_str());
    Session session{model_};
    const Armed counting{nullptr, 0, world_.lying == Lying::kUnreadable};
    EXPECT_EQ(session.erase(), blocked() ? QEB_RESULT_GEN_ERROR : QEB_RESULT_OK);
    *counts_ = counting.counts();
    expectNoEnrollmentLeft();
  }

  // A directory at the database's or its journal's name, which stays, fails every erase.
  bool blocked() const {
    const std::string_view suffix{world_.suffix};
    return world_.lying == Lying::kFolder && (suffix.empty() || suffix == "-journal");
  }

  void tryFault(const test::FileFault& fault, uint32_t step) {
    copyPreparedPhone();
    *erased_ = false;
    Ending ending = inChild([&] { suffer(fault, step); });
    if (ending == Ending::kPassed) ending = inChild([&] { recover(); });
    if (ending == Ending::kPassed) return;
    const fs::path kept = fs::path{root()} / (std::string{fault.name} + "-" + std::to_string(step));
    fs::rename(trial_, kept);
    ADD_FAILURE() << ending << ": " << world_.name << " JOX_SWEEP_FAULT=" << fault.name << " JOX_SWEEP_STEPS=" << step
                  << " left " << kept.string();
  }

  // A copy of the phone, with its FIFOs, which a copy of the tree would open and read.
  void copyPreparedPhone() {
    fs::remove_all(trial_);
    fs::create_directory(trial_);
    for (const auto& entry : fs::recursive_directory_iterator{prepared_}) {
      const fs::path to = trial_ / fs::relative(entry.path(), prepared_);
      if (entry.is_fifo()) {
        ASSERT_EQ(mkfifo(to.c_str(), 0600), 0) << to;
      } else if (entry.is_directory()) {
        fs::create_directory(to, entry.path());
      } else {
        fs::copy_file(entry.path(), to);
      }
    }
    fs::remove(trial_ / "jox.log");
  }

  const World world_ = GetParam();
  const sim::Model model_ = sim::model("area");
  const Shared<Counts> counts_;

 private:
  static void flipVersion(const std::string& path) {
    std::string bytes = test::readFile(path);
    const size_t at = bytes.find(std::string{"2.0\0", 4});
    ASSERT_NE(at, std::string::npos);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    test::writeFile(path, bytes);
  }

  static void runSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  void suffer(const test::FileFault& fault, uint32_t step) {
    host::setRoot(trial_.c_str());
    Session session{model_};
    const Armed armed{&fault, step, world_.lying == Lying::kUnreadable};
    *erased_ = session.erase() == QEB_RESULT_OK;
    if (*erased_) expectNoEnrollmentLeft();
  }

  // Once the fault is gone, an erase after one that failed ends the work.
  void recover() {
    host::setRoot(trial_.c_str());
    if (!*erased_) {
      Session session{model_};
      EXPECT_EQ(session.erase(), blocked() ? QEB_RESULT_GEN_ERROR : QEB_RESULT_OK);
    }
    expectNoEnrollmentLeft();
    if (world_.lying == Lying::kFolder) {
      EXPECT_EQ(test::readFile(database() + world_.suffix + "/kept"), "a file of somebody else's");
    }
    if (blocked() || (world_.lying == Lying::kFolder && std::string_view{world_.suffix} == ".lock")) return;
    Phone phone{model_};
    ASSERT_NO_FATAL_FAILURE(phone.startSoundly());
    for (const Person& person : people_) {
      EXPECT_FALSE(phone.lists(person)) << person.name;
      phone.expectRefused(person);
    }
  }

  // Of the database's names, only its lock and the directories that others put there may stay.
  static void expectNoEnrollmentLeft() {
    for (const auto& entry : fs::directory_iterator{folder()}) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("template.db") || name == "template.db.lock") continue;
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(entry.path()))) << "left: " << name;
    }
  }

  const std::vector<Person> people_{{"ann", sim::Finger::synthetic(30)}, {"bob", sim::Finger::synthetic(31)}};
  const fs::path prepared_ = fs::path{root()} / "prepared";
  const fs::path trial_ = fs::path{root()} / "trial";
  const Shared<bool> erased_;
};

TEST_P(EraseSweep, LeavesNoEnrollment) {
  ASSERT_EQ(inChild([&] { preparePhone(); }), Ending::kPassed);
  copyPreparedPhone();
  ASSERT_EQ(inChild([&] { rehearse(); }), Ending::kPassed);
  const Counts counted = *counts_;

  // The sample tries a few of the faults that the erase meets in each world, in turn from one that the world's place
  // chooses.
  const auto place = static_cast<size_t>(std::ranges::find(kWorlds, std::string_view{world_.name},
                                                           [](const World& w) { return std::string_view{w.name}; }) -
                                         std::begin(kWorlds));
  std::vector<size_t> met;
  for (size_t kind = 0; kind < std::size(test::kFileFaults); ++kind) {
    if (counted[kind] != 0) met.push_back(kind);
  }
  for (size_t kind = 0; kind < std::size(test::kFileFaults); ++kind) {
    const test::FileFault& fault = test::kFileFaults[kind];
    const auto at = static_cast<size_t>(std::ranges::find(met, kind) - met.begin());
    const bool sampled = at < met.size() && (at + met.size() - place % met.size()) % met.size() < kSampledFaults;
    if (!isChosenFault(fault.name, sampled)) continue;
    const std::vector<uint32_t> steps = chooseSteps(counted[kind], static_cast<uint32_t>(kind) + 1, 1);
    for (const uint32_t step : steps) tryFault(fault, step);
    std::cout << "tried: " << world_.name << " " << fault.name << " " << steps.size() << " of " << counted[kind]
              << std::endl;
  }
}

INSTANTIATE_TEST_SUITE_P(FailedErases, EraseSweep, testing::ValuesIn(kWorlds),
                         [](const testing::TestParamInfo<World>& world) { return std::string{world.param.name}; });

}  // namespace
}  // namespace sweep
