// The names that joxctl takes for a user, and how it prints the names that the library holds.
#pragma once

#include <string>
#include <vector>

namespace joxctl {

// What --help says of them.
extern const char kUserNameRule[];

// The name in its composed form (NFC), if it is one that `list` prints back as it was given: a word of at most 64
// bytes of UTF-8 that does not begin with '-', of assigned characters that show: no white space, no control, format,
// default-ignorable, private-use or noncharacter code point, nor one that prints blank. Throws a Failure that says what
// is wrong with the rest. The library itself takes any bytes.
std::string userNamed(const std::string& name);

// A name that stands for a user who may be stored already, in its composed form: one that `list` may have printed, so
// it is refused only for what no printed name holds (white space, and control, format or invisible characters).
std::string givenName(const std::string& name);

// The stored user that a name given on the command line stands for: the one printed so by `list`, the one of that
// name, or the one whose name looks the same (the same confusable skeleton), so that "alice" in Cyrillic letters, or
// with an invisible mark, is alice. Empty if no stored name is so; a Failure if two look like it and neither is it.
std::string storedUserNamed(const std::string& given, const std::vector<std::string>& stored);

// A stored name as `list` and `identify` print it: as it is, but that a byte which is not UTF-8, a code point that
// would not show as itself (a control, format or invisible one, white space), the backslash and a '-' first are written
// \xHH (bytes and ASCII), \u{HHHH} (other code points) and \\. What it prints names that user to storedUserNamed.
std::string printedName(const std::string& stored);

// A line of joxctl's, such as one that holds a path, as it is printed: as it is, but that a byte which is not UTF-8
// and a code point that is a control (a line break, an escape), a format or an invisible one are written \xHH and
// \u{HHHH}, as in a printed name, so that no name on the way to a root moves the terminal or turns the line around.
// The names that it holds are printed already, and keep their escapes as they are.
std::string printedLine(const std::string& line);

}  // namespace joxctl
