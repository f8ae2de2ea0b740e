/*
 * Finds the handler for a request by its id and the sensor's present mode, and runs it. A table
 * pairs each id with the modes that know it, the length it must have and a function of one common
 * signature; small templates bring capture methods and fixed answers into that form. Whatever the
 * table does not know in the present mode goes on to the test patch.
 */
#include "sim/firmware/commands.h"

namespace sim {
namespace {

using namespace command;

// Where a command exists.
enum Mode : uint8_t {
  kPellory = 1,
  kLurvik = 2,
  kBootLoader = 4,
  // The single modes are separate bits, so that a command's set can be tested with one AND against
  // the one mode the sensor is in.
  kRunning = kPellory | kLurvik,
  kAnywhere = kRunning | kBootLoader,
};

// No real length can be 0, since the id itself counts as a byte. Handlers marked so have to judge
// the length themselves.
constexpr size_t kAnyLength = 0;

struct Entry {
  uint8_t id;
  Mode modes;
  size_t length;  // of the whole request
  Reply (*run)(Firmware&, Reader&);
};

// The method is a template argument, so each instance is a plain function that fits Entry::run.
// The capture is looked up at every call because a restart replaces the whole Ram.
template <auto Method>
Reply onArea(Firmware& firmware, Reader& in) {
  return (firmware.ram().area.*Method)(in);
}

template <auto Method>
Reply onLines(Firmware& firmware, Reader& in) {
  return (firmware.ram().lines.*Method)(in);
}

template <FirmwareStatus Answer>
Reply always(Firmware& /*firmware*/, Reader& /*in*/) {
  return Answer;
}

// The analog settings are kept before the capture starts, because the request is moved away there;
// they stay recorded even if the start is refused.
Reply getPrint(Firmware& firmware, Reader& in) {
  auto request = parsePrintRequest(in, firmware.hardware.model);
  if (!request) return kBadParameter;
  if (request->delivery == Delivery::Image && !firmware.serves(kImagePhase)) return kBadCommand;
  firmware.receivedSettings = request->settings.analog;
  return firmware.ram().lines.start(std::move(*request));
}

Reply getAutoRestarts(Firmware& /*firmware*/, Reader& /*in*/) { return Writer{}.u32(0).take(); }

// An id may appear twice if the modes do not overlap, as 0x82 does; with an overlap the earlier
// entry would win.
constexpr Entry kCommands[] = {
    {0x01, kAnywhere, 1, getVersion},
    {0x02, kPellory, kAnyLength, getPrint},
    {0x04, kPellory, 1, onLines<&LineCapture::stop>},
    {0x05, kAnywhere, 3, reset},
    {0x06, kPellory, kAnyLength, loadPatch},
    {0x07, kAnywhere, 6, peek},
    {0x08, kAnywhere, 10, poke},
    {0x10, kAnywhere, 98, resetOwnership},
    {0x17, kPellory, 1, onLines<&LineCapture::fingerStatus>},
    {0x19, kAnywhere, 1, getStartInfo},
    {0x1A, kAnywhere, 1, unloadPatch},
    {0x3E, kAnywhere, 1, getStorageInfo},
    {0x3F, kRunning, 2, formatPartition},
    {0x40, kRunning, 13, readPartition},
    {0x41, kRunning, kAnyLength, writePartition},
    {0x42, kRunning, kAnyLength, validateExtension},
    {0x43, kRunning, 2, getExtensionInfo},
    {0x4F, kAnywhere, kAnyLength, takeOwnership},
    {0x50, kPellory, 1, getCertificates},
    {0x51, kPellory, 5, onLines<&LineCapture::readImage>},
    {0x52, kPellory, 1, onLines<&LineCapture::stop>},  // flush
    {0x57, kRunning, 3, always<kOk>},                  // idle timer
    {0x6C, kPellory, kAnyLength, calibrateWake},
    {0x6F, kPellory, 9, findOtpRecords},
    {0x72, kPellory, 1, onLines<&LineCapture::statistics>},
    {0x75, kRunning, 1, getCustomerId},
    {0x76, kPellory, kAnyLength, onLines<&LineCapture::configureWake>},
    {0x77, kPellory, 1, onLines<&LineCapture::wakeStatus>},
    {0x78, kPellory, 5, onLines<&LineCapture::readLines>},
    {0x79, kPellory, 17, always<kOk>},  // receiver selection
    {0x7B, kPellory, 1, getAutoRestarts},
    {0x7D, kBootLoader, kAnyLength, loadBootRecord},
    {0x7F, kLurvik, 9, onArea<&AreaCapture::readFrame>},
    {0x80, kLurvik, kAnyLength, onArea<&AreaCapture::acquire>},
    {0x81, kLurvik, 1, onArea<&AreaCapture::finish>},
    {0x82, kLurvik, 9, onArea<&AreaCapture::getState>},
    {0x82, kPellory, 9, always<kBadParameter>},  // known, but there is no frame state to get
    {0x86, kLurvik, 37, onArea<&AreaCapture::configureEvents>},
    {0x87, kLurvik, 5, onArea<&AreaCapture::readEvents>},
    {0x8E, kLurvik, 17, findItem},
};

// The boot loader comes first: while it runs, commands marked for the model alone do not exist.
Mode modeOf(Firmware& firmware) {
  if (firmware.ram().inBootLoader) return kBootLoader;
  return firmware.hardware.model.isLurvik() ? kLurvik : kPellory;
}

}  // namespace

// The request must not be empty; Firmware answers empty ones before they get here.
Reply dispatch(Firmware& firmware, View request) {
  Reader in{request};
  const uint8_t id = in.u8();
  for (const Entry& entry : kCommands) {
    if (entry.id != id || (entry.modes & modeOf(firmware)) == 0) continue;
    // A wrong length ends the search, so such a request never reaches the test patch.
    if (entry.length != kAnyLength && entry.length != request.size()) return kBadParameter;
    return entry.run(firmware, in);
  }
  return dispatchToTestPatch(firmware, request);
}

}  // namespace sim
