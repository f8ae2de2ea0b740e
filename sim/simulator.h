// The simulated sensor as a test or a benchmark controls it. There is one per process, behind the device node.
// Every function may be called from any thread, also from inside an editor or a listener of the library.
//
//   sim::Model model = sim::model("frame");
//   model.flash = false;                         // any variant is a changed copy
//   sim::install(model);                         // after the host root has been set, before the node is opened
//   sim::usePerson(sim::Finger::synthetic(7));   // touches whenever the sensor waits for a finger
#pragma once

#include <chrono>
#include <functional>
#include <span>

#include "sim/faults.h"
#include "sim/finger/finger.h"
#include "sim/models.h"
#include "sim/observations.h"
#include "sim/swipe.h"

namespace sim {

// ---- The unit

// A copy of the listed model of that name. Throws for an unknown one.
Model model(std::string_view name);

// Mounts a unit, powered and idle, with no fault, finger, editor or log. The seed gives it its serial number, keys and
// analog errors. Its flash and ownership live in a file under the host root, named after the model and the seed, so
// installing the same again in the same root is a power cut and no more. The unit stays until the next install, or
// until the node is opened under another host root; then, as without any install, sim.conf decides.
void install(const Model& model, uint32_t unitSeed = 1);

Status status();

// The sensor restarts by itself, as after a discharge.
void reset();

// Changes what the unit keeps over a power cut.
void setSecurityState(uint8_t state);
void setBootLoaderMode(bool inBootLoader);
Bytes partition(uint8_t id);  // empty when there is no such partition
void setPartition(uint8_t id, std::span<const uint8_t> content);

// Replaces the OTP calibration record of that tag (its 4-byte header included); empty data removes it.
void setOtpRecord(uint32_t tag, std::span<const uint8_t> data);
Bytes otpRecord(uint32_t tag);

// The next handshake is a full one, whatever session id the host offers.
void forgetSessions();

// ---- Fingers

// From now on a person touches with this finger whenever the sensor waits for one and the host waits with it, each
// time at another place, and lifts when the capture is over. After `touches` times the person stays away.
void usePerson(const Finger& finger, uint32_t touches = kForever, const Spread& spread = {});
// The same with touches of the caller's choice. Each wait asks for one, and goes on if there is none.
// The function must not call the simulator.
void usePerson(std::function<std::optional<Touch>()> nextTouch);
void dismissPerson();
// The person touches now. For a host that reads endpoint 2 without having waited for data-ready, and would give up
// after 20 ms of a busy machine.
void promptPerson();

// Puts a finger down until lift(). On a swipe sensor the next capture draws it across and off.
void place(const Touch& touch);
void lift();

// Presses the striped stamp of the factory tests on the sensor, or takes it off.
void setStimulus(bool on);

void setSwipe(const Swipe& swipe);

// What a perfect imager would deliver of the latest touch. Empty before the first.
GreyImage lastTouch();

// ---- Faults

void setFaults(const Faults& faults);
Faults faults();

// Arms one glitch for the n-th transfer from now, counting from 1. Writes and status reads count too.
void glitchAt(uint64_t transfer, Glitch glitch, uint32_t amount = 1);

// The next `times` commands of that id are not run but answered with the status, after `skip` have passed.
void failCommand(uint8_t id, uint16_t status, uint32_t times = 1, uint32_t skip = 0);

// An editor sees every request with the reply made for it and may change or replace that reply. Null removes it.
using ReplyEditor = std::function<void(std::span<const uint8_t> request, Bytes& reply)>;
// In clear: the status word and payload of a command, before the session protects them.
void editReplies(ReplyEditor editor);
// As on the wire: records of the handshake and of the session too.
void editWireReplies(ReplyEditor editor);
// The bytes of each read of endpoint 2, which it may change in place.
void editData(std::function<void(std::span<uint8_t> data)> editor);

// ---- The bare link, for tests of the transport

// Appends bytes to endpoint 2; `last` says that no more will follow.
void queueData(std::span<const uint8_t> data, bool last);
// One data-ready: announced now, or as soon as the interrupt is switched on.
void raiseDataReady();

// ---- What happened

// The logs keep the latest few thousand entries. Transfers are logged only when asked for.
std::vector<Command> commands();
Bytes commandIds();
std::vector<DriverRequest> driverRequests();
void logTransfers(bool on);
std::vector<Transfer> transfers();
void clearLogs();

// The settings that the firmware decoded from the latest GET_PRINT, and those that would make this unit's frame flat.
AnalogSettings receivedSettings();
AnalogSettings idealSettings();

// Real time spent inside the device-node calls since the process began, for a benchmark to leave out.
std::chrono::nanoseconds timeSpent();

}  // namespace sim
