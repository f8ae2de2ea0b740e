// What a phone's owner waits for, and what it costs in memory: the whole library behind CreateInterface, on the area
// sensor unless another is named. The simulator's own time is left out.
#include <benchmark/benchmark.h>
#include <jox/IQuillmar.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "pal/os/palMemory.h"
#include "pal/os/palSettings.h"
#include "port/host/hostPort.h"
#include "qebStg/qebStg.h"
#include "qebStg/vfs.h"
#include "sim/simulator.h"

namespace {

using Seconds = std::chrono::duration<double>;

constexpr uint8_t kFrameReadCommand = 0x7F;
constexpr uint64_t kOwner = 1;  // the seed of the first enrolled finger; the others follow
constexpr uint64_t kStranger = 9999;

Seconds libraryWallTime() { return std::chrono::steady_clock::now().time_since_epoch() - sim::timeSpent(); }
Seconds libraryProcessorTime() { return Seconds{1.0 * std::clock() / CLOCKS_PER_SEC} - sim::timeSpent(); }

void require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error{what};
}

// A paired phone with that many fingers of 12 views each.
class Phone : qeb::IListener {
 public:
  explicit Phone(int64_t enrollments, const char* model = "area") {
    require(mkdtemp(root_.data()) != nullptr, "cannot make a root");
    host::setRoot(root_.c_str());
    palSetPersistentDataLongValue(pal::kKeyMatcher, "maxEnrollAttempts", 12);
    sim::install(sim::model(model));
    sim::editReplies([this](std::span<const uint8_t> request, sim::Bytes&) {
      if (request.front() == kFrameReadCommand) lastFrame_ = libraryWallTime();
    });
    start();
    for (int64_t user = 0; user < enrollments; ++user) {
      sim::usePerson(sim::Finger::synthetic(kOwner + user));
      qeb::qebEnrollUser_t request{1, std::to_string(user).c_str(), 0};
      require(service_->Enroll(request) == QEB_RESULT_OK, "an enrollment failed");
    }
  }

  ~Phone() {
    stop();
    sim::editReplies(nullptr);
    std::filesystem::remove_all(root_);
  }

  void start() {
    const qeb::qebInterface_t client{"bench", this};
    require(CreateInterface(&client, &service_) == QEB_RESULT_OK && service_->GetSensorStatus(0) == QEB_RESULT_OK,
            "the sensor did not come up");
  }
  void stop() { DestroyInterface(std::exchange(service_, nullptr)); }

