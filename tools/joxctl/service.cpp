#include "tools/joxctl/service.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "port/host/way/rootWalk.h"
#include "sim/files/ownFile.h"
#include "tools/joxctl/afterStart.h"

namespace joxctl {
namespace {

// The simulated person touches at once, so this much silence means that they have given up, or that the sensor has
// stopped answering.
constexpr std::chrono::seconds kSilenceLimit{3};

constexpr mode_t kOthersNothing = 0077;

// The commands whose failures concern the stored enrollments rather than the sensor.
constexpr std::string_view kEnrollmentCommands[] = {"enroll", "identify", "verify", "list", "remove"};

const char* explanationOf(qebResult_t result, bool ofEnrollments, bool sensorWentSilent) {
  switch (result) {
    case QEB_RESULT_GEN_CANCELED: return sensorWentSilent ? "the sensor stopped answering" : "no usable touch came";
    case QEB_RESULT_GEN_INVALID_VALUE: return "a finger's number is 1 to 10";
    case QEB_RESULT_GEN_USER_NOT_CACHED:
      return "that user has a finger already, and may add one only right after being identified";
    case QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED:
      return "a stored enrollment cannot be read with this phone's keys";
    case QEB_RESULT_GEN_BAD_PARAM:
      return ofEnrollments ? "a stored enrollment does not fit its ids" : "the library refused";
    case QEB_RESULT_GEN_NULL_POINTER:
      return "the sensor's device node could not be opened, for the cause that the log gives";
    case QEB_RESULT_GEN_OBJECT_DOESNT_EXIST: return "there is no such enrollment";
    case QEB_RESULT_GEN_ERROR: return "the library failed";
    case QEB_RESULT_SENSOR_MALFUNCTION: return "the sensor malfunctions";
    case QEB_RESULT_SENSOR_RECALIBRATE: return "the sensor has to be calibrated again";
    case QEB_RESULT_SENSOR_UNAVAILABLE:
    case QEB_RESULT_SENSOR_NOT_READY_FOR_USE: return "the sensor is not ready";
    case QEB_RESULT_MATCHER_EXTRACT_FAILED: return "the image is too poor";
    case QEB_RESULT_SYS_OUT_OF_MEMORY: return "the phone ran out of memory; nothing was decided about the finger";
    case QEB_RESULT_SYS_FILE_WRITE_FAILED:
      return "a file of the phone's could not be written, for the cause that the log gives";
    default: return "the library refused";
  }
}

// Whether another process holds the lock of the enrollment database, which the library waits for at each open.
bool isHeldByAnother(const std::filesystem::path& lock) {
  const int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // which lets go of the lock, if it was taken
  return held;
}

// Whether a read of the file fails at the system call, as a flash sector gone bad fails it: a file and not what it
// holds is then what the library could not use. It is read in pieces, whatever its size, only after a failure.
bool readFails(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  bool fails = false;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    static char piece[64 << 10];
    off_t offset = 0;
    for (ssize_t got = 1; got > 0; offset += got) {
      got = pread(fd, piece, sizeof piece, offset);
      if (got < 0 && errno == EINTR) got = 0;
      fails = got < 0 && errno == EIO;
      if (got < 0) break;
    }
  }
  close(fd);
  return fails;
}

// Whether the system refuses this process a thread now, as it refuses one to a process short of memory for its stack
// or of threads: a start of the library that it refused a thread fails as one whose device node did not open.
bool threadRefused() {
  pthread_t thread{};
  const int refused = pthread_create(
      &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
  if (refused == 0) pthread_join(thread, nullptr);
  return refused == EAGAIN;
}

// Why the library does not follow a symlink at the database's name to the file at the end, if what lies on the way to
// that file's folder is another user's or one that others may change, as the library judges it.
std::optional<std::string> wayRefusal(const std::filesystem::path& end) {
  host::Walked walked;
  const int fd = host::walkWay(end.parent_path().parent_path().c_str(), walked);
  if (fd >= 0) close(fd);
  const std::string at = std::string{" is reached through "} + walked.at + ", ";
  const std::string uid = "(uid " + std::to_string(walked.id) + ")";
  switch (walked.stop) {
    case host::Stop::kOthersWay: return at + "another user's " + uid + ": it is not used";
    case host::Stop::kOthersLink: return at + "a symlink of another user's " + uid + ": it is not used";
    case host::Stop::kOpenWay:
      return at + "which " +
             (walked.byGroup ? "the members of its group (gid " + std::to_string(walked.id) + ")" : "anybody") +
             " may change: it is not used";
    default: return std::nullopt;  // what the library's open then meets is said as such
  }
}

// Why the library does not use the enrollment database, if what lies at its name tells: something other than a file,
// another user's file, or one with a second name, which another user may have made. It is not opened, as a close
// would drop the library's locks on it.
std::optional<std::string> databaseRefusal(const std::filesystem::path& database) {
  struct stat status {};
  if (lstat(database.c_str(), &status) != 0) return std::nullopt;
  std::string name = "the enrollment database " + database.string();
  // The library follows one symlink at the database's name, the owner's choice, and judges what it leads to as the file
  // itself; it makes no database through one.
  if (S_ISLNK(status.st_mode)) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(database, error);
    if (error) return name + " is a symlink that cannot be read (" + error.message() + ")";
    const std::filesystem::path end = target.is_absolute() ? target : database.parent_path() / target;
    name += ", a symlink to " + target.string() + ",";
    if (const auto way = wayRefusal(end)) return name + *way;
    if (lstat(end.c_str(), &status) != 0) {
      return errno == ENOENT ? name + " leads to nothing, and no database is made at the end of a symlink"
                             : name + " leads to what cannot be looked at (" + std::strerror(errno) + ")";
    }
    if (S_ISLNK(status.st_mode)) return name + " leads to another symlink, which is not followed";
  }
  if (!S_ISREG(status.st_mode)) {
    return name +
           (S_ISDIR(status.st_mode)    ? " is a directory"
            : S_ISFIFO(status.st_mode) ? " is a FIFO"
                                       : " is a device") +
           ", not a file";
  }
  if (status.st_uid != geteuid()) {
    const passwd* owner = getpwuid(status.st_uid);
    return name + " belongs to another user, " + (owner != nullptr ? std::string{owner->pw_name} + ", " : "") + "uid " +
           std::to_string(status.st_uid) + ", and is not used";
  }
  if (const auto linked = sim::secondNameOf(database.string(), status)) return "the enrollment database " + *linked;
  // The lock beside it is judged as the database is, and refuses it all the same.
  if (const auto linked = sim::secondNameAt(database.string() + ".lock")) {
    return "the lock of the enrollment database, " + *linked;
  }
  return std::nullopt;
}

// The copy beside the enrollment database that bears the last number a copy may have, if one does: the library then
// keeps no copy of a damaged database, and leaves it as it is.
std::optional<std::filesystem::path> lastCopyBeside(const std::filesystem::path& quillmar) {
  constexpr std::string_view kCopy = "template.db.damaged.";
  constexpr std::string_view kLastNumber = "999999999999999999";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator{sim::reached(quillmar), error}) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kCopy)) continue;
    const std::string_view number = std::string_view{name}.substr(kCopy.size());
    const bool digits = !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits && (number.size() > kLastNumber.size() || number == kLastNumber)) return quillmar / name;
  }
  return std::nullopt;
}

