#pragma once

#include <jox/IQuillmar.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "sim/finger/finger.h"
#include "sim/finger/seededRandom.h"

// The whole library behind CreateInterface, on one simulated sensor.
namespace phone {

struct Setup {
  std::string model;
  uint32_t unit = 1;
  int captureMode = 0;  // 0 leaves the choice to the library
  int views = 12;

  [[nodiscard]] std::string name() const;
};

// A new phone in a temporary folder; a process can have only one in its life. When the library asks for more touches
// than a call was given, the call is cancelled. Any failure that the finger does not explain is a std::runtime_error.
class Phone : qeb::IListener {
 public:
  explicit Phone(const Setup& setup);
  virtual ~Phone();
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  // The image that an identify hands to the matcher; empty if the touch is refused before that.
  sim::GreyImage capture(const sim::Touch& touch);

  // False if the touches ran out first, or made no template.
  bool enroll(const std::string& user, std::span<const sim::Touch> touches);
  void remove(const std::string& user);

  // The user who was recognised. A claimed user makes it a verify.
  std::optional<std::string> identify(const sim::Touch& touch, const std::string& claimed = "");

 private:
  void offer(std::span<const sim::Touch> touches);
  qebResult_t OnEvent(qeb::qebListenerEvent_t* event) override;

  std::filesystem::path root_;
  qeb::IQuillmar* service_ = nullptr;
  sim::SeededRandom random_{1};
  sim::GreyImage image_;
  std::string recognised_;
};

}  // namespace phone
