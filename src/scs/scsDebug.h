// The debug module of the sensor services, which scsInit sets up, and its groups of trace sites.
#pragma once

#include "pal/debug/palTrace.h"

extern DbgInfo_t gScsDbg;

namespace scs {

inline constexpr pal::TraceSystem kSystemGeneral{&gScsDbg, 0x10};     // whatever has no group of its own
inline constexpr pal::TraceSystem kSystemDevice{&gScsDbg, 0x100};     // the device record and the command path
inline constexpr pal::TraceSystem kSystemCommands{&gScsDbg, 0x400};   // wrappers, encoders and reply callbacks
inline constexpr pal::TraceSystem kSystemSession{&gScsDbg, 0x800};    // the secure channel
inline constexpr pal::TraceSystem kSystemSecurity{&gScsDbg, 0x1000};  // pairing, keys and the host partition

}  // namespace scs