// The library reads no settings larger than this, and leaves them as they are.
constexpr off_t kLargestSettings = off_t{1} << 20;

// Why the settings that the library met cannot be read, if a mode, an owner or their size refuses them. Anything but a
// file there reads as damaged settings, which the start replaces.
std::optional<std::string> settingsRefusal(const std::filesystem::path& settings) {
  const int fd = open(settings.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != EACCES && errno != EPERM) return std::nullopt;
    return settings.string() + " cannot be read (" + std::strerror(errno) + ")";
  }
  struct stat status {};
  const bool found = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  close(fd);
  if (const auto linked = found ? sim::secondNameOf(settings.string(), status) : std::nullopt) return linked;
  if (!found || status.st_size <= kLargestSettings) return std::nullopt;
  return settings.string() + " hold " + std::to_string(status.st_size) + " bytes, more than the " +
         std::to_string(kLargestSettings) + " that any settings take";
}

// The root, which the run's mark lies in.
const std::filesystem::path& madeRoot(const Options& options) {
  options.makeFolders();
  return options.root;
}

}  // namespace

Service::SceneFile::~SceneFile() {
  std::error_code error;
  std::filesystem::remove(sim::reached(path), error);
}

Service::Service(const Options& options)
    : root_{madeRoot(options)},
      logStart_{logEnd(root_)},
      ofEnrollments_{std::ranges::find(kEnrollmentCommands, options.command) != std::end(kEnrollmentCommands)},
      runs_{root_},
      scene_{options.scenePath()} {
  // Two starts at once would each pair a new sensor, and the settings would keep one pairing and the sensor the other.
  const Runs::Turn turn{runs_};
  runs_.sweep();
  sensor_ = options.preparePhone();
  // A phone's service runs with a mask that gives others nothing, and the library leaves some files and folders to it:
  // the sensor tests' datalogs, images and the folder of their copies.
  umask(kOthersNothing);
  const auto path = std::filesystem::read_symlink("/proc/self/exe").replace_filename("libjoxAuth.so");
  library_ = dlopen(path.c_str(), RTLD_NOW);
  if (library_ == nullptr) throw Failure{dlerror()};

  const KeptDatabases kept{root_};
  const qeb::qebInterface_t client{"joxctl", this};
  require(find<decltype(CreateInterface)>("CreateInterface")(&client, &object_), "start the library");
  kept.tellNew();
  putBackShippedSettings(*this);
}

