#include "sim/simulator.h"

#include <stdexcept>

#include "sim/board.h"

namespace sim {
namespace {

// Holds the board for one call, and lets the sensor react to whatever that call has changed.
class Access {
  std::lock_guard<std::recursive_mutex> lock_{Board::instance().mutex};

 public:
  Access() = default;
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;
  ~Access() noexcept(false) { board.driver.settle(unit); }

  Board& board = Board::instance();
  Unit& unit = board.unit();
  Hardware& hardware = unit.hardware;
};

void changeMemory(auto change) {
  const Access access;
  change(access.hardware.memory);
  access.hardware.save();
}

}  // namespace

Model model(std::string_view name) {
  const Model* found = findModel(name);
  if (found == nullptr) throw std::invalid_argument{"no simulated sensor is called " + std::string{name}};
  return *found;
}

void install(const Model& model, uint32_t unitSeed) {
  Board& board = Board::instance();
  const std::lock_guard lock{board.mutex};
  board.install(model, unitSeed);
}

Status status() {
  const Access access;
  Unit& unit = access.unit;
  const Ram& ram = unit.firmware.ram();
  return {.securityState = access.hardware.memory.securityState,
          .inBootLoader = ram.inBootLoader,
          .firmwareBuild = access.hardware.memory.firmwareBuild,
          .patchPhases = ram.patch.phases,
          .patchLevel = ram.patch.level,
          .sessionOpen = unit.firmware.session.isOpen(),
          .powered = unit.slave.powered(),
          .interruptOn = access.board.driver.interruptOn(),
          .capturing = ram.area.running() || ram.lines.running(),
          .fingerPresent = access.hardware.surface.occupied(),
          .fullHandshakes = unit.firmware.session.fullHandshakes(),
          .resumedHandshakes = unit.firmware.session.resumedHandshakes(),
          .resets = unit.slave.resets(),
          .powerCycles = unit.slave.powerCycles(),
          .touches = access.hardware.surface.touches(),
          .transfers = unit.transferCount};
}

void reset() { Access().unit.slave.reset(); }

void setSecurityState(uint8_t state) {
  changeMemory([&](Memory& memory) { memory.securityState = state; });
}

void setBootLoaderMode(bool inBootLoader) {
  const Access access;
  changeMemory([&](Memory& memory) { memory.startsInBootLoader = inBootLoader; });
  access.unit.firmware.restart();
}

Bytes partition(uint8_t id) {
  const Access access;
  const Partition* found = access.hardware.memory.partition(id);
  return found == nullptr ? Bytes{} : found->read(0, found->size);
}

void setPartition(uint8_t id, View content) {
  changeMemory([&](Memory& memory) {
    Partition* found = memory.partition(id);
    if (found == nullptr || content.size() > found->size) throw std::invalid_argument{"no partition holds that"};
    found->written = copyOf(content);
  });
}

void setOtpRecord(uint32_t tag, View data) {
  const Access access;
  std::erase_if(access.hardware.otp, [&](const OtpRecord& record) { return record.tag == tag; });
  if (!data.empty()) access.hardware.otp.push_back({kOtpCalibration, tag, copyOf(data)});
}

Bytes otpRecord(uint32_t tag) {
  const Access access;
  const auto found = std::ranges::find(access.hardware.otp, tag, &OtpRecord::tag);
  return found == access.hardware.otp.end() ? Bytes{} : found->data;
}

void forgetSessions() { Access().unit.firmware.session.forget(); }

void usePerson(const Finger& finger, uint32_t touches, const Spread& spread) {
  Access().hardware.surface.setPerson(personWith(finger, touches, spread));
}

void usePerson(std::function<std::optional<Touch>()> nextTouch) {
  Access().hardware.surface.setPerson([next = std::move(nextTouch)](uint32_t /*touchNumber*/) { return next(); });
}

void dismissPerson() { Access().hardware.surface.setPerson(nullptr); }
void promptPerson() { Access().hardware.inviteFinger(); }
void place(const Touch& touch) { Access().hardware.surface.place(touch); }
void lift() { Access().hardware.surface.lift(); }
void setStimulus(bool on) { Access().hardware.stimulus = on; }
void setSwipe(const Swipe& swipe) { Access().hardware.swipe = swipe; }

GreyImage lastTouch() {
  const Access access;
  const Hardware& hardware = access.hardware;
  const FrontEnd& frontEnd = hardware.model.frontEnd;
  const std::optional<Touch>& touch = hardware.surface.lastTouch();
  if (!touch) return {};
  if (frontEnd.transposed) return touch->window(frontEnd.columns, frontEnd.rows);
  return touch->window(hardware.model.isSwipe() ? hardware.swipe.rows : frontEnd.rows, frontEnd.columns);
}

void setFaults(const Faults& faults) { Access().hardware.faults = faults; }
Faults faults() { return Access().hardware.faults; }

void glitchAt(uint64_t transfer, Glitch glitch, uint32_t amount) {
  const Access access;
  access.unit.glitches.emplace(access.unit.transferCount + transfer, Unit::ArmedGlitch{glitch, amount});
}

void failCommand(uint8_t id, uint16_t status, uint32_t times, uint32_t skip) {
  Access().unit.firmware.taps.refusals[id] = {status, times, skip};
}

void editReplies(ReplyEditor editor) { Access().unit.firmware.taps.editReply = std::move(editor); }
void editWireReplies(ReplyEditor editor) { Access().unit.slave.editReply = std::move(editor); }
void editData(std::function<void(std::span<uint8_t>)> editor) { Access().unit.slave.editData = std::move(editor); }

void queueData(View data, bool last) {
  const Access access;
  DataQueue& queue = access.unit.firmware.ram().lines.endpoint();
  if (queue.finished() && queue.size() == 0) queue = {};
  queue.append(data);
  if (last) queue.finish();
}

void raiseDataReady() { Access().unit.dataReadyRaised = true; }

std::vector<Command> commands() { return Access().unit.commands.entries(); }

Bytes commandIds() {
  Bytes ids;
  for (const Command& command : commands()) ids.push_back(command.id());
  return ids;
}

std::vector<DriverRequest> driverRequests() { return Access().unit.requests.entries(); }
void logTransfers(bool on) { Access().unit.logsTransfers = on; }
std::vector<Transfer> transfers() { return Access().unit.transfers.entries(); }

void clearLogs() {
  const Access access;
  access.unit.commands.clear();
  access.unit.requests.clear();
  access.unit.transfers.clear();
}

AnalogSettings receivedSettings() { return Access().unit.firmware.receivedSettings; }
AnalogSettings idealSettings() { return Access().hardware.array.idealSettings(); }

std::chrono::nanoseconds timeSpent() {
  Board& board = Board::instance();
  const std::lock_guard lock{board.mutex};
  return board.timeSpent;
}

}  // namespace sim
