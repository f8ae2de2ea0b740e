// The names that joxctl takes for a user.
#pragma once

#include <string>

namespace joxctl {

// What --help says of them.
extern const char kUserNameRule[];

// The name, if it is one that `list` prints back as it was given: a word of at most 64 bytes of UTF-8, without white
// space, control or format characters, that does not begin with '-'. Throws a Failure that says what is wrong with the
// rest. The library itself takes any bytes.
const std::string& userNamed(const std::string& name);

}  // namespace joxctl
