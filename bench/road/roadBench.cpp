// The main road of a phone: a start, an open of the enrollment database, an enrollment, a list of every user and the
// removal of one, with 1, 100 and 1,000 users of one finger each, through the whole library behind CreateInterface on
// the area sensor. The simulator's own time is left out, so an enrollment's figure is the library's share of its
// twelve touches.
//
// A phone of 1,000 users takes minutes to enroll, so each is made once by this program and kept under the host root,
// beside a mark of the program that made it; a run works on a copy of it. A program built from other sources makes
// its own.
#include <benchmark/benchmark.h>
#include <jox/IQuillmar.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "pal/os/palSettings.h"
#include "port/host/hostPort.h"
#include "qebStg/qebStg.h"
#include "qebStg/vfs.h"
#include "sim/simulator.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr const char* kModel = "area";
constexpr uint64_t kFirstFinger = 1;  // user n touches with the synthetic finger 1 + n
constexpr uint64_t kNewcomer = 50000;
constexpr int64_t kUserCounts[] = {1, 100, 1000};

Seconds libraryWallTime() { return std::chrono::steady_clock::now().time_since_epoch() - sim::timeSpent(); }

void require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error{what};
}

// The bytes that this process has read from files so far, by every means.
double bytesReadSoFar() {
  std::ifstream io{"/proc/self/io"};
  std::string key;
  for (double value = 0; io >> key >> value;) {
    if (key == "rchar:") return value;
  }
  throw std::runtime_error{"no count of the bytes read"};
}

// What tells this program from one built of other sources: the size and time of its own file.
std::string programMark() {
  struct stat self {};
  require(stat("/proc/self/exe", &self) == 0, "cannot look at this program");
  return std::to_string(self.st_size) + "-" + std::to_string(self.st_mtim.tv_sec) + "-" +
         std::to_string(self.st_mtim.tv_nsec);
}

fs::path benchRoot() {
  const char* root = std::getenv("JOX_HOST_ROOT");
  return fs::absolute(root != nullptr && *root != '\0' ? root : "build/bench-root");
}

class Phone : qeb::IListener {
 public:
  // A copy of the kept phone of that many users, made first where this program has none.
  explicit Phone(int64_t users) {
    const fs::path kept = benchRoot() / ("road-" + std::to_string(users));
    const fs::path mark = kept / "made-by";
    if (!fs::exists(mark) || readMark(mark) != programMark()) make(kept, users);
    root_ = benchRoot() / "road-run";
    fs::remove_all(root_);
    fs::copy(kept, root_, fs::copy_options::recursive);
    host::setRoot(root_.c_str());
    sim::install(sim::model(kModel));
    start();
  }

  ~Phone() {
    stop();
    fs::remove_all(root_);
  }

  void start() {
    const qeb::qebInterface_t client{"road", this};
    require(CreateInterface(&client, &service_) == QEB_RESULT_OK && service_->GetSensorStatus(0) == QEB_RESULT_OK,
            "the sensor did not come up");
  }
  void stop() { DestroyInterface(std::exchange(service_, nullptr)); }

  void enroll(const std::string& user, uint64_t finger) {
    sim::usePerson(sim::Finger::synthetic(finger));
    qeb::qebEnrollUser_t request{1, user.c_str(), 0};
    require(service_->Enroll(request) == QEB_RESULT_OK, "an enrollment failed");
    sim::dismissPerson();
  }

  void remove(const std::string& user) {
    const qebBlobData_s id{static_cast<uint32_t>(user.size()),
                           reinterpret_cast<uint8_t*>(const_cast<char*>(user.data()))};
    require(service_->RemoveEnrolledFinger(&id, 1) == QEB_RESULT_OK, "a removal failed");
  }

  // Every finger of every user, as a list of the enrollments shows them.
  void list() {
    unsigned int count = 0;
    qeb::qebUserListEntry_t entry{};
    require(service_->GetUserList(count, &entry) == QEB_RESULT_OK, "the users could not be listed");
    for (const qebBlobData_s& user : std::span{entry.users, count}) {
      const std::string name{reinterpret_cast<const char*>(user.pData), user.length};
      unsigned int fingers = 0;
      require(service_->GetEnrolledFingerList(name.c_str(), fingers) == QEB_RESULT_OK,
              "the fingers could not be listed");
      service_->FreeBuffer(user.pData);
    }
    service_->FreeBuffer(entry.users);
  }

  uintmax_t databaseSize() const { return fs::file_size(root_ / "data/quillmar/template.db"); }

 private:
  static std::string readMark(const fs::path& mark) {
    std::ifstream in{mark};
    std::string text;
    std::getline(in, text);
    return text;
  }

