// The command line, and the simulated phone that it describes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace joxctl {

using Arguments = std::vector<std::string>;

// Ends the program with its text and exit status 2.
struct Failure : std::runtime_error {
  using runtime_error::runtime_error;
};

// What the person at the sensor is asked for.
enum class Scene : uint8_t {
  kEveryday,
  kEnrollment,   // another part of the finger at each touch
  kTestStation,  // a test station's stimulus lies on the sensor
};

struct Options {
  std::filesystem::path root;
  std::optional<std::string> sensor;  // the model that --sensor puts in the phone
  Arguments fingers;                  // one seed, or the files of one finger's impressions
  Arguments identifyWith;             // the same, for a finger that identifies the user before an enrollment
  std::string command;
  Arguments arguments;
  // The root as makeFolders opened it, held for the run; -1 before.
  mutable int rootFolder = -1;

  static Options parse(int argc, char** argv);

  // Creates the root and its data folder if need be, and holds the root open for the library.
  void makeFolders() const;
  // Gives a new phone its settings and its sensor, puts the finger where this run's simulator finds it, and returns the
  // model of the phone's sensor. Done in the run's turn, as it reads and writes the root's files.
  std::string preparePhone() const;
  // Describes what touches the sensor in this run: the finger, as the scene asks for it, or a test station's stimulus.
  void setScene(Scene scene) const { setScene(scene, fingers); }
  void setScene(Scene scene, const Arguments& finger) const;
  // The file of this run's scene. The simulator of another run on the root never reads it.
  std::filesystem::path scenePath() const;

 private:
  std::string placeSensor() const;
};

std::optional<uint32_t> numberIn(const std::string& text);

}  // namespace joxctl
