// The ids of the test patches that the shipped setups name.
#pragma once

#include <cstdint>

namespace snsrTest::patches {

inline constexpr uint32_t kModuleTest607 = 0x1F;
inline constexpr uint32_t kModuleTest611 = 0x42;
inline constexpr uint32_t kModuleTest620 = 0x06;

// The first of five: RAM, DCRAM, DCTAG, ICRAM, ICTAG.
inline constexpr uint32_t kMemoryTests607 = 0x1A;
inline constexpr uint32_t kMemoryTests620 = 0x14;
inline constexpr uint32_t kOtpDiagnostic607 = 0x20;
inline constexpr uint32_t kOtpDiagnostic620 = 0x19;

inline constexpr uint32_t kOpenShort607 = 0x21;
inline constexpr uint32_t kOpenShort620 = 0x07;
inline constexpr uint32_t kPxlUniform607 = 0x22;
inline constexpr uint32_t kPxlUniform620 = 0x08;
inline constexpr uint32_t kAfeMatch620 = 0x0F;
inline constexpr uint32_t kFingerDetectScore620 = 0x39;

inline constexpr uint32_t kOpenShortGubrin = 0x52;
inline constexpr uint32_t kPixelGubrin = 0x53;

}  // namespace snsrTest::patches
