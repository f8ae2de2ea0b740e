// The names that joxctl takes for a user, and how it prints the names that the library holds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace joxctl {

// What --help says of them.
extern const char kUserNameRule[];

// The most bytes that a new name may have as it is stored, which is also the most that the library stores anew: enough
// for any name that a person gives, and short enough that a line of `list` or of the log stays a line.
inline constexpr size_t kMostNameBytes = 64;

// A name given on the command line, refused before anything is looked up if no user could be named so: empty, not
// UTF-8, a '-' first, white space, or a control, format or invisible character, none of which a printed name holds.
void checkGivenName(const std::string& given);

// A stored name that a given name stands for, and how it stands for it, as "as that user was stored".
struct NameForm {
  std::string name;
  const char* how;
};

// The stored names that a given name stands for: the name that its escapes write, if it has any (as `list` prints a
// name), the bytes as given, their composed form (NFC), and where they are composed, their decomposed form (NFD), whose
// composed form they are. A user is named exactly so and in no other way; each form is a distinct name.
std::vector<NameForm> formsOf(const std::string& given);

// The stored name with each of its code points escaped, \u{HHHH}, and each byte that is not UTF-8 \xHH: a name that
// gives that user back and stands for no other name, to name him where his printed name names another user too.
std::string escapedWhole(const std::string& stored);

// A new user's name in its composed form (NFC), which is the form that is stored: at most 64 bytes of UTF-8 as stored,
// of assigned characters that show, and no combining mark first. Throws a Failure that says what is wrong. The library
// itself takes any bytes.
std::string newUserNamed(const std::string& given);

// Unicode's confusable skeleton: two names with one skeleton look alike.
std::string skeletonOf(const std::string& name);

// The first stored name that looks like `name` (the same skeleton), or empty if none does.
std::string lookAlikeOf(const std::string& name, const std::vector<std::string>& stored);

// A stored name as `identify` and the messages print it: as it is, but that a byte which is not UTF-8, a code point
// that a new name may not hold or would not show as itself (a control, format, invisible, unassigned or white space
// one, a combining mark first, and in a name that is not composed, each that composition may change), the backslash and
// a
// '-' first are written \xHH (bytes and ASCII), \u{HHHH} (other code points) and \\. Given back, it names that user.
std::string printedName(const std::string& stored);

// A line of joxctl's, such as one that holds a path, as it is printed: as it is, but that a byte which is not UTF-8
// and a code point that is a control (a line break, an escape), a format or an invisible one are written \xHH and
// \u{HHHH}, as in a printed name, so that no name on the way to a root moves the terminal or turns the line around.
// The names that it holds are printed already, and keep their escapes as they are.
std::string printedLine(const std::string& line);

// The stored names as `list` prints them: as printedName does, and where names look alike, each code point of theirs
// beyond ASCII that looks like another is written escaped too, so that no two print alike.
std::vector<std::string> printedNames(const std::vector<std::string>& stored);

}  // namespace joxctl
