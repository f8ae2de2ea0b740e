// The device node of the host port: the simulator stands where a phone has its kernel driver.
#include "pal/palPort.h"
#include "port/host/hostPort.h"
#include "sim/deviceNode.h"

#include <cstdlib>

namespace {

const char* scene() { return std::getenv("JOX_SIM_SCENE"); }

// Android's priority of an error line.
constexpr int kErrorPriority = 6;

// The phone's log is where its owner looks for why the sensor does not start.
void logComplaint(const char* complaint) { palPortLog(kErrorPriority, "simulator", complaint); }

thread_local int tCallsInside = 0;

// Marks the thread as inside the device node for one call.
struct Inside {
  Inside() { ++tCallsInside; }
  ~Inside() { --tCallsInside; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

[[gnu::constructor]] void tellSimulatorOfRoot() {
  // The simulator's files lie in the root, and are reached from the port's descriptor of it, as the library's are.
  sim::node::useRoot(host::root, host::rootFolder);
  sim::node::useScene(scene);
  sim::node::useReport(logComplaint);
}

}  // namespace

bool host::insideDevice() { return tCallsInside != 0; }

int palPortDeviceOpen(const char* path, int /*flags*/) {
  const Inside inside;
  return sim::node::open(path);
}

int palPortDeviceIoctl(int fd, uint32_t request, void* argument) {
  const Inside inside;
  return sim::node::ioctl(fd, request, argument);
}

ssize_t palPortDeviceRead(int fd, void* data, size_t size) {
  const Inside inside;
  return sim::node::read(fd, data, size);
}

ssize_t palPortDeviceWrite(int fd, const void* data, size_t size) {
  const Inside inside;
  return sim::node::write(fd, data, size);
}

int palPortDeviceClose(int fd) {
  const Inside inside;
  return sim::node::close(fd);
}
