#include "sim/firmware/firmware.h"

#include "sim/firmware/commands.h"

namespace sim {
namespace {

constexpr uint8_t kHandshakeCommand = 0x44;
constexpr size_t kHandshakePrefixSize = 4;
constexpr size_t kDftSize = 7;

// The phases that the ROM of each Pellory firmware leaves to a patch. Only engineering parts are modelled so.
uint32_t phasesMissingInRom(const Model& model) {
  if (model.target != 1 || model.production) return 0;
  switch (model.minor) {
    case 6: return kSecurityPhase | kFlashPhase;
    case 7: return kSecurityPhase | kFlashPhase | kImagePhase;
    case 10: return kImagePhase;
    case 11:
    case 20:
    case 21: return kSecurityPhase | kImagePhase;
    default: return 0;
  }
}

Bytes statusAlone(FirmwareStatus status) { return Writer{}.u16(status).take(); }

}  // namespace

Bytes Firmware::answer(View request) {
  if (request.empty()) return statusAlone(kBadCommand);
  // 0x17 is also a command id, but that command is a single byte.
  if (tls::startsRecord(request, tls::kApplicationData)) return answerRecord(request);

  const bool isAlert = tls::startsRecord(request, tls::kAlert) && session.isOpen();
  const bool isHandshake =
      request.front() == kHandshakeCommand && request.size() >= kHandshakePrefixSize && !ram_->inBootLoader;
  if (!isAlert && !isHandshake) return answerCommand(request, false);

  taps.log({.request = copyOf(request), .status = kOk, .secure = isAlert});
  return isAlert ? session.answerAlert(request) : session.handshake(request.subspan(kHandshakePrefixSize));
}

Bytes Firmware::answerRecord(View record) {
  if (!session.isOpen()) {
    taps.log({.request = copyOf(record), .status = kBadCommand});
    return statusAlone(kBadCommand);
  }
  const auto request = session.unprotect(record);
  if (!request) return Session::badRecordAlert();
  // Also the reply to a command that ends the session goes out under its keys.
  return session.protect(request->empty() ? statusAlone(kBadCommand) : answerCommand(*request, true));
}

Bytes Firmware::answerCommand(View request, bool secure) {
  const Reply reply = run(request);
  taps.log({.request = copyOf(request), .status = reply.status, .secure = secure});
  Bytes bytes = Writer{}.u16(reply.status).bytes(reply.payload).take();
  if (const auto edit = taps.editReply) edit(request, bytes);  // a copy: an editor may remove itself
  return bytes;
}

Reply Firmware::run(View request) {
  const auto found = taps.refusals.find(request.front());
  if (found != taps.refusals.end() && !strikes(found->second.skip) && strikes(found->second.times)) {
    return static_cast<FirmwareStatus>(found->second.status);
  }
  return dispatch(*this, request);
}

// The only register behind the test port is the one that chooses how the next reset starts the chip.
void Firmware::writeDft(View data) {
  if (data.size() != kDftSize || !allZero(data.first(kDftSize - 1)) || data.back() > 1) return;
  hardware.memory.startsInBootLoader = data.back() == 1;
  hardware.save();
}

void Firmware::restart() {
  // A Lurvik sensor carries its session over a restart that it was asked for.
  if (!ram_->restartDue || !hardware.model.isLurvik()) session.close();
  ram_ = std::make_unique<Ram>(hardware);
  hardware.surface.release();
}

void Firmware::update() {
  ram_->area.update();
  ram_->lines.update();
}

void Firmware::hostWaits() {
  ram_->area.hostWaits();
  ram_->lines.hostWaits();
}

Signals Firmware::signals() const { return hardware.model.isLurvik() ? ram_->area.signals() : ram_->lines.signals(); }

bool Firmware::serves(PatchPhase phase) const {
  if ((ram_->patch.phases & phase) != 0) return true;
  if (hardware.model.isLurvik()) return phase != kSecurityPhase;
  if (phase == kImagePhase && hardware.memory.extensionVerified) return true;
  return (phasesMissingInRom(hardware.model) & phase) == 0;
}

}  // namespace sim
