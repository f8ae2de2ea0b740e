// Reading the standard input key by key.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "pal/os/palFile.h"

namespace {

enum class Echo { kOff, kOn };

// Switches the terminal's line editing off for a scope. If the input is no terminal, it does nothing.
class RawTerminal {
 public:
  explicit RawTerminal(Echo echo) : isTerminal_{tcgetattr(STDIN_FILENO, &saved_) == 0} {
    if (!isTerminal_) return;
    termios raw = saved_;
    raw.c_lflag &= ~(ICANON | ECHO | ECHOCTL);
    if (echo == Echo::kOn) raw.c_lflag |= ECHO;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  ~RawTerminal() {
    if (isTerminal_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool isTerminal_;
};

}  // namespace

char* palFileGets(char* buffer, int size, FILE* file) {
  if (file != stdin) return std::fgets(buffer, size, file);
  if (size <= 0) return nullptr;
  std::memset(buffer, 0, size);

  const RawTerminal terminal{Echo::kOn};
  int length = 0;
  for (int key; length < size - 2 && (key = std::getchar()) != EOF;) {
    buffer[length++] = static_cast<char>(key);
    if (key == '\r' || key == '\n') break;
  }
  return length > 0 ? buffer : nullptr;
}

int palFileGetc(FILE* file) {
  if (file != stdin) return std::fgetc(file);
  const RawTerminal terminal{Echo::kOn};
  return std::getchar();
}

int palGetch() {
  const RawTerminal terminal{Echo::kOff};
  return std::getchar();
}

int palKbhit() {
  const RawTerminal terminal{Echo::kOff};
  const int flags = fcntl(STDIN_FILENO, F_GETFL);
  fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
  const int key = std::getchar();
  fcntl(STDIN_FILENO, F_SETFL, flags);
  if (key == EOF) std::clearerr(stdin);
  return std::ungetc(key, stdin) != EOF;
}
