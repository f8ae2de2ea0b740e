// What joxctl makes good and tells after the library's start: the shipped settings that the start's settings lack, and
// the databases that it kept aside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace joxctl {

class Service;

// Where the log ends now, so that a later look reads only what came since.
std::uintmax_t logEnd(const std::filesystem::path& root);
// The first line of the log from `from` on that holds the text, or nothing.
std::string lineSaying(const std::filesystem::path& root, std::uintmax_t from, std::string_view text);

// The settings file of a new phone, with the values that a product ships.
std::string shippedSettings();

// Puts back each shipped value that the settings lack, as after the library replaced an empty or damaged file. It adds
// them through the library, which keeps every other value, a pairing too.
void putBackShippedSettings(const Service& service);

// The copies of the enrollment database that the library keeps beside it when it sets the file aside, as damaged or as
// another version's.
class KeptDatabases {
 public:
  // Notes the copies that are there now, and the end of the log.
  explicit KeptDatabases(const std::filesystem::path& root);

  // Names on stderr each copy that has come since, with what the log says of it.
  void tellNew() const;

 private:
  std::filesystem::path root_;
  std::set<std::string> copies_;
  std::uintmax_t logEnd_;
};

}  // namespace joxctl