  void make(const fs::path& kept, int64_t users) {
    fs::remove_all(kept);
    fs::create_directories(kept);
    host::setRoot(kept.c_str());
    palSetPersistentDataLongValue(pal::kKeyMatcher, "maxEnrollAttempts", 12);
    sim::install(sim::model(kModel));
    start();
    for (int64_t user = 0; user < users; ++user) enroll(std::to_string(user), kFirstFinger + user);
    stop();
    std::ofstream{kept / "made-by"} << programMark() << '\n';
  }

  fs::path root_;
  qeb::IQuillmar* service_ = nullptr;

  qebResult_t OnEvent(qeb::qebListenerEvent_t*) override { return QEB_RESULT_OK; }
};

// One phone at a time may hold the sensor, so the benchmarks of one size share it, in the order registered.
std::unique_ptr<Phone> gPhone;
int64_t gPhoneUsers = -1;

Phone& phoneOf(int64_t users) {
  if (gPhoneUsers != users) {
    gPhone.reset();
    gPhone = std::make_unique<Phone>(users);
    gPhoneUsers = users;
  }
  return *gPhone;
}

void countBytes(benchmark::State& state, const Phone& phone, double bytes) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["MBread"] = bytes / iterations / 1e6;
  state.counters["timesTheFile"] = bytes / iterations / static_cast<double>(phone.databaseSize());
}

// A start in a new process, as a phone's service makes it after a restart: in a child, so that nothing that this
// process has learnt of its files (a check already made, keys already proven) is kept.
void start(benchmark::State& state) {
  Phone& phone = phoneOf(state.range());
  phone.stop();
  double bytes = 0;
  for (auto _ : state) {
    int channel[2];
    require(pipe(channel) == 0, "no pipe");
    const pid_t child = fork();
    require(child >= 0, "no child");
    if (child == 0) {
      const double before = bytesReadSoFar();
      const Seconds started = libraryWallTime();
      phone.start();
      const double figures[] = {(libraryWallTime() - started).count(), bytesReadSoFar() - before};
      phone.stop();
      _exit(write(channel[1], figures, sizeof figures) == sizeof figures ? 0 : 1);
    }
    close(channel[1]);
    double figures[2] = {};
    const bool read = ::read(channel[0], figures, sizeof figures) == sizeof figures;
    close(channel[0]);
    int status = 0;
    require(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && read,
            "the start in a child failed");
    state.SetIterationTime(figures[0]);
    bytes += figures[1];
  }
  phone.start();
  countBytes(state, phone, bytes);
}

// An open of the database that the process has not checked yet, then its close.
void open(benchmark::State& state) {
  Phone& phone = phoneOf(state.range());
  double bytes = 0;
  for (auto _ : state) {
    qebStg::forgetSoundFiles();
    const double before = bytesReadSoFar();
    const Seconds started = libraryWallTime();
    qebStorage_t* storage = nullptr;
    require(qebStgOpen(nullptr, nullptr, &storage) == QEB_RESULT_OK && qebStgClose(storage) == QEB_RESULT_OK,
            "the database did not open");
    state.SetIterationTime((libraryWallTime() - started).count());
    bytes += bytesReadSoFar() - before;
  }
  countBytes(state, phone, bytes);
}

// A newcomer's first finger; the removal that leaves the phone as it was is not counted.
void enroll(benchmark::State& state) {
  Phone& phone = phoneOf(state.range());
  for (auto _ : state) {
    const Seconds started = libraryWallTime();
    phone.enroll("newcomer", kNewcomer);
    state.SetIterationTime((libraryWallTime() - started).count());
    phone.remove("newcomer");
  }
}

void list(benchmark::State& state) {
  Phone& phone = phoneOf(state.range());
  double bytes = 0;
  for (auto _ : state) {
    const double before = bytesReadSoFar();
    const Seconds started = libraryWallTime();
    phone.list();
    state.SetIterationTime((libraryWallTime() - started).count());
    bytes += bytesReadSoFar() - before;
  }
  countBytes(state, phone, bytes);
}

// The removal of the first user's only finger; the enrollment that puts it back is not counted.
void remove(benchmark::State& state) {
  Phone& phone = phoneOf(state.range());
  for (auto _ : state) {
    const Seconds started = libraryWallTime();
    phone.remove("0");
    state.SetIterationTime((libraryWallTime() - started).count());
    phone.enroll("0", kFirstFinger);
  }
}

// Registered by size, so that each phone is made or copied once.
const bool gRegistered = [] {
  using Step = void (*)(benchmark::State&);
  const std::pair<const char*, Step> steps[] = {
      {"start", start}, {"open", open}, {"enroll", enroll}, {"list", list}, {"remove", remove}};
  for (const int64_t users : kUserCounts) {
    for (const auto& [name, step] : steps) {
      benchmark::RegisterBenchmark(name, step)
          ->Arg(users)
          ->Iterations(5)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