Service::~Service() {
  find<decltype(DestroyInterface)>("DestroyInterface")(object_);
  dlclose(library_);
}

void* Service::symbol(const char* name) const {
  void* address = dlsym(library_, name);
  return address != nullptr ? address : throw Failure{dlerror()};
}

qebResult_t Service::OnEvent(qeb::qebListenerEvent_t* event) {
  const std::lock_guard lock{mutex_};
  if (observer_ != nullptr) (*observer_)(*event);
  if (event->id == JOXEX_EVENT_DEVICE_LOST) {
    lostFor_ = event->status;
    uint32_t capabilities = 0;
    if (event->data != nullptr && event->size == sizeof capabilities)
      std::memcpy(&capabilities, event->data, sizeof capabilities);
    lostSensorHasFlash_ = (capabilities & JOX_CAPABILITY_FLASH) != 0;
  }
  ++eventCount_;
  eventCame_.notify_all();
  return QEB_RESULT_OK;
}

qebResult_t Service::observe(const std::function<qebResult_t()>& operation, const Observer& observer) {
  const auto setObserver = [this](const Observer* next) {
    const std::lock_guard lock{mutex_};
    observer_ = next;
  };
  setObserver(&observer);
  const qebResult_t result = operation();
  setObserver(nullptr);
  return result;
}

qebResult_t Service::capture(const std::function<qebResult_t()>& operation, const Observer& observer) {
  const auto staysSilent = [this](const std::stop_token& done) {
    std::unique_lock lock{mutex_};
    const uint64_t seen = eventCount_;
    return !eventCame_.wait_for(lock, done, kSilenceLimit, [&] { return eventCount_ != seen; }) &&
           !done.stop_requested();
  };
  std::atomic<bool> cancelled = false;
  qebResult_t result = QEB_RESULT_OK;
  {
    std::optional<std::jthread> watchdog;
    try {
      watchdog.emplace([&](const std::stop_token& done) {
        for (unsigned int status; !done.stop_requested();) {
          if (staysSilent(done) && object_->Cancel(status) == QEB_RESULT_OK) cancelled = true;
        }
      });
    } catch (const std::system_error& refused) {
      throw Failure{"the system refused joxctl the thread that watches for a sensor gone silent (" +
                    refused.code().message() +
                    "), as it refuses one to a process short of memory: nothing was decided about the finger"};
    }
    result = observe(operation, observer);
  }
  // The same silence comes from a sensor that stopped answering in the middle of the capture: the library has then
  // begun to recover it, and the cancel only cut short the wait for that.
  if (result == QEB_RESULT_GEN_CANCELED && cancelled) sensorWentSilent_ = !sensorAnswers();
  return result;
}

bool Service::sensorAnswers() const {
  qeb::qebUtilityInArgs_t arguments{qeb::QRC_SENSOR_INFO};
  qeb::qebUtility_t request{&arguments};
  qeb::qebUtility_t reply;
  const qebResult_t result = object_->Request(&request, &reply);
  if (reply.data != nullptr) object_->FreeBuffer(reply.data);
  return result != QEB_RESULT_SENSOR_MALFUNCTION && result != QEB_RESULT_SENSOR_UNAVAILABLE &&
         result != QEB_RESULT_SENSOR_NOT_READY_FOR_USE;
}

