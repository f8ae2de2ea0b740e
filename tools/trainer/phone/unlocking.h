#pragma once

#include "tools/trainer/accuracy/protocol.h"
#include "tools/trainer/phone/phone.h"

// The accuracy protocol with nothing but the service's own calls: no scores, and with template updates as on a phone.
namespace phone {

struct Unlocks {
  int fingers = 0;
  int enrolled = 0;
  int identifies = 0;  // those of a finger that failed to enroll included
  int identified = 0;
  int misidentified = 0;  // as somebody else
  int ownVerifies = 0;
  int ownVerified = 0;
  int impostorVerifies = 0;
  int impostorsVerified = 0;
};

// The prints of one scanner at a time are the users of the phone. Each probe is identified among them all, and every
// third is also verified, as its owner and as another user.
Unlocks tryUnlocking(std::span<const accuracy::Print> prints, const Setup& setup, const accuracy::Protocol& protocol);

// A Markdown table of one row.
std::string tableOf(const std::string& label, const Unlocks& unlocks);

}  // namespace phone
