#include "sim/deviceNode.h"

#include <cerrno>
#include <cstdio>

#include "sim/board.h"

namespace sim::node {
namespace {

constexpr std::string_view kPath = "/dev/hwnspi";
constexpr int kDescriptor = 0x5E50;  // far from any real one

// What keeps the simulator from serving, such as a line of sim.conf that it cannot use, is told on the standard error
// and where the host says, once: a start-up opens the node again and again, and meets it each time.
void complain(Board& board, const std::string& what) {
  if (what == board.lastComplaint) return;
  board.lastComplaint = what;
  static_cast<void>(std::fprintf(stderr, "simulator: %s\n", what.c_str()));
  if (board.report != nullptr) board.report(what.c_str());
}

// Runs one call of the driver, which gives 0 or an errno value. Nothing may be thrown into the library.
ptrdiff_t enter(size_t resultOfSuccess, auto call) {
  Board& board = Board::instance();
  const std::lock_guard lock{board.mutex};
  const auto start = std::chrono::steady_clock::now();
  int error = EIO;
  try {
    error = call(board);
    board.lastComplaint.clear();
  } catch (const std::exception& failure) {
    complain(board, failure.what());
  }
  board.timeSpent += std::chrono::steady_clock::now() - start;
  if (error == 0) return static_cast<ptrdiff_t>(resultOfSuccess);
  errno = error;
  return -1;
}

ptrdiff_t enterOpened(int descriptor, size_t resultOfSuccess, auto call) {
  return enter(resultOfSuccess, [&](Board& board) {
    if (descriptor != kDescriptor || !board.isOpen()) return EBADF;
    const int error = call(board);
    if (board.isOpen()) board.driver.settle(board.unit());
    return error;
  });
}

}  // namespace

void useRoot(const char* (*root)(), int (*folder)()) {
  Board::instance().findRoot = root;
  Board::instance().findRootFolder = folder;
}
void useScene(const char* (*scene)()) { Board::instance().findScene = scene; }
void useReport(void (*report)(const char* complaint)) { Board::instance().report = report; }

int open(const char* path) {
  return static_cast<int>(enter(kDescriptor, [&](Board& board) { return path == kPath && board.open() ? 0 : ENOENT; }));
}

int close(int descriptor) {
  return static_cast<int>(enterOpened(descriptor, 0, [](Board& board) {
    board.close();
    return 0;
  }));
}

int ioctl(int descriptor, uint32_t request, void* argument) {
  return static_cast<int>(
      enterOpened(descriptor, 0, [&](Board& board) { return board.driver.control(board.unit(), request, argument); }));
}

ptrdiff_t read(int descriptor, void* buffer, size_t length) {
  return enterOpened(descriptor, length, [&](Board& board) {
    return Driver::transfer(board.unit(), Bytes(length), {static_cast<uint8_t*>(buffer), length});
  });
}

ptrdiff_t write(int descriptor, const void* buffer, size_t length) {
  return enterOpened(descriptor, length, [&](Board& board) {
    return Driver::transfer(board.unit(), {static_cast<const uint8_t*>(buffer), length}, {});
  });
}

}  // namespace sim::node