  void enableSensor(bool on) {
    qeb::qebUtilityInArgs_t arguments{qeb::QRC_ENABLE_SENSOR, on};
    qeb::qebUtility_t request{&arguments};
    require(service_->Request(&request, nullptr) == QEB_RESULT_OK, "the sensor could not be switched");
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

  std::string databasePath() const { return root_ + "/data/quillmar/template.db"; }
  uintmax_t databaseSize() const { return std::filesystem::file_size(databasePath()); }

  // Returns the time from the sensor's last frame to the verdict.
  Seconds identify(qebResult_t expected) {
    qeb::qebIdentifyUser_t anybody{};
    require(service_->Identify(anybody) == expected, "the wrong verdict");
    return verdict_ - lastFrame_;
  }

 private:
  qebResult_t OnEvent(qeb::qebListenerEvent_t* event) override {
    if (event->id == JOXEX_EVENT_IDENTIFY_DONE) verdict_ = libraryWallTime();
    return QEB_RESULT_OK;
  }

  std::string root_ = std::filesystem::temp_directory_path() / "jox-bench-XXXXXX";
  qeb::IQuillmar* service_ = nullptr;
  Seconds lastFrame_{};
  Seconds verdict_{};
};

// The peak is that of the process, so this comes first.
void memoryWithTenEnrollments(benchmark::State& state) {
  Phone phone{10};
  const auto identifyBoth = [&, owner = sim::Finger::synthetic(kOwner), stranger = sim::Finger::synthetic(kStranger)] {
    sim::usePerson(stranger);
    phone.identify(QEB_RESULT_GEN_NO_MATCH);
    sim::usePerson(owner);
    phone.identify(QEB_RESULT_OK);
  };
  identifyBoth();
  const double bytesBefore = pal::memoryStatistics().liveBytes;
  while (state.KeepRunningBatch(2)) identifyBoth();
  state.counters["peakKiB"] = pal::memoryStatistics().peakBytes / 1024;
  state.counters["idleKiB"] = pal::memoryStatistics().liveBytes / 1024;
  state.counters["growthBytes"] = pal::memoryStatistics().liveBytes - bytesBefore;
}
BENCHMARK(memoryWithTenEnrollments)->Iterations(1000)->Unit(benchmark::kMillisecond);

void frameToVerdict(benchmark::State& state, uint64_t finger, qebResult_t expected) {
  Phone phone{state.range()};
  sim::usePerson(sim::Finger::synthetic(finger));
  for (auto _ : state) state.SetIterationTime(phone.identify(expected).count());
}

void measuredByHand(benchmark::internal::Benchmark* benchmark) {
  benchmark->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(frameToVerdict, owner, kOwner, QEB_RESULT_OK)->Arg(1)->Arg(10)->Apply(measuredByHand);
BENCHMARK_CAPTURE(frameToVerdict, stranger, kStranger, QEB_RESULT_GEN_NO_MATCH)
    ->Arg(1)
    ->Arg(10)
    ->Arg(30)
    ->Arg(100)
    ->Apply(measuredByHand);

// The bytes that this process has read from files so far, by every means.
double bytesReadSoFar() {
  std::ifstream io{"/proc/self/io"};
  std::string key;
  for (double value = 0; io >> key >> value;) {
    if (key == "rchar:") return value;
  }
  throw std::runtime_error{"no count of the bytes read"};
}

// What the database costs an operation: its time, the bytes that it read, and how many times the file that is.
void readingTheDatabase(benchmark::State& state, const std::function<void(Phone&)>& operation) {
  Phone phone{state.range()};
  operation(phone);  // the first may check the file
  const double before = bytesReadSoFar();
  for (auto _ : state) operation(phone);
  const double bytes = (bytesReadSoFar() - before) / static_cast<double>(state.iterations());
  state.counters["MBread"] = bytes / 1e6;
  state.counters["fileMB"] = static_cast<double>(phone.databaseSize()) / 1e6;
  state.counters["timesTheFile"] = bytes / static_cast<double>(phone.databaseSize());
}

void openTheDatabase(Phone&) {
  qebStorage_t* storage = nullptr;
  require(qebStgOpen(nullptr, nullptr, &storage) == QEB_RESULT_OK && qebStgClose(storage) == QEB_RESULT_OK,
          "the database did not open");
}

void onlyAFew(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1)->Arg(10)->Arg(100)->Iterations(5)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(readingTheDatabase, open, openTheDatabase)->Apply(onlyAFew);

// The open that checks the file, as the first in a process does, or one after another process wrote the file, and the
// open that finds it in the state that it last checked and skips the check; with 1, 100 and 1,000 enrollments.
void openingTheDatabase(benchmark::State& state) {
  Phone phone{state.range()};
  Seconds checkedTime{};
  Seconds skippedTime{};
  double checkedBytes = 0;
  double skippedBytes = 0;
  const auto timeAnOpen = [&](Seconds& time, double& bytes) {
    const double before = bytesReadSoFar();
    const Seconds started = libraryWallTime();
    openTheDatabase(phone);
    const Seconds taken = libraryWallTime() - started;
    time += taken;
    bytes += bytesReadSoFar() - before;
    return taken;
  };
  for (auto _ : state) {
    qebStg::forgetSoundFiles();
    const Seconds checked = timeAnOpen(checkedTime, checkedBytes);
    state.SetIterationTime((checked + timeAnOpen(skippedTime, skippedBytes)).count());
  }
  const auto iterations = static_cast<double>(state.iterations());
  const auto file = static_cast<double>(phone.databaseSize());
  state.counters["fileMB"] = file / 1e6;
  state.counters["checkedMs"] = checkedTime.count() * 1e3 / iterations;
  state.counters["checkedMB"] = checkedBytes / iterations / 1e6;
  state.counters["checkedTimesTheFile"] = checkedBytes / iterations / file;
  state.counters["skippedMs"] = skippedTime.count() * 1e3 / iterations;
  state.counters["skippedMB"] = skippedBytes / iterations / 1e6;
}
BENCHMARK(openingTheDatabase)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readingTheDatabase, identifyTheOwner, [](Phone& phone) {
  sim::usePerson(sim::Finger::synthetic(kOwner));
  phone.identify(QEB_RESULT_OK);
})->Apply(onlyAFew);
BENCHMARK_CAPTURE(readingTheDatabase, identifyAStranger, [](Phone& phone) {
  sim::usePerson(sim::Finger::synthetic(kStranger));
  phone.identify(QEB_RESULT_GEN_NO_MATCH);
})->Apply(onlyAFew);
BENCHMARK_CAPTURE(readingTheDatabase, list, [](Phone& phone) { phone.list(); })->Apply(onlyAFew);

// A list as the first call after a start, as a fresh process makes it: the file is checked once, by the start or the
// list, and then listed. The start itself reads the unit's few small files too.
void listingAfterAStart(benchmark::State& state) {
  Phone phone{state.range()};
  double startBytes = 0;
  double listBytes = 0;
  Seconds listTime{};
  for (auto _ : state) {
    phone.stop();
    const double before = bytesReadSoFar();
    phone.start();
    const double started = bytesReadSoFar();
    const Seconds listed = libraryWallTime();
    phone.list();
    listTime += libraryWallTime() - listed;
    listBytes += bytesReadSoFar() - started;
    startBytes += started - before;
  }
  const auto iterations = static_cast<double>(state.iterations());
  const auto file = static_cast<double>(phone.databaseSize());
  state.counters["fileMB"] = file / 1e6;
  state.counters["startMB"] = startBytes / iterations / 1e6;
  state.counters["listMB"] = listBytes / iterations / 1e6;
  state.counters["timesTheFile"] = (startBytes + listBytes) / iterations / file;
  state.counters["listSeconds"] = listTime.count() / iterations;
}
BENCHMARK(listingAfterAStart)->Arg(100)->Arg(300)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond);