void Service::require(qebResult_t result, const std::string& what) const {
  if (result == QEB_RESULT_OK) return;
  const bool sensorOff = result == QEB_RESULT_SENSOR_UNAVAILABLE || result == QEB_RESULT_SENSOR_NOT_READY_FOR_USE;
  if (result == QEB_RESULT_SENSOR_PAIRING_REFUSED || (sensorOff && lostFor_ == QEB_RESULT_SENSOR_PAIRING_REFUSED)) {
    // Seconds of noise on the link read as such a refusal too, and the library starts the sensor again at each
    // request: a later run heals that. Only a refusal that stays tells of other keys.
    constexpr std::string_view kNoiseOrOwner =
        ": noise on the link that lasted seconds, or other keys that own it. The library tries it again at every "
        "request, so a run after the noise is served; ";
    if (lostSensorHasFlash_) {
      fail(result, what,
           std::string{"the sensor refuses the pairing kept in its own flash"} + std::string{kNoiseOrOwner} +
               "if it stays refused, it is owned by other keys than those it keeps, and is left to them (no settings "
               "file holds this pairing)");
    }
    fail(result, what,
         "the sensor refuses the pairing kept in " + (root_ / "data/quillmar/QuillmarPersistentData").string() +
             std::string{kNoiseOrOwner} +
             "if it stays refused, these settings are not its owner's: put back those saved since its last pairing, "
             "or remove them to pair it anew");
  }
  // A sensor switched off before it ever served answers a capture as an object in no state to serve, and the command
  // whose captures found the endpoint stuck fails as they did.
  const bool failsAsSwitchedOff =
      sensorOff || result == QEB_RESULT_GEN_INVALID || result == QEB_RESULT_SENSOR_MALFUNCTION;
  if (failsAsSwitchedOff && lostFor_ == QEB_RESULT_SENSOR_MALFUNCTION) {
    fail(result, what,
         "the sensor's fingerprint endpoint (endpoint 2) never empties: it claims data however often it is read, so "
         "no capture can be taken, and the library has switched the sensor off until the next start");
  }
  const std::filesystem::path quillmar = root_ / "data/quillmar";
  if (sensorOff && lostFor_ == QEB_RESULT_SYS_FILE_READ_FAILED) {
    fail(result, what,
         "the settings " + (quillmar / "QuillmarPersistentData").string() +
             " hold a value that cannot be used, which the log names: the sensor stays off until it is mended");
  }
  if (const auto refusal = sensorOff ? settingsRefusal(quillmar / "QuillmarPersistentData") : std::nullopt) {
    fail(result, what, "the settings " + *refusal + ": the sensor stays off until they can be read");
  }
  if (const auto linked =
          ofEnrollments_ && (result == QEB_RESULT_SYS_FILE_OPEN_FAILED || result == QEB_RESULT_SYS_FILE_READ_FAILED)
              ? sim::secondNameAt(quillmar / "qlmfpssc")
              : std::nullopt) {
    fail(result, what, "this phone's keys cannot be read: " + *linked + "; the enrollments are kept");
  }
  if (ofEnrollments_ && (result == QEB_RESULT_SYS_FILE_OPEN_FAILED || result == QEB_RESULT_SYS_FILE_READ_FAILED) &&
      readFails(quillmar / "qlmfpssc")) {
    fail(result, what,
         "this phone's keys, " + (quillmar / "qlmfpssc").string() +
             ", cannot be read: a read of the file fails (Input/output error), as on flash that has gone bad: the "
             "enrollments are kept, and are recognised again once the keys read");
  }
  if (ofEnrollments_ && (result == QEB_RESULT_SYS_FILE_OPEN_FAILED || result == QEB_RESULT_SYS_FILE_READ_FAILED)) {
    fail(result, what,
         "this phone's keys, " + (quillmar / "qlmfpssc").string() +
             ", are there but cannot be read (a mode or an owner that refuses the library, or something other than a "
             "file at that name): the enrollments are kept, and are recognised again once the keys can be read");
  }
  if (result == QEB_RESULT_MATCHER_PARAMETER_FAILED) {
    fail(result, what,
         "the matcher refuses a limit in the settings " + (quillmar / "QuillmarPersistentData").string() +
             ", which the log names, such as a maxEnrollAttempts over 18");
  }
  if (ofEnrollments_ && result == QEB_RESULT_GEN_ERROR && diskIsFull()) {
    fail(result, what, "the disk that holds " + quillmar.string() + " is full: nothing was stored");
  }
  if (result == QEB_RESULT_SYS_FILE_WRITE_FAILED && diskIsFull()) {
    fail(result, what, "the disk that holds " + quillmar.string() + " is full: the phone's keys could not be stored");
  }
  if (ofEnrollments_ && result == QEB_RESULT_GEN_ERROR && readFails(quillmar / "template.db")) {
    fail(result, what,
         "the enrollment database " + (quillmar / "template.db").string() +
             " cannot be read: a read of the file fails (Input/output error), as on flash that has gone bad: it is "
             "left as it is, and used again once it reads");
  }
  if (const auto refusal =
          ofEnrollments_ && result == QEB_RESULT_GEN_ERROR ? databaseRefusal(quillmar / "template.db") : std::nullopt) {
    fail(result, what, *refusal);
  }
  if (const auto last = ofEnrollments_ && result == QEB_RESULT_GEN_ERROR ? lastCopyBeside(quillmar) : std::nullopt) {
    fail(result, what,
         "the enrollment database " + (quillmar / "template.db").string() +
             " cannot be used, and no copy of it can be kept aside: " + last->string() +
             " bears the last number that a copy may have; move that file away, and the next run looks again");
  }
  if (ofEnrollments_ && result == QEB_RESULT_GEN_ERROR) {
    const std::filesystem::path lock = quillmar / "template.db.lock";
    fail(result, what,
         isHeldByAnother(lock) ? "the enrollment database is locked: " + lock.string() + " is held by another process"
                               : "the enrollment database " + (quillmar / "template.db").string() +
                                     " cannot be used, for the cause that the log gives");
  }
  if (result == QEB_RESULT_GEN_NULL_POINTER) {
    if (const auto shortage = startShortOfMemory()) fail(result, what, *shortage);
  }
  // Without a cause given, 206 comes from a sensor that the library is still recovering when the start has ended.
  if (result == QEB_RESULT_SENSOR_NOT_READY_FOR_USE && lostFor_ == QEB_RESULT_OK) {
    fail(result, what,
         "the sensor is not ready: the library is still bringing it up, as after a reset or seconds of noise on the "
         "link, and goes on while the service runs; a later run is served, or names the cause");
  }
  fail(result, what, explanationOf(result, ofEnrollments_, sensorWentSilent_));
}

