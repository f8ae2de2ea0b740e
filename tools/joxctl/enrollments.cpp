#include "tools/joxctl/enrollments.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <span>

#include "tools/joxctl/userName.h"

namespace joxctl {

qebBlobData_s blobOf(const std::string& text) {
  return {static_cast<uint32_t>(text.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
}

namespace {

using TemplateId = std::vector<uint8_t>;

// A finger's sub id is its number in four little-endian bytes.
struct SubId {
  explicit SubId(uint32_t finger) {
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(finger >> 8 * i);
  }
  qebBlobData_s blob() { return {sizeof bytes, bytes}; }
  uint8_t bytes[4];
};

// Those of one user, of one finger of theirs, or of every enrollment. A user's name is never empty here, as that would
// restrict nothing.
std::vector<TemplateId> templateIdsOf(Service& service, const std::string* user, std::optional<uint32_t> finger) {
  qebBlobData_s userId = user != nullptr ? blobOf(*user) : qebBlobData_s{};
  SubId subId{finger.value_or(0)};
  qebBlobData_s fingerId = subId.blob();
  qeb::qebTUIDsListEntry_t list{};
  service.require(service->GetTUIDsList(&userId, &list, finger ? &fingerId : nullptr), "list the template ids");
  std::vector<TemplateId> ids;
  const uint32_t length = list.count != 0 ? list.totalLength / list.count : 0;
  for (uint32_t i = 0; i < list.count; ++i) ids.emplace_back(list.tuids + i * length, list.tuids + (i + 1) * length);
  if (list.tuids != nullptr) service->FreeBuffer(list.tuids);
  return ids;
}

// "alice 2" for each template that a listed finger owns.
std::map<TemplateId, std::string> ownersOfTemplates(Service& service) {
  std::map<TemplateId, std::string> owners;
  for (const Enrollment& enrollment : storedEnrollments(service)) {
    for (TemplateId& id : templateIdsOf(service, &enrollment.user, enrollment.finger)) {
      owners[std::move(id)] = enrollment.user + " " + std::to_string(enrollment.finger);
    }
  }
  return owners;
}

// A template whose owner's ids are damaged themselves is named by the start of its own id.
std::string nameOf(const std::map<TemplateId, std::string>& owners, const TemplateId& id) {
  if (const auto owner = owners.find(id); owner != owners.end()) return owner->second;
  std::string name = "the enrollment with template id ";
  for (const uint8_t byte : std::span{id}.first(std::min<size_t>(id.size(), 4))) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    name += digits;
  }
  return name + "...";
}

// Identifies the person at the sensor among the one template alone.
qebResult_t identifyAmong(Service& service, TemplateId& id) {
  qebBlobData_s templateId{static_cast<uint32_t>(id.size()), id.data()};
  qeb::qebIdentifyUser_t request{0, nullptr, 0, 0, nullptr, 1, &templateId};
  return service.capture([&] { return service->Identify(request); }, [](const qeb::qebListenerEvent_t&) {});
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Data that cannot be read with the keys were lost or changed, and their finger is enrolled again. Data that read but
// were enrolled for other ids than their row's tell only that the row's ids changed: its user and finger may be ones
// that were never enrolled, and nothing proves that an enrollment again would mend anything.
std::string explanationOf(const std::vector<std::string>& unreadable, const std::vector<std::string>& misfiled,
                          size_t stored) {
  constexpr char kKeys[] = " with this phone's keys";
  std::string said;
  if (unreadable.size() == stored) {
    said = (stored == 1 ? "the stored enrollment cannot be read" + std::string{kKeys} + ": remove it"
                        : "none of the " + std::to_string(stored) + " stored enrollments can be read" + kKeys +
                              ": remove them") +
           ", and enroll the fingers again";
  } else if (!unreadable.empty()) {
    const bool one = unreadable.size() == 1;
    said = joined(unreadable) + " cannot be read" + kKeys + ", though the other enrollments can: " +
           (one ? "its data have changed since it was stored; remove it and enroll it again"
                : "their data have changed since they were stored; remove them and enroll them again");
  }
  if (!misfiled.empty()) {
    const bool one = misfiled.size() == 1;
    said +=
        (said.empty() ? "" : "; ") + joined(misfiled) +
        (one ? " holds data enrolled for other ids than its own" : " hold data enrolled for other ids than their own") +
        ", and cannot be matched: the ids in the database have changed, and the enrollment is kept as it is";
  }
  return said;
}

// A name with a zero byte, which a C string cannot carry, is asked finger by finger.
unsigned int fingersOf(Service& service, const std::string& user) {
  unsigned int fingers = 0;
  if (user.find('\0') != std::string::npos) {
    for (uint32_t finger = qeb::QEB_FINGER_FIRST; finger <= qeb::QEB_FINGER_LAST; ++finger) {
      if (hasFinger(service, user, finger)) fingers |= 1U << finger;
    }
    return fingers;
  }
  service.require(service->GetEnrolledFingerList(user.c_str(), fingers), "list the fingers of " + printedName(user));
  return fingers;
}

}  // namespace

std::vector<std::string> storedUsers(Service& service) {
  unsigned int count = 0;
  qeb::qebUserListEntry_t entry{};
  service.require(service->GetUserList(count, &entry), "list the users");
  std::vector<std::string> users;
  for (const qebBlobData_s& user : std::span{+entry.users, count}) {
    users.emplace_back(user.pData, user.pData + user.length);
    service->FreeBuffer(user.pData);
  }
  service->FreeBuffer(entry.users);
  return users;
}

std::vector<Enrollment> storedEnrollments(Service& service) {
  std::vector<Enrollment> enrollments;
  for (const std::string& user : storedUsers(service)) {
    const unsigned int fingers = fingersOf(service, user);
    for (uint32_t finger = qeb::QEB_FINGER_FIRST; finger <= qeb::QEB_FINGER_LAST; ++finger) {
      if ((fingers >> finger & 1) != 0) enrollments.push_back({user, finger});
    }
  }
  return enrollments;
}

bool hasFinger(Service& service, const std::string& user, uint32_t finger) {
  return !user.empty() && !templateIdsOf(service, &user, finger).empty();
}

// A name longer than a new one may have is stored only by an earlier build; the library refuses it with 111 where no
// stored user id is that long.
bool isStored(Service& service, const std::string& user) {
  if (user.empty()) return false;
  if (user.size() > kMostNameBytes) {
    qebBlobData_s userId = blobOf(user);
    qeb::qebTUIDsListEntry_t list{};
    const qebResult_t result = service->GetTUIDsList(&userId, &list, nullptr);
    if (list.tuids != nullptr) service->FreeBuffer(list.tuids);
    if (result == QEB_RESULT_GEN_BAD_PARAM) return false;
    service.require(result, "list the template ids");
    return list.count != 0;
  }
  return !templateIdsOf(service, &user, std::nullopt).empty();
}

// A stored name is taken at any length: earlier builds stored longer ones than a new name may have.
std::string storedUserNamed(Service& service, const std::string& given) {
  std::vector<NameForm> named;
  for (NameForm& form : formsOf(given)) {
    if (isStored(service, form.name)) named.push_back(std::move(form));
  }
  if (named.size() <= 1) return named.empty() ? std::string{} : named.front().name;
  // Taking either would act on a user whom the name may not mean, according to what else is stored.
  std::vector<std::string> users;
  for (const NameForm& form : named) users.push_back(form.name);
  const std::vector<std::string> printed = printedNames(users);
  std::string said = printedLine(given) + " names " + std::to_string(named.size()) + " stored users:";
  std::string ways;
  for (size_t i = 0; i < named.size(); ++i) {
    said += std::string{i == 0 ? " " : ", and "} + printed[i] + " " + named[i].how;
    ways += (i == 0 ? "" : " or ") + escapedWhole(named[i].name);
  }
  throw Failure{said + "; name the one meant by each code point escaped: " + ways};
}

std::string storedUserOf(Service& service, const std::string& given, const std::string& what, const char* absent) {
  std::string user = storedUserNamed(service, given);
  if (!user.empty()) return user;
  // Earlier builds stored longer names, which are taken above; a new name is never so long.
  const std::vector<NameForm> forms = formsOf(given);
  if (std::ranges::none_of(forms, [](const NameForm& form) { return form.name.size() <= kMostNameBytes; })) {
    throw Failure{"cannot " + what + ": " + absent + ": a new name has at most " + std::to_string(kMostNameBytes) +
                  " bytes, and " + printedLine(given) + " stands for none so short"};
  }
  service.fail(QEB_RESULT_GEN_OBJECT_DOESNT_EXIST, what, absent);
  return user;
}

bool metDamage(qebResult_t result) {
  return result == QEB_RESULT_GEN_SIGNATURE_VERIFICATION_FAILED || result == QEB_RESULT_GEN_BAD_PARAM;
}

// One damaged enrollment gives the same result as all of them, so each is asked alone. A touch that tells nothing,
// such as one with too little detail, leaves the library's own word.
void explainDamage(Service& service, const Options& options, qebResult_t result) {
  const std::map<TemplateId, std::string> owners = ownersOfTemplates(service);
  std::vector<TemplateId> stored = templateIdsOf(service, nullptr, std::nullopt);
  std::vector<std::string> unreadable;
  std::vector<std::string> misfiled;
  for (TemplateId& id : stored) {
    const qebResult_t alone = identifyAmong(service, id);
    if (metDamage(alone)) {
      (alone == QEB_RESULT_GEN_BAD_PARAM ? misfiled : unreadable).push_back(nameOf(owners, id));
    } else if (alone != QEB_RESULT_OK && alone != QEB_RESULT_GEN_NO_MATCH) {
      service.require(result, options.command);
    }
  }
  if (unreadable.empty() && misfiled.empty()) service.require(result, options.command);
  service.fail(result, options.command, explanationOf(unreadable, misfiled, stored.size()));
}

}  // namespace joxctl