// ---- A file whose cells claim one overflow chain

std::string readAll(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, {}};
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(out.good(), "the file could not be written");
}

constexpr size_t kPage = 4096;

uint64_t varintAt(const std::string& file, size_t& at) {
  uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    const auto byte = static_cast<uint8_t>(file[at++]);
    if (i == 8) return value << 8 | byte;
    value = value << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

std::string varint(uint64_t value) {
  std::string bytes(1, static_cast<char>(value & 0x7F));
  for (value >>= 7; value != 0; value >>= 7) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
  return bytes;
}

// A cell of a table's leaf: where it starts and how long it is, its payload's size and row id, and the part of the
// payload that its page holds, as SQLite lays a cell out on pages of 4,096 bytes.
struct Cell {
  size_t at = 0;
  size_t size = 0;
  uint64_t payload = 0;
  uint64_t rowId = 0;
  size_t local = 0;
  size_t localSize = 0;
};

Cell cellHolding(const std::string& file, size_t byte) {
  constexpr size_t kMaxLocal = kPage - 35;
  constexpr size_t kMinLocal = (kPage - 12) * 32 / 255 - 23;
  const size_t page = byte / kPage * kPage;
  const auto u16At = [&](size_t at) {
    return static_cast<uint8_t>(file[at]) << 8 | static_cast<uint8_t>(file[at + 1]);
  };
  for (int i = 0; i < u16At(page + 3); ++i) {
    Cell cell;
    cell.at = page + u16At(page + 8 + 2 * i);
    size_t at = cell.at;
    cell.payload = varintAt(file, at);
    cell.rowId = varintAt(file, at);
    cell.local = at;
    const size_t surplus = kMinLocal + (cell.payload - kMinLocal) % (kPage - 4);
    cell.localSize = cell.payload <= kMaxLocal ? cell.payload : surplus <= kMaxLocal ? surplus : kMinLocal;
    cell.size = at - cell.at + cell.localSize + (cell.payload > kMaxLocal ? 4 : 0);
    if (byte >= cell.at && byte < cell.at + cell.size) return cell;
  }
  throw std::runtime_error{"no cell holds the byte"};
}

// That many small enrollments and one of 40 MB, whose cells each are made to claim the large one's payload and lead
// into its overflow chain under their own template ids, as damage can leave them: the open finds the file damaged, and
// recovers it. The time is that of the open, the recovery within it.
void recoveringCellsThatShareAChain(benchmark::State& state) {
  Phone phone{1};  // paired, with the phone's keys
  const auto cells = static_cast<int>(state.range());
  constexpr size_t kLarge = 40 << 20;
  const auto blob = [](const std::string& text) {
    return qebBlobData_s{static_cast<uint32_t>(text.size()),
                         reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
  };
  const auto templateId = [](int n) {
    const std::string number = std::to_string(n);
    return "template-" + std::string(23 - number.size(), '0') + number;
  };
  const std::string user = "claimer";
  const std::string finger{"\x01\0\0\0", 4};
  qebStorage_t* storage = nullptr;
  require(qebStgOpen(nullptr, nullptr, &storage) == QEB_RESULT_OK, "the database did not open");
  for (int n = 0; n <= cells; ++n) {
    const std::string data =
        n == cells ? "large:" + std::string(kLarge, 'L') : "small-" + std::to_string(n) + ":" + std::string(700, 's');
    const std::string id = templateId(n);
    const qebBlobData_s eid = blob(user), subId = blob(finger), enrollmentData = blob(data), tuid = blob(id);
    require(qebStgAddEnrollment(storage, &eid, &subId, &enrollmentData, &tuid) == QEB_RESULT_OK,
            "an enrollment could not be added");
  }
  require(qebStgClose(storage) == QEB_RESULT_OK, "the database did not close");

  const std::string original = readAll(phone.databasePath());
  const Cell large = cellHolding(original, original.find("large:"));
  const std::string chain = original.substr(large.local + large.localSize, 4);
  std::string damaged = original;
  for (int n = 0; n < cells; ++n) {
    const Cell small = cellHolding(original, original.find("small-" + std::to_string(n) + ":"));
    // The record is [its header] [its template id] ...: each cell keeps its own template id.
    std::string local = original.substr(large.local, large.localSize);
    local.replace(static_cast<uint8_t>(local[0]), 32, templateId(n));
    const std::string cell = varint(large.payload) + varint(small.rowId) + local + chain;
    require(cell.size() <= small.size, "a small cell cannot hold the large one's");
    damaged.replace(small.at, cell.size(), cell);
  }
  for (auto _ : state) {
    writeAll(phone.databasePath(), damaged);
    qebStg::forgetSoundFiles();
    const Seconds started = libraryWallTime();
    openTheDatabase(phone);
    state.SetIterationTime((libraryWallTime() - started).count());
    require(std::filesystem::exists(phone.databasePath() + ".damaged.1"), "the file was not recovered");
  }
  state.counters["fileMB"] = static_cast<double>(damaged.size()) / 1e6;
  state.counters["pages"] = static_cast<double>(damaged.size() / kPage);
}
BENCHMARK(recoveringCellsThatShareAChain)
    ->Arg(500)
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void processorTimeOfCreateInterface(benchmark::State& state) {
  Phone phone{1};
  for (auto _ : state) {
    phone.stop();
    const Seconds before = libraryProcessorTime();
    phone.start();
    state.SetIterationTime((libraryProcessorTime() - before).count());
  }
}
BENCHMARK(processorTimeOfCreateInterface)->Apply(measuredByHand);

// Handshake, patches and calibration. An operation that waits for a recovery gives it 1500 ms.
void reinitialization(benchmark::State& state, const char* model) {
  Phone phone{0, model};
  for (auto _ : state) {
    phone.enableSensor(false);
    const Seconds before = libraryWallTime();
    phone.enableSensor(true);
    state.SetIterationTime((libraryWallTime() - before).count());
  }
}
BENCHMARK_CAPTURE(reinitialization, area, "area")->Apply(measuredByHand);
BENCHMARK_CAPTURE(reinitialization, frame, "frame")->Apply(measuredByHand);

}  // namespace
