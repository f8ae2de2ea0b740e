// The runs of joxctl on one root. A phone has one fingerprint service, so runs at once take turns to bring the library
// up, as that service's one start would; after it they work side by side, as the phone's people do.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace joxctl {

class Runs {
 public:
  // Marks this run as live on the root, which must exist, until the object goes.
  explicit Runs(const std::filesystem::path& root);
  ~Runs();
  Runs(const Runs&) = delete;
  Runs& operator=(const Runs&) = delete;

  // The start-up is this run's alone while one is held.
  class Turn {
   public:
    explicit Turn(const Runs& runs);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    int file_;
  };

  // The enrollments of one user are this run's alone while one is held, whatever the finger, so that two runs never
  // both find the user without the finger, or without any, and store what only one of them may. Its keys are the
  // skeletons of the names that the user may be, so that the users whose names look alike take turns too, and no two
  // of them are stored at once. Enrollments of other users go on side by side.
  class Enrollment {
   public:
    Enrollment(const Runs& runs, const std::vector<std::string>& keys, const std::string& user);
    ~Enrollment();
    Enrollment(const Enrollment&) = delete;
    Enrollment& operator=(const Enrollment&) = delete;

   private:
    int file_;
    std::vector<off_t> bytes_;
  };

  // Removes the scenes and drafts of runs that have ended, which a kill leaves behind. Call it during a turn, before
  // this run writes anything: a run writes its first file in its own turn, so none of a live one's can be taken.
  void sweep() const;

  // The names of a run's own files carry its pid: its scene in the root, and the draft beside a file that it writes.
  static std::filesystem::path scenePath(const std::filesystem::path& root);
  static std::filesystem::path draftPath(const std::filesystem::path& path);
  // Whether a file of the root so named is the runs' own: their lock, a scene or a draft.
  static bool keeps(std::string_view name);

 private:
  bool isLive(pid_t run) const;

  std::filesystem::path root_;
  int file_;
};

}  // namespace joxctl
