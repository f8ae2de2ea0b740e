// The firmware's commands. Each reads its request from behind the id; the table in commands.cpp has checked the length.
#pragma once

#include "sim/firmware/firmware.h"

namespace sim {

// Finds the command for this sensor and its present mode, and runs it.
Reply dispatch(Firmware& firmware, View request);

namespace command {

// systemCommands.cpp
Reply getVersion(Firmware& firmware, Reader& in);
Reply reset(Firmware& firmware, Reader& in);
Reply getStartInfo(Firmware& firmware, Reader& in);
Reply peek(Firmware& firmware, Reader& in);
Reply poke(Firmware& firmware, Reader& in);
Reply getCustomerId(Firmware& firmware, Reader& in);
Reply findOtpRecords(Firmware& firmware, Reader& in);
Reply findItem(Firmware& firmware, Reader& in);
Reply calibrateWake(Firmware& firmware, Reader& in);

// patches.cpp
Reply loadPatch(Firmware& firmware, Reader& in);
Reply unloadPatch(Firmware& firmware, Reader& in);
Reply loadBootRecord(Firmware& firmware, Reader& in);

// flashCommands.cpp
Reply getStorageInfo(Firmware& firmware, Reader& in);
Reply formatPartition(Firmware& firmware, Reader& in);
Reply readPartition(Firmware& firmware, Reader& in);
Reply writePartition(Firmware& firmware, Reader& in);
Reply validateExtension(Firmware& firmware, Reader& in);
Reply getExtensionInfo(Firmware& firmware, Reader& in);

// ownership.cpp
Reply takeOwnership(Firmware& firmware, Reader& in);
Reply resetOwnership(Firmware& firmware, Reader& in);
Reply getCertificates(Firmware& firmware, Reader& in);

}  // namespace command
}  // namespace sim
