#include "tools/joxctl/sensorTest.h"

#include <fcntl.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "sim/files/ownFile.h"
#include "tools/joxctl/fileStatus.h"
#include "tools/joxctl/folders.h"
#include "tools/joxctl/service.h"
#include "tools/joxctl/userName.h"

namespace fs = std::filesystem;

namespace joxctl {
namespace {

constexpr uint32_t kPass = 1;
constexpr uint32_t kNoScriptBin = 4;
constexpr uint32_t kGenericStimulusScript = 12;
constexpr uint32_t kShutDownScript = 6666;
constexpr uint32_t kUnitNumber = 1;

// Datalog options of the sensor-test request.
constexpr uint32_t kLogCalculatedFrames = 0x8;
constexpr uint32_t kLogFile = 0x40;
constexpr uint32_t kLogBinTable = 0x800;
constexpr uint32_t kLogImages = 0x1000;

// A datalog file with the calculated frames, their images, and the table of bins.
constexpr uint32_t kDatalogOptions = kLogFile | kLogCalculatedFrames | kLogImages | kLogBinTable;

// Above the generic ids, each variant's stimulus script is the second of its decade.
constexpr uint32_t kVariantScriptsAbove = 1000;
constexpr uint32_t kStimulusInDecade = 2;

bool needsStimulus(uint32_t script) {
  return script == kGenericStimulusScript || (script > kVariantScriptsAbove && script % 10 == kStimulusInDecade);
}

// A stimulus script works on the frames and the calibration that the script before it, its no-stimulus one, leaves.
uint32_t noStimulusScriptOf(uint32_t stimulusScript) { return stimulusScript - 1; }

using Files = std::map<fs::path, int64_t>;     // when each was written last
using Writers = std::map<fs::path, uint32_t>;  // the script that wrote each file last

// Datalogs and images go into /data, and those of some scripts are copied into /data/log as well.
constexpr const char* kOutputFolders[] = {"data", "data/log"};

// A folder of outputs that is a symlink, or anything but a folder, is not the library's: it writes nothing there, and
// nothing there is looked at or changed.
bool isOutputFolder(const fs::path& folder) { return statusOf(folder).isFolder(); }

// The library writes each file as a draft beside it, whose name carries this mark, and which is nothing that a series
// has left until it has its file's name.
constexpr std::string_view kLibraryDraftMark = ".jox-draft~";

bool isDraft(const fs::path& name) { return name.string().find(kLibraryDraftMark) != std::string::npos; }

// The library does not tell what it has written, so the folders are compared. Only files count: what lies behind a
// symlink there is nothing that the library wrote, and may be nothing that this user can look at.
Files outputsIn(const fs::path& root) {
  Files files;
  for (const char* folder : kOutputFolders) {
    std::error_code error;
    if (!isOutputFolder(sim::reached(root / folder))) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator{sim::reached(root / folder), error}) {
      if (isDraft(entry.path().filename())) continue;
      if (const FileStatus status = statusOf(entry.path()); status.isFile()) {
        files[root / folder / entry.path().filename()] = status.modified;
      }
    }
  }
  return files;
}

// The folders of the outputs are their owner's alone; what the series makes is its owner's alone from the start, and
// nothing else that lies there is changed, such as a station's own notes. They are reached from the root that the run
// opened, as the library reaches them, not by the way to it, which may lead elsewhere by now.
void keepOutputsPrivate(const Options& options) {
  for (const char* folder : kOutputFolders) {
    // Each lies in the one before: below what is no folder of the library's, nothing is.
    if (!isOutputFolder(sim::reached(options.root / folder))) break;
    keepFolderPrivate(options.rootFolder, fs::absolute(options.root), folder);
  }
}

// A datalog names the images and the copy of itself that could not be written, by the phone's paths.
constexpr std::string_view kNotWrittenLines[] = {"Unable to save 2D Data to File: ",
                                                 "Unable to copy Datalog to File: "};
constexpr size_t kDatalogBound = size_t{256} << 20;

void noteUnwritten(Writers& unwritten, const fs::path& root, uint32_t script, const fs::path& datalog) {
  const sim::OwnFile file{datalog.c_str(), O_RDONLY, sim::OwnFile::Privacy::kOwnerOnly};
  const std::optional<std::string> text = file.read(kDatalogBound);
  if (!text) return;
  std::istringstream lines{*text};
  for (std::string line; std::getline(lines, line);) {
    for (const std::string_view start : kNotWrittenLines) {
      if (line.starts_with(start) && line.size() > start.size() + 1) {
        unwritten[root / line.substr(start.size() + 1)] = script;  // past the phone path's leading slash
      }
    }
  }
}

void noteWriter(Writers& writers, Writers& unwritten, const fs::path& root, uint32_t script, const Files& before,
                const Files& after) {
  for (const auto& [path, time] : after) {
    if (before.contains(path) && before.at(path) == time) continue;
    writers[path] = script;
    if (path.extension() == ".log") noteUnwritten(unwritten, root, script, path);
  }
}

// Scripts of one variant share file names, so a later one may have replaced what an earlier one wrote.
void listOutputs(const Writers& writers, const Writers& unwritten) {
  for (const auto& [path, script] : writers) {
    if (!statusOf(sim::reached(path)).isFile()) continue;
    std::printf("  %-8s %s  (script %u)\n", path.extension() == ".bmp" ? "image" : "datalog",
                printedLine(path.string()).c_str(), script);
  }
  for (const auto& [path, script] : unwritten) {
    std::printf("  not written  %s  (script %u)\n", printedLine(path.string()).c_str(), script);
  }
}

struct Outcome {
  uint32_t bin;
  bool found;           // whether the library has a script of that id for this sensor
  bool datalogWritten;  // false if the library could not begin or finish the script's datalog
};

// A script that could not be run still has a bin, which says so. One that the library does not have, or whose generic
// id no script for this sensor answers, gets bin 4, and the request fails as invalid. A sensor switched off for a
// cause has its cause told rather than a bin.
Outcome outcomeOf(Service& service, uint32_t script) {
  qeb::qebSensorTestData_t test{script, 0, kDatalogOptions, kUnitNumber};
  qeb::qebUtility_t request;
  request.cmd = qeb::QRC_SENSOR_TEST;
  request.len = sizeof test;
  request.data = reinterpret_cast<uint8_t*>(&test);
  qeb::qebUtility_t reply;

  std::optional<uint32_t> bin;
  const qebResult_t result = service.observe([&] { return service->Request(&request, &reply); },
                                             [&](const qeb::qebListenerEvent_t& event) {
                                               if (event.id == JOXEX_EVENT_SENSOR_TEST_RESULT) bin = event.status;
                                             });
  if (!bin || service.switchedOffForACause()) service.require(result, "run script " + std::to_string(script));
  const bool datalogWritten = result != QEB_RESULT_SYS_FILE_OPEN_FAILED && result != QEB_RESULT_SYS_FILE_WRITE_FAILED;
  return {bin.value(), !(bin == kNoScriptBin && result == QEB_RESULT_GEN_INVALID), datalogWritten};
}

}  // namespace

