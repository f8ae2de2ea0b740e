// joxctl stands in for a phone's fingerprint service. Each run starts the library, does one thing and stops it.
#include <fcntl.h>
#include <jox/qebMatcher.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sim/files/ownFile.h"
#include "sim/models.h"
#include "tools/joxctl/enrollments.h"
#include "tools/joxctl/folders.h"
#include "tools/joxctl/sensorTest.h"
#include "tools/joxctl/service.h"
#include "tools/joxctl/userName.h"

namespace joxctl {
namespace {

using Event = qeb::qebListenerEvent_t;

enum ExitStatus { kSuccess = 0, kRefused = 1, kError = 2 };

std::string textOf(const qebBlobData_s& blob) { return {blob.pData, blob.pData + blob.length}; }

uint32_t fingerNumber(const std::string& text) {
  const uint32_t finger = numberIn(text).value_or(0);
  if (finger < qeb::QEB_FINGER_FIRST || finger > qeb::QEB_FINGER_LAST) throw Failure{"FINGER is a number from 1 to 10"};
  return finger;
}

ExitStatus listSensors(const Options&) {
  for (const sim::Model& model : sim::kModels) {
    std::printf("%-15s %s\n", std::string{model.name}.c_str(), std::string{model.summary}.c_str());
  }
  return kSuccess;
}

ExitStatus showInfo(const Options& options) {
  Service service{options};
  qeb::qebUtilityInArgs_t arguments{qeb::QRC_SENSOR_INFO};
  qeb::qebUtility_t request{&arguments};
  qeb::qebUtility_t reply;
  service.require(service->Request(&request, &reply), "read the sensor information");
  const auto& info = *reinterpret_cast<const qeb::qebSensorInfo_t*>(reply.data);

  std::printf("sensor    %s (flex id %u)\nserial    ", service.sensor().c_str(), info.flexId);
  for (const uint8_t byte : info.serialNumber) std::printf("%02X", byte);
  std::printf("\nfirmware  %s\n", info.firmwareVersion);
  // Paired is what this phone can use: an owned sensor whose keys it does not hold is served over the plain link.
  std::printf("paired    %s\n", (info.capabilities & JOX_CAPABILITY_SECURE_SESSION) != 0 ? "yes" : "no");
  service->FreeBuffer(reply.data);
  return kSuccess;
}

ExitStatus calibrate(const Options& options) {
  Service service{options};
  service.require(service->CalibrateDevice(), "calibrate");
  std::puts("calibrated");
  return kSuccess;
}

ExitStatus capture(const Options& options) {
  Service service{options};
  const std::string& path = options.arguments[0];
  if (const std::string phones = phonesFileAt(options.rootFolder, path); !phones.empty()) {
    throw Failure{printedLine(path) + " " + phones + ": it cannot be written"};
  }
  const auto toBitmap = service.find<decltype(qebImageToBitmapBits)>("qebImageToBitmapBits");
  std::vector<uint8_t> bitmap;
  std::string size;
  const auto keepImage = [&](const Event& event) {
    auto* image = static_cast<qebImage_t*>(event.data);
    uint32_t length = 0;
    if (event.id != JOXEX_EVENT_IMAGE || event.size <= sizeof *image) return;
    toBitmap(image, nullptr, &length);
    bitmap.resize(length);
    if (toBitmap(image, bitmap.data(), &length) != QEB_RESULT_OK) bitmap.clear();
    size = std::to_string(image->columns) + " x " + std::to_string(image->rows);
  };
  service.require(service.capture([&] { return service->GetFingerprintImage(); }, keepImage), "capture");
  if (bitmap.empty()) throw Failure{"the touch gave no image"};

  // The print is the user's, and only its owner may read it, whatever the umask.
  sim::OwnFile file{path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, sim::OwnFile::Privacy::kOwnerOnly};
  if (file.foreign() != nullptr) throw Failure{file.refusal() + ": it cannot be written"};
  if (!file.write({reinterpret_cast<const char*>(bitmap.data()), bitmap.size()}) || fsync(file.fd()) != 0) {
    throw Failure{"cannot write " + path};
  }
  std::printf("saved %s image as %s\n", size.c_str(), printedLine(path).c_str());
  return kSuccess;
}

const char* remarkOn(const joxExEnrollProgress_t& step) {
  if (step.stepStatus == QEB_RESULT_OK) return "";
  return step.imageStatus == QEB_ENROLL_IMAGE_REDUNDANT ? " (much like an earlier touch)" : " (too little detail)";
}

// The user's name and finger, or nothing for no match. Verifies the claimed user, if there is one.
std::optional<std::string> matchOf(Service& service, const Options& options, const qebBlobData_s& claimed,
                                   const std::string& what) {
  qeb::qebIdentifyUser_t request{claimed.length, claimed.pData};
  std::string match;
  const auto noteMatch = [&](const Event& event) {
    if ((event.id != JOXEX_EVENT_IDENTIFY_DONE && event.id != JOXEX_EVENT_VERIFY_DONE) || event.status != 0) return;
    const auto& result = *static_cast<const joxExAuthResult_t*>(event.data);
    uint32_t finger = 0;
    std::memcpy(&finger, result.subId.pData, std::min<size_t>(result.subId.length, sizeof finger));
    match = printedName(textOf(result.userId)) + " " + std::to_string(finger);
  };
  const qebResult_t result = service.capture([&] { return service->Identify(request); }, noteMatch);
  if (metDamage(result)) explainDamage(service, options, result);
  if (result == QEB_RESULT_MATCHER_EXTRACT_FAILED) std::puts("the image has too little detail to compare");
  if (result == QEB_RESULT_GEN_NO_MATCH || result == QEB_RESULT_MATCHER_EXTRACT_FAILED) return std::nullopt;
  service.require(result, what);
  return match;
}

// The stored user whom the name names exactly, else the name that a new user so named would be stored under, which
// looks like no stored user's.
std::string userOrNew(Service& service, const std::string& given) {
  if (std::string stored = storedUserNamed(service, given); !stored.empty()) return stored;
  std::string name = newUserNamed(given);
  if (const std::string alike = lookAlikeOf(name, storedUsers(service)); !alike.empty()) {
    const std::vector<std::string> printed = printedNames({name, alike});  // told apart
    throw Failure{printed[0] + " looks like " + printed[1] +
                  ", a stored user, and would be taken for that user: choose another name, or name that user as "
                  "'list' prints it"};
  }
  return name;
}

// What keeps the library from writing the enrollment database, said; empty if nothing does. Its file is not opened
// here, as a close would drop the library's locks on it; and SQLite writes a journal beside it.
std::string unwritableDatabase(const Service& service) {
  const std::filesystem::path quillmar = service.root() / "data/quillmar";
  const std::filesystem::path database = quillmar / "template.db";
  const auto refuses = [](const std::filesystem::path& path) {
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS);
  };
  if (refuses(quillmar)) {
    return "the folder of the enrollment database, " + quillmar.string() + ", cannot be written (" +
           std::strerror(errno) + ")";
  }
  if (refuses(database)) {
    return "the enrollment database " + database.string() + " cannot be written (" + std::strerror(errno) + ")";
  }
  return {};
}

ExitStatus enroll(const Options& options) {
  const uint32_t finger = fingerNumber(options.arguments[1]);
  const std::string& given = options.arguments[0];
  checkGivenName(given);
  Service service{options};
  // A second template of the finger would match as that finger too, and go with it at its removal; a user who has a
  // finger adds one only once recognised; and a new name may not look like a stored one. Asked before the first touch,
  // and asked of no other run that enrolls a finger of the user, or of one whose name looks like it, meanwhile.
  std::vector<std::string> keys;
  for (const NameForm& form : formsOf(given)) keys.push_back(skeletonOf(form.name));
  const Runs::Enrollment alone{service.runs(), keys, given};
  const std::string user = userOrNew(service, given);
  const qebBlobData_s userId = blobOf(user);
  qeb::qebEnrollUser_t request{finger, &userId, 0};
  if (hasFinger(service, user, request.fingerIndex)) {
    const std::string enrollment = printedName(user) + " " + std::to_string(request.fingerIndex);
    throw Failure{enrollment + " is enrolled already: to enroll it anew, remove it first (joxctl remove " + enrollment +
                  ")"};
  }
  // The library meets a database that it may not write only as it stores the template, after every touch.
  if (const std::string unwritable = unwritableDatabase(service); !unwritable.empty()) {
    throw Failure{"cannot enroll: " + unwritable +
                  ": the enrollments in it are kept, and a finger can be enrolled once it can"};
  }
  // A phone lets a user add a finger only right after one of theirs was recognised, within the same start.
  if (!options.identifyWith.empty()) {
    options.setScene(Scene::kEveryday, options.identifyWith);
    const auto match = matchOf(service, options, blobOf(user), "identify " + user);
    if (!match) {
      std::puts(("no match: the finger of --identify-with is none of " + printedName(user) + "'s").c_str());
      return kRefused;
    }
    std::printf("identified %s\n", match->c_str());
  }
  int touches = 0;
  const auto showProgress = [&](const Event& event) {
    if (event.id != JOXEX_EVENT_ENROLL_PROGRESS) return;
    const auto& step = *static_cast<const joxExEnrollProgress_t*>(event.data);
    std::printf("touch %2d: %3u %%%s\n", ++touches, step.progressPercent, remarkOn(step));
  };
  // A phone asks for another part of the finger at each touch, so that the template covers more of it.
  options.setScene(Scene::kEnrollment);
  const qebResult_t result = service.capture([&] { return service->Enroll(request); }, showProgress);
  options.setScene(Scene::kEveryday);
  service.require(result, "enroll");
  std::printf("enrolled %s %u\n", printedName(user).c_str(), request.fingerIndex);
  return kSuccess;
}

// With a user among the arguments, verifies that one; a name that is no stored user's is said to be so, before any
// touch.
ExitStatus identify(const Options& options) {
  const bool verifies = !options.arguments.empty();
  if (verifies) checkGivenName(options.arguments[0]);
  Service service{options};
  const std::string user = verifies ? storedUserOf(service, options.arguments[0], "verify") : std::string{};
  const qebBlobData_s claimed = user.empty() ? qebBlobData_s{} : blobOf(user);
  const auto match = matchOf(service, options, claimed, options.command);
  if (match && service.diskIsFull()) {
    std::fprintf(stderr,
                 "joxctl: the disk that holds %s is full: the match stands, but the template that it improved could "
                 "not be stored\n",
                 (service.root() / "data/quillmar").c_str());
  } else if (const std::string unwritable = match ? unwritableDatabase(service) : ""; !unwritable.empty()) {
    std::fprintf(stderr, "joxctl: %s: the match stands, but no template that it improves can be stored\n",
                 unwritable.c_str());
  }
  std::puts(match ? ("match " + *match).c_str() : "no match");
  return match ? kSuccess : kRefused;
}

ExitStatus list(const Options& options) {
  Service service{options};
  const std::vector<Enrollment> enrollments = storedEnrollments(service);
  std::vector<std::string> users;
  for (const Enrollment& enrollment : enrollments) {
    if (users.empty() || users.back() != enrollment.user) users.push_back(enrollment.user);
  }
  const std::vector<std::string> printed = printedNames(users);
  for (size_t user = 0, i = 0; i < enrollments.size(); ++i) {
    if (enrollments[i].user != users[user]) ++user;
    std::printf("%s %u\n", printed[user].c_str(), enrollments[i].finger);
  }
  return kSuccess;
}

ExitStatus remove(const Options& options) {
  const Arguments& arguments = options.arguments;
  checkGivenName(arguments[0]);
  const uint32_t finger = arguments.size() > 1 ? fingerNumber(arguments[1]) : qeb::QEB_FINGER_ALL;
  Service service{options};
  // The library removes every finger of a user that it does not know without a word.
  const std::string user =
      storedUserOf(service, arguments[0], "remove",
                   finger == qeb::QEB_FINGER_ALL ? "there is no such user" : "there is no such enrollment");
  const qebBlobData_s userId = blobOf(user);
  service.require(service->RemoveEnrolledFinger(&userId, finger), "remove");
  const std::string printed = printedName(user);
  std::printf("removed %s\n",
              (arguments.size() > 1 ? printed + " " + std::to_string(finger) : "every finger of " + printed).c_str());
  return kSuccess;
}

ExitStatus sensorTest(const Options& options) { return runSensorTests(options) ? kSuccess : kRefused; }

ExitStatus showHelp(const Options&);

struct Command {
  const char* name;
  const char* parameters;
  size_t fewest, most;
  ExitStatus (*run)(const Options&);
  const char* summary;
};

constexpr Command kCommands[] = {
    {"sensors", "", 0, 0, listSensors, "list the simulated sensors"},
    {"info", "", 0, 0, showInfo, "describe the sensor; like any command, pairs it first if it is new"},
    {"calibrate", "", 0, 0, calibrate, "calibrate the sensor again"},
    {"capture", "OUT.bmp", 1, 1, capture, "save the image of one touch"},
    {"enroll", "USER FINGER", 2, 2, enroll,
     "enroll the finger as the user's finger 1 to 10, one that they lack; see --identify-with"},
    {"identify", "", 0, 0, identify, "print 'match USER FINGER' or 'no match'"},
    {"verify", "USER", 1, 1, identify, "the same, among that user's fingers only"},
    {"list", "", 0, 0, list, "print 'USER FINGER' for each enrollment"},
    {"remove", "USER [FINGER]", 1, 2, remove, "remove one finger of the user, or all"},
    {"sensor-test", "SCRIPT...", 1, SIZE_MAX, sensorTest,
     "run factory test scripts and print the bin of each; 1 is a pass"},
    {"help", "", 0, 0, showHelp, "print this text"},
};

ExitStatus showHelp(const Options&) {
  std::puts(
      "usage: joxctl [--root DIR] [--sensor MODEL] [--finger SEED|FILE.pgm]... [--identify-with SEED|FILE.pgm]...\n"
      "              COMMAND\n\n"
      "Drives libjoxAuth.so and a simulated sensor as a phone's fingerprint service would.\n\n"
      "  --root DIR      where the phone's files and jox.log lie (default: $JOX_HOST_ROOT, else ./jox-root)\n"
      "  --sensor MODEL  puts that sensor in the phone, whose sim.conf keeps it (a new phone has area)\n"
      "  --finger SEED   who touches it in this run: the synthetic finger of that number (default: 1)\n"
      "  --finger FILE   or a PGM image at about 363 dpi; repeat it for more impressions of the same finger\n"
      "  --identify-with SEED|FILE\n"
      "                  for enroll: first recognise the user by a finger of theirs, as a phone must before it\n"
      "                  adds a finger to a user who has one; then enroll the --finger\n");
  for (const Command& command : kCommands) {
    std::printf("  %-22s %s\n", (std::string{command.name} + " " + command.parameters).c_str(), command.summary);
  }
  std::printf("\n%s.\n", kUserNameRule);
  std::puts("Exit status: 0 success, 1 no match or a failed test, 2 error.");
  return kSuccess;
}

ExitStatus run(const Options& options) {
  for (const Command& command : kCommands) {
    if (options.command != command.name) continue;
    if (options.arguments.size() < command.fewest || options.arguments.size() > command.most) {
      throw Failure{"usage: joxctl [OPTION]... " + options.command + " " + command.parameters};
    }
    return command.run(options);
  }
  throw Failure{(options.command.empty() ? "no command" : "unknown command " + options.command) + "; try --help"};
}

}  // namespace
}  // namespace joxctl

int main(int argc, char** argv) {
  try {
    return joxctl::run(joxctl::Options::parse(argc, argv));
  } catch (const std::exception& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "joxctl: %s\n", joxctl::printedLine(failure.what()).c_str());
    return joxctl::kError;
  }
}
