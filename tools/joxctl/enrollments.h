// The enrollments that the library holds, as the service reads them back.
#pragma once

#include "tools/joxctl/service.h"

namespace joxctl {

struct Enrollment {
  std::string user;
  uint32_t finger;
};

// The library's view of a text; it does not write to it.
qebBlobData_s blobOf(const std::string& text);

std::vector<std::string> storedUsers(Service& service);
std::vector<Enrollment> storedEnrollments(Service& service);
// Asked of the user alone, whatever the bytes of the name, and of no list of every user.
bool hasFinger(Service& service, const std::string& user, uint32_t finger);
bool isStored(Service& service, const std::string& user);

// The stored user whom a name given on the command line names exactly (see formsOf), or empty if none is so. A name
// that stands for two stored users, such as one's name as stored and another's as `list` prints it, names neither:
// it throws the Failure that names both, and how each is named alone.
std::string storedUserNamed(Service& service, const std::string& given);
// The same for a command that acts on a stored user, `what` ("remove"): throws the Failure that says so (`absent`,
// "there is no such user") where no user is so named, and why where no stored name is as long as every form of it.
std::string storedUserOf(Service& service, const std::string& given, const std::string& what,
                         const char* absent = "there is no such user");

// Whether an identify or a verify ended on a stored enrollment that could not be read.
bool metDamage(qebResult_t result);

// Finds out which stored enrollments cannot be read, one touch for each, and throws the Failure that names them.
[[noreturn]] void explainDamage(Service& service, const Options& options, qebResult_t result);

}  // namespace joxctl
