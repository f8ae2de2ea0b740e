#include "sim/config.h"

#include <charconv>
#include <sstream>
#include <stdexcept>

namespace sim {
namespace {

std::optional<uint32_t> numberIn(std::string_view text) {
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
  if (error != std::errc{} || end != text.end()) return std::nullopt;
  return number;
}

[[noreturn]] void refuse(const std::string& source, const std::string& what) {
  throw std::runtime_error{source + ": " + what};
}

// A line as its reader must see it to mend it: a NUL byte or another control character would cut it short or hide.
std::string shown(std::string_view line) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= ' ' && byte != '\x7f') {
      text += c;
    } else {
      text += std::string{"\\x"} + kDigits[byte >> 4] + kDigits[byte & 0xF];
    }
  }
  return text;
}

}  // namespace

Config Config::parse(const std::string& text, const std::string& source) {
  Config config{.source = source};
  std::istringstream lines{text};
  for (std::string line; std::getline(lines, line);) {
    std::string key;
    std::string value;
    std::istringstream words{line};
    std::getline(words >> key >> std::ws, value);
    value.erase(value.find_last_not_of(" \t\r") + 1);
    const auto number = numberIn(value);

    if (key == "model" && findModel(value) != nullptr) {
      config.model = findModel(value);
    } else if (key == "unit" && number) {
      config.unitSeed = *number;
    } else if (key == "touches" && number) {
      config.touches = *number;
    } else if (key == "stimulus" && (value == "on" || value == "off")) {
      config.stimulus = value == "on";
    } else if (key == "tour" && (value == "on" || value == "off")) {
      config.tour = value == "on";
    } else if (key == "finger" && !value.empty()) {
      config.finger.push_back(value);
    } else if (!key.empty() && !key.starts_with('#')) {
      refuse(source, "cannot use the line \"" + shown(line) + "\"");
    }
  }
  return config;
}

Person Config::person() const {
  if (finger.empty()) return nullptr;
  const auto seed = finger.size() == 1 ? numberIn(finger.front()) : std::nullopt;
  const auto chosen = seed ? Finger::synthetic(*seed) : Finger::fromPgm(finger);
  if (!chosen) {
    std::string named;
    for (const std::string& impression : finger) named += (named.empty() ? "\"" : " \"") + shown(impression) + "\"";
    refuse(source, "a finger is one seed, or readable 8-bit PGM files, and " + named + " is neither");
  }
  return personWith(*chosen, touches, Spread{.tour = tour});
}

}  // namespace sim
