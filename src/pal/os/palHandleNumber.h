// Handles that name one opening of an object rather than its memory. The object's block goes back at its end like any
// other, and a later object may take its address, but not its handle: a handle kept past its end names nothing.
#pragma once

#include <cstdint>

namespace pal {

// A number for a new opening: odd, so that it is never the address of a block, and none that this process has handed
// out before, until the count wraps after 2^31 openings on a 32-bit build.
uintptr_t newHandleNumber();

// Whether a pointer is such a number, which no call may read through.
inline bool isHandleNumber(const void* pointer) { return (reinterpret_cast<uintptr_t>(pointer) & 1) != 0; }

// The handle of an opening, as the pointer type that the caller holds. It is never dereferenced.
template <typename T>
T* newHandle() {
  return reinterpret_cast<T*>(newHandleNumber());
}

}  // namespace pal
