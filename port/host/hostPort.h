// Controls of the host port, for programs that link it. Those that only load the library use the environment.
#pragma once

#include <cstdint>

// Under the root lie:
//   data/          the phone's /data
//   jox.log        the Android log and the console
//   shell.log      the commands given to the shell, which are not run
//   properties/    one file for each system property
//   boot_id        the phone's /proc/sys/kernel/random/boot_id, made at the first look: removing it switches the
//                  phone off, and the next look starts it again
// The simulated sensor is chosen in the root's sim.conf. The person at it is the one in the file that JOX_SIM_SCENE
// names, for this process alone, or else the one in sim.conf.
namespace host {

// JOX_HOST_ROOT, or else jox-root in the current directory, as a path from the top; walked to on first use, its way
// judged, made where it is missing, and opened then. Every file in it is reached from that descriptor, whatever a
// rename does to the way there afterwards. A program that walked to the root and holds it open may name its
// descriptor in JOX_HOST_ROOT_FD, which must be that same folder. Empty where the root's path is too long.
const char* root();
// The root, open; -1 if it could not be opened.
int rootFolder();
// Moves to another root. The library must not be in use.
void setRoot(const char* folder);

// Divides the real duration of every sleep (JOX_HOST_CLOCK_SPEED). The sleeping thread's tick count still advances in
// full, so its time-outs come sooner, while work, other threads and event waits keep their real time.
void setClockSpeed(uint32_t factor);

// True on a thread that is inside a call of the device node. What the simulator allocates there is the sensor's own.
bool insideDevice();

}  // namespace host
