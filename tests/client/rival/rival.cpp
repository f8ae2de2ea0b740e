// rival UID WATCHED PATH:PATH...: another user who keeps exchanging the two things at each pair of paths, a folder of
// his for a symlink of his say, with renameat2's RENAME_EXCHANGE, while joxctl runs. A pair PATH:@TARGET has him make
// the name missing and then a symlink to TARGET, again and again. It prints "ready" once it has
// begun; on SIGTERM it stops and prints each thing under WATCHED that anyone opened, wrote, made, removed, renamed or
// changed the mode of meanwhile ("touched NAME"), and then "exchanges N", the number of exchanges that it made.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kTouches = IN_OPEN | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

using Pair = std::pair<std::string, std::string>;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(2);
}

// Watches the folder and every folder in it, and says which watch is which. The folders are listed first, so that the
// listing is not taken for a touch.
std::map<int, std::string> watch(int notes, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> folders{folder};
  for (const auto& entry : std::filesystem::recursive_directory_iterator{folder}) {
    if (entry.is_directory() && !entry.is_symlink()) folders.push_back(entry.path());
  }
  std::map<int, std::string> watched;
  for (const std::filesystem::path& path : folders) {
    const int wd = inotify_add_watch(notes, path.c_str(), kTouches | IN_DONT_FOLLOW);
    if (wd < 0) die(path.c_str());
    watched[wd] = path.string();
  }
  return watched;
}

// The other user's loop, which ends when he is killed.
[[noreturn]] void exchange(uid_t uid, const std::vector<Pair>& pairs, std::atomic<uint64_t>& exchanges) {
  if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) die("becoming the other user");
  for (;;) {
    for (const auto& [one, other] : pairs) {
      if (other.starts_with('@')) {
        // Missing for one round, a symlink for the next.
        if (unlink(one.c_str()) == 0 || symlink(other.c_str() + 1, one.c_str()) == 0) ++exchanges;
      } else if (renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) {
        ++exchanges;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: rival UID WATCHED PATH:PATH...\n");
    return 2;
  }
  const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  std::vector<Pair> pairs;
  for (int i = 3; i < argc; ++i) {
    const std::string text = argv[i];
    const size_t colon = text.find(':');
    if (colon == std::string::npos) die("a pair without a colon");
    pairs.emplace_back(text.substr(0, colon), text.substr(colon + 1));
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  const int notes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notes < 0) die("inotify");
  const std::map<int, std::string> watched = watch(notes, argv[2]);

  void* shared =
      mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) die("mmap");
  auto& exchanges = *new (shared) std::atomic<uint64_t>{0};
  std::fflush(nullptr);
  const pid_t other = fork();
  if (other < 0) die("fork");
  if (other == 0) exchange(uid, pairs, exchanges);

  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);

  alignas(inotify_event) char buffer[4096];
  for (ssize_t length; (length = read(notes, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const auto folder = watched.find(event->wd);
      std::printf("touched %s/%s (mask %#x)\n", folder != watched.end() ? folder->second.c_str() : "?",
                  event->len > 0 ? event->name : ".", event->mask);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  std::printf("exchanges %llu\n", static_cast<unsigned long long>(exchanges.load()));
  return 0;
}