bool runSensorTests(const Options& options) {
  std::vector<uint32_t> scripts;
  for (const std::string& argument : options.arguments) {
    const std::optional<uint32_t> script = numberIn(argument);
    scripts.push_back(script ? *script : throw Failure{"SCRIPT is a number, such as 11 or 5601"});
  }

  Service service{options};
  keepOutputsPrivate(options);
  bool passed = true;
  Writers writers;
  Writers unwritten;
  uint32_t previous = 0;  // the script that ran right before, in this series
  for (const uint32_t script : scripts) {
    options.setScene(needsStimulus(script) ? Scene::kTestStation : Scene::kEveryday);
    const Files before = outputsIn(options.root);
    const auto [bin, found, datalogWritten] = outcomeOf(service, script);
    std::string remark = found ? "" : " (no such script for this sensor)";
    if (!datalogWritten) remark = " (its datalog could not be written, for the cause that the log gives)";
    if (const uint32_t first = noStimulusScriptOf(script);
        found && bin != kPass && needsStimulus(script) && previous != first) {
      remark = " (it works on what script " + std::to_string(first) + " leaves: run " + std::to_string(first) +
               " right before it, in the same series)";
    }
    previous = script;
    std::printf("script %u: bin %u%s\n", script, bin, remark.c_str());
    std::fflush(stdout);
    noteWriter(writers, unwritten, options.root, script, before, outputsIn(options.root));
    passed = passed && bin == kPass;
  }

  options.setScene(Scene::kEveryday);
  if (scripts.back() != kShutDownScript) outcomeOf(service, kShutDownScript);
  listOutputs(writers, unwritten);
  return passed;
}

}  // namespace joxctl
