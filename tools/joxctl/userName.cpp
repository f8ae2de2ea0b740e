#include "tools/joxctl/userName.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "tools/joxctl/options.h"

namespace joxctl {
namespace {

// Enough for any name that a person gives, and short enough that a line of `list` or of the log stays a line.
constexpr size_t kMostBytes = 64;

// The code point that begins `text`, and the length of its UTF-8 sequence; 0 for a sequence that is not valid UTF-8:
// cut short, longer than it need be, a surrogate, or past U+10FFFF.
size_t decode(std::string_view text, char32_t& point) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  const size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  if (length == 0 || length > text.size()) return 0;
  point = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = point << 6 | (byte(i) & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kLeast[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return 0;
  return length;
}

// C0, DEL and C1.
bool isControl(char32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

// Unicode's White_Space, less the controls among it.
bool isWhiteSpace(char32_t point) {
  constexpr char32_t kSpaces[] = {0x20, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return std::ranges::find(kSpaces, point) != std::end(kSpaces) || (point >= 0x2000 && point <= 0x200A);
}

// Unicode's format characters (Cf, as of 15.1): invisible ones such as U+200B and U+FEFF, and those that change the
// direction of the text, such as U+202E. A name that holds one prints as another name, or as a line turned around.
bool isFormat(char32_t point) {
  struct Range {
    char32_t first, last;
  };
  constexpr Range kFormats[] = {{0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
                                {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},
                                {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
                                {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
                                {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
                                {0xE0020, 0xE007F}};
  return std::ranges::any_of(kFormats,
                             [point](const Range& range) { return point >= range.first && point <= range.last; });
}

}  // namespace

const char kUserNameRule[] =
    "USER is one word of at most 64 bytes of UTF-8: no white space, control or format characters, and no '-' first";

const std::string& userNamed(const std::string& name) {
  if (name.empty()) throw Failure{"USER is empty"};
  if (name.size() > kMostBytes) {
    throw Failure{"USER is at most 64 bytes of UTF-8, and this one has " + std::to_string(name.size())};
  }
  std::vector<char32_t> points;
  for (std::string_view rest = name; !rest.empty();) {
    char32_t point = 0;
    const size_t length = decode(rest, point);
    if (length == 0) throw Failure{"USER is not valid UTF-8"};
    points.push_back(point);
    rest.remove_prefix(length);
  }
  if (std::ranges::any_of(points, isControl)) {
    throw Failure{"USER may not hold control characters, such as a line break"};
  }
  if (std::ranges::any_of(points, isFormat)) {
    throw Failure{
        "USER may not hold invisible or direction-changing characters (Unicode format characters), such as "
        "U+200B or U+202E: 'list' would print it as another name"};
  }
  if (std::ranges::any_of(points, isWhiteSpace)) {
    throw Failure{"USER may not hold white space: 'list' prints it before the finger, as one word"};
  }
  if (name.front() == '-') throw Failure{"USER may not begin with '-', as an option does"};
  return name;
}

}  // namespace joxctl