// Whoever can write to the log can write that line into it, so the line counts only where the disk bears it out.
bool Service::diskIsFull() const {
  constexpr uint64_t kNearlyFull = 1 << 20;  // more than any one write of an enrollment needs
  struct statvfs disk {};
  if (statvfs((root_ / "data/quillmar").c_str(), &disk) != 0) return false;
  return uint64_t{disk.f_bavail} * disk.f_frsize < kNearlyFull &&
         !lineSaying(root_, logStart_, "the disk is full").empty();
}

// Why the library could not start, if it was short of memory: the log's line counts where the system bears it out, by
// a bound on the process's memory or by refusing a thread now.
std::optional<std::string> Service::startShortOfMemory() const {
  constexpr struct {
    std::string_view logged;
    const char* what;
  } kShortages[] = {
      {"Failed to create the requested thread", "the system refused it a thread (Resource temporarily unavailable)"},
      {"failed to map segment from shared object", "SQLite's library could not be mapped into memory"},
  };
  rlimit memory{};
  const bool bounded = getrlimit(RLIMIT_AS, &memory) == 0 && memory.rlim_cur != RLIM_INFINITY;
  for (const auto& [logged, what] : kShortages) {
    if (lineSaying(root_, logStart_, logged).empty() || !(bounded || threadRefused())) continue;
    return "the library could not start: " + std::string{what} + ", as for a process short of memory" +
           (bounded ? " (this one may map " + std::to_string(memory.rlim_cur >> 10) + " KB)" : std::string{}) +
           "; nothing was decided about the finger";
  }
  return std::nullopt;
}

void Service::fail(qebResult_t result, const std::string& what, const std::string& explanation) const {
  throw Failure{"cannot " + what + ": " + explanation + " (result " + std::to_string(result) + "; see " +
                (root_ / "jox.log").string() + ")"};
}

}  // namespace joxctl
