#include "tools/trainer/phone/unlocking.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace phone {
namespace {

constexpr size_t kProbesPerVerify = 3;

// The touches of each user.
using Household = std::map<std::string, accuracy::Touches>;

void verify(Phone& phone, const std::string& owner, const sim::Touch& probe, const std::string& claimed,
            Unlocks& total) {
  const bool accepted = phone.identify(probe, claimed).has_value();
  ++(claimed == owner ? total.ownVerifies : total.impostorVerifies);
  if (accepted) ++(claimed == owner ? total.ownVerified : total.impostorsVerified);
}

void tryProbes(Phone& phone, const std::string& owner, std::span<const sim::Touch> probes,
               std::vector<std::string> enrolled, Unlocks& total) {
  total.identifies += static_cast<int>(probes.size());
  if (enrolled.empty()) return;
  const bool ownerIsEnrolled = std::erase(enrolled, owner) != 0;
  const std::vector<std::string>& others = enrolled;

  for (size_t i = 0; i < probes.size(); ++i) {
    // First, before an identify of the same touch can have added it to the template.
    if (i % kProbesPerVerify == 0) {
      if (!others.empty()) verify(phone, owner, probes[i], others[total.impostorVerifies % others.size()], total);
      if (ownerIsEnrolled) verify(phone, owner, probes[i], owner, total);
    }
    if (const auto user = phone.identify(probes[i])) ++(user == owner ? total.identified : total.misidentified);
  }
}

void tryHousehold(Phone& phone, const Household& household, Unlocks& total) {
  std::vector<std::string> enrolled;
  for (const auto& [user, touches] : household) {
    if (phone.enroll(user, touches.enrollment)) enrolled.push_back(user);
  }
  total.fingers += static_cast<int>(household.size());
  total.enrolled += static_cast<int>(enrolled.size());

  for (const auto& [user, touches] : household) tryProbes(phone, user, touches.probes, enrolled, total);
  for (const std::string& user : enrolled) phone.remove(user);
}

}  // namespace

Unlocks tryUnlocking(std::span<const accuracy::Print> prints, const Setup& setup, const accuracy::Protocol& protocol) {
  Phone phone{setup};
  Unlocks total;
  sim::SeededRandom random{protocol.seed};
  for (int round = 0; round < protocol.rounds; ++round) {
    std::map<std::string, Household> byScanner;
    for (const auto& print : prints) byScanner[print.sensor][print.identity] = drawTouches(print, protocol, random);
    for (const auto& [scanner, household] : byScanner) tryHousehold(phone, household, total);
  }
  return total;
}

std::string tableOf(const std::string& label, const Unlocks& unlocks) {
  const auto missed = [](int hits, int tries) { return 100.0 * (tries - hits) / std::max(tries, 1); };
  char line[200];
  std::snprintf(line, sizeof line, " | %d of %d | %d | %.1f %% | %d | %d | %.1f %% | %d | %d |\n", unlocks.enrolled,
                unlocks.fingers, unlocks.identifies, missed(unlocks.identified, unlocks.identifies),
                unlocks.misidentified, unlocks.ownVerifies, missed(unlocks.ownVerified, unlocks.ownVerifies),
                unlocks.impostorVerifies, unlocks.impostorsVerified);
  return "| | enrolled | identifies | false rejects | as another user | owner's verifies | false rejects "
         "| impostors' verifies | false accepts |\n"
         "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n| " +
         label + line;
}

}  // namespace phone
