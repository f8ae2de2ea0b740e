// The kernel driver's side of the device node. The calls answer like their POSIX namesakes: -1 and errno on failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::node {

// Tells the simulator how to find the host root, where it keeps its files, and the root's descriptor if it is held
// open, from which those files are reached. Until then it keeps none.
void useRoot(const char* (*root)(), int (*folder)() = nullptr);
// Tells it how to find the file of this process's scene, which holds the person at the sensor in place of sim.conf.
// The function gives null or an empty text for none.
void useScene(const char* (*scene)());
// Tells it where to tell, besides the standard error, what keeps it from serving: an unusable line of sim.conf, a
// state file that it cannot read. Each is told once, until a call succeeds.
void useReport(void (*report)(const char* complaint));

int open(const char* path);
int close(int descriptor);
int ioctl(int descriptor, uint32_t request, void* argument);
ptrdiff_t read(int descriptor, void* buffer, size_t length);
ptrdiff_t write(int descriptor, const void* buffer, size_t length);

}  // namespace sim::node
