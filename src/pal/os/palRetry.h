// System calls that a signal cuts short.
#pragma once

#include <cerrno>

namespace pal {

// Makes the call again while a signal interrupts it (-1 with EINTR) before it has done anything: a signal says nothing
// of the file, and a call that failed for it must not pass for one that the file refused.
template <typename Call>
auto retryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace pal
