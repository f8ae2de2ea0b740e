// The fixed parts of a GET_PRINT command, for those who build, edit, send and print one.
#pragma once

#include <cstdint>

namespace snsrTest {

// The command id, the u16 line length and the u16 count of lines; a stored command may lack the id.
inline constexpr uint8_t kHeaderWithId = 5;
inline constexpr uint8_t kHeaderWithoutId = 4;
inline constexpr uint32_t kLineCountOffset = 3;

// The line-update parameter is a count, a header for each group, and the groups' arrays.
inline constexpr uint32_t kGroupCountSize = 4;
inline constexpr uint32_t kGroupHeaderSize = 8;
inline constexpr uint32_t kColumnsPerGroup = 4;  // of pixel corrections

}  // namespace snsrTest
