/*
 * Builds one simulated unit from its model and seed, and keeps its memory in a state file when a
 * folder is given. The firmware then calls in whenever a finger or stimulus could arrive, and
 * beforeTouch runs first so that it can still change either.
 */
#include "sim/hardware.h"

#include <filesystem>

#include "sim/core/factory.h"

namespace sim {
namespace {

std::string stateFileOf(const Model& model, uint32_t unitSeed, const std::string& folder) {
  if (folder.empty()) return {};
  return folder + "/sensor-" + std::string{model.name} + "-" + std::to_string(unitSeed) + ".state";
}

Memory storedOrShipped(const Model& model, const std::string& stateFile) {
  auto stored = stateFile.empty() ? std::nullopt : loadMemory(stateFile);
  if (stored) return std::move(*stored);

  Memory shipped = shippedMemory(model);
  if (stateFile.empty()) return shipped;
  std::filesystem::create_directories(std::filesystem::path{stateFile}.parent_path());
  saveMemory(shipped, stateFile);
  return shipped;
}

}  // namespace

// Each initializer uses members set before it, down to otp, which needs the array's ideal
// settings. The declaration order in the struct must therefore stay as it is.
Hardware::Hardware(const Model& unitModel, uint32_t unitSeed, const std::string& folder)
    : model{unitModel},
      serialNumber{serialNumberOf(model, unitSeed)},
      stateFile{stateFileOf(model, unitSeed, folder)},
      memory{storedOrShipped(model, stateFile)},
      array{model.frontEnd, unitSeed, memory.touchNumber},
      otp{programOtp(model, array.idealSettings())} {}

void Hardware::save() const {
  if (!stateFile.empty()) saveMemory(memory, stateFile);
}

bool Hardware::feelsStimulus() const {
  if (beforeTouch) beforeTouch();
  return stimulus;
}

void Hardware::inviteFinger() {
  if (surface.occupied()) return;
  if (beforeTouch) beforeTouch();
  // A false trigger takes the place of the touch, so touchNumber neither advances nor is saved.
  if (strikes(faults.falseTriggers)) {
    surface.triggerFalsely();
  } else if (surface.personTouches(memory.touchNumber)) {
    ++memory.touchNumber;
    save();
  }
}

}  // namespace sim
