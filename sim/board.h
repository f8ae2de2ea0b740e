// The process's one simulated board: the driver, and whichever unit is mounted on it.
#pragma once

#include <chrono>
#include <mutex>

#include "sim/config.h"
#include "sim/link/driver.h"

namespace sim {

// All use is under `mutex`. It is recursive because a reply editor may call back into the simulator.
class Board {
 public:
  static Board& instance();

  // Mounts the unit of sim.conf first, if there is none yet for the present host root.
  Unit& unit();
  void install(const Model& model, uint32_t unitSeed);

  // The device node. Opening it picks up a changed sim.conf and wakes the sensor; false when it is missing. The person
  // comes from the process's scene if it names one, else from sim.conf, and is read again before each touch.
  bool open();
  void close();
  [[nodiscard]] bool isOpen() const { return openCount_ > 0; }

  std::recursive_mutex mutex;
  const char* (*findRoot)() = nullptr;
  int (*findRootFolder)() = nullptr;
  const char* (*findScene)() = nullptr;
  void (*report)(const char* complaint) = nullptr;
  std::string lastComplaint;  // told already, and not again until a call has succeeded
  Driver driver;
  std::chrono::nanoseconds timeSpent{};

 private:
  [[nodiscard]] std::string hostRoot() const;
  [[nodiscard]] std::string personText() const;
  [[nodiscard]] std::string personSource() const;  // the file that personText reads
  void mount(const Model& model, uint32_t unitSeed);
  void followConfig();
  void followConfiguredSurface();

  std::unique_ptr<Unit> unit_;
  std::string root_;
  std::optional<Config> mountedConfig_;  // none for a unit that was installed by a call
  std::string personText_;               // when the person was last taken from it
  uint32_t openCount_ = 0;
};

}  // namespace sim
