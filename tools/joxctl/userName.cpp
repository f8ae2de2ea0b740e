#include "tools/joxctl/userName.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "tools/joxctl/options.h"

namespace joxctl {
namespace {

// Enough for any name that a person gives, and short enough that a line of `list` or of the log stays a line.
constexpr size_t kMostBytes = 64;

[[noreturn]] void failUnicode(const char* step, UErrorCode status) {
  throw Failure{std::string{"cannot "} + step + " (" + u_errorName(status) + ")"};
}

// The code points of `text`; false where it is not UTF-8: cut short, longer than it need be, a surrogate, or past
// U+10FFFF.
bool decode(const std::string& text, std::u32string& points) {
  for (int32_t i = 0, length = static_cast<int32_t>(text.size()); i < length;) {
    UChar32 point = 0;
    U8_NEXT(text.data(), i, length, point);
    if (point < 0) return false;
    points.push_back(static_cast<char32_t>(point));
  }
  return true;
}

bool isControl(char32_t point) { return u_charType(static_cast<UChar32>(point)) == U_CONTROL_CHAR; }

// Invisible ones such as U+200B and U+FEFF, and those that change the direction of the text, such as U+202E.
bool isFormat(char32_t point) { return u_charType(static_cast<UChar32>(point)) == U_FORMAT_CHAR; }

// Default-ignorable code points show nothing (U+034F, the variation selectors, the Hangul fillers); the Braille blank
// shows a blank, and is neither white space nor ignorable.
bool isInvisible(char32_t point) {
  constexpr char32_t kBrailleBlank = 0x2800;
  return u_hasBinaryProperty(static_cast<UChar32>(point), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || point == kBrailleBlank;
}

// Unassigned, private-use and noncharacter code points mean nothing that another phone, font or version would show
// alike.
bool isUnassigned(char32_t point) {
  const int8_t type = u_charType(static_cast<UChar32>(point));
  return type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR ||
         u_hasBinaryProperty(static_cast<UChar32>(point), UCHAR_NONCHARACTER_CODE_POINT);
}

bool isWhiteSpace(char32_t point) { return u_isUWhiteSpace(static_cast<UChar32>(point)) != 0; }

// In this order: the first that a name meets says what is wrong with it. A name that `list` prints holds none of
// the characters that the first four refuse, as it writes them escaped; an unassigned one only a new name may not hold.
struct Refusal {
  bool (*refuses)(char32_t);
  const char* why;
};
constexpr Refusal kRefusals[] = {
    {isControl, "USER may not hold control characters, such as a line break"},
    {isFormat,
     "USER may not hold invisible or direction-changing characters (Unicode format characters), such as U+200B or "
     "U+202E: 'list' would print it as another name"},
    {isInvisible,
     "USER may not hold characters that show nothing or a blank, such as U+034F, U+FE0F, U+3164 or U+2800: 'list' "
     "would print it as another name"},
    {isWhiteSpace, "USER may not hold white space: 'list' prints it before the finger, as one word"},
};
constexpr Refusal kNewNameRefusal = {
    isUnassigned,
    "USER may hold only characters that Unicode assigns: no unassigned, private-use or noncharacter code point, such "
    "as U+E000 or U+FFFE"};

std::string composed(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) failUnicode("compose USER", status);
  const icu::UnicodeString text = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
  if (U_FAILURE(status)) failUnicode("compose USER", status);
  std::string result;
  return text.toUTF8String(result);
}

using SpoofChecker = std::unique_ptr<USpoofChecker, decltype(&uspoof_close)>;

// Unicode's confusable skeleton: two names with one skeleton look alike.
std::string skeletonOf(const USpoofChecker& checker, const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString skeleton;
  uspoof_getSkeletonUnicodeString(&checker, 0, icu::UnicodeString::fromUTF8(name), skeleton, &status);
  if (U_FAILURE(status)) failUnicode("compare user names", status);
  std::string result;
  return skeleton.toUTF8String(result);
}

void appendEscaped(std::string& printed, const char* format, unsigned int value) {
  char escape[16];
  std::snprintf(escape, sizeof escape, format, value);
  printed += escape;
}

bool showsAsItself(char32_t point) {
  return point != '\\' && !isControl(point) && !isFormat(point) && !isInvisible(point) && !isWhiteSpace(point);
}

}  // namespace

const char kUserNameRule[] =
    "USER is one word of at most 64 bytes of UTF-8, of assigned characters that show: no white space, no control, "
    "format or invisible characters, and no '-' first. A name that looks like a stored user's (the same letters of "
    "another script, say) names that user";

std::string givenName(const std::string& given, std::u32string& points) {
  if (given.empty()) throw Failure{"USER is empty"};
  if (!decode(given, points)) throw Failure{"USER is not valid UTF-8"};
  for (const Refusal& refusal : kRefusals) {
    if (std::ranges::any_of(points, refusal.refuses)) throw Failure{refusal.why};
  }
  if (given.front() == '-') throw Failure{"USER may not begin with '-', as an option does"};
  return composed(given);
}

std::string givenName(const std::string& given) {
  std::u32string points;
  return givenName(given, points);
}

std::string userNamed(const std::string& given) {
  std::u32string points;
  std::string name = givenName(given, points);
  if (std::ranges::any_of(points, kNewNameRefusal.refuses)) throw Failure{kNewNameRefusal.why};
  if (name.size() > kMostBytes) {
    throw Failure{"USER is at most 64 bytes of UTF-8, and this one has " + std::to_string(name.size())};
  }
  return name;
}

std::string storedUserNamed(const std::string& given, const std::vector<std::string>& stored) {
  for (const std::string& name : stored) {
    if (printedName(name) == given) return name;
  }
  const std::string wanted = givenName(given);
  if (std::ranges::find(stored, wanted) != stored.end()) return wanted;

  UErrorCode status = U_ZERO_ERROR;
  const SpoofChecker checker{uspoof_open(&status), uspoof_close};
  if (U_FAILURE(status)) failUnicode("compare user names", status);
  const std::string skeleton = skeletonOf(*checker, wanted);
  std::vector<std::string> alike;
  for (const std::string& name : stored) {
    if (skeletonOf(*checker, name) == skeleton) alike.push_back(name);
  }
  if (alike.size() <= 1) return alike.empty() ? std::string{} : alike.front();
  std::string names;
  for (const std::string& name : alike) names += (names.empty() ? "" : ", ") + printedName(name);
  throw Failure{"USER looks like each of the stored users " + names + ": name one as 'list' prints it"};
}

std::string printedName(const std::string& stored) {
  std::string printed;
  for (int32_t i = 0, length = static_cast<int32_t>(stored.size()); i < length;) {
    const int32_t start = i;
    UChar32 point = 0;
    U8_NEXT(stored.data(), i, length, point);
    // A '-' first would read as an option.
    if (point >= 0 && showsAsItself(static_cast<char32_t>(point)) && !(point == '-' && start == 0)) {
      printed.append(stored, start, i - start);
    } else if (point == '\\') {
      printed += "\\\\";
    } else if (point >= 0x80) {
      appendEscaped(printed, "\\u{%04X}", static_cast<unsigned int>(point));
    } else {
      // An ASCII code point, or the bytes of a sequence that is not UTF-8, one by one.
      for (int32_t j = start; j < i; ++j) appendEscaped(printed, "\\x%02x", static_cast<uint8_t>(stored[j]));
    }
  }
  return printed;
}

std::string printedLine(const std::string& line) {
  std::string printed;
  for (int32_t i = 0, length = static_cast<int32_t>(line.size()); i < length;) {
    const int32_t start = i;
    UChar32 point = 0;
    U8_NEXT(line.data(), i, length, point);
    const bool shows = point >= 0 && (point == ' ' || point == '\\' || showsAsItself(static_cast<char32_t>(point)));
    if (shows) {
      printed.append(line, start, i - start);
    } else if (point >= 0x80) {
      appendEscaped(printed, "\\u{%04X}", static_cast<unsigned int>(point));
    } else {
      for (int32_t j = start; j < i; ++j) appendEscaped(printed, "\\x%02x", static_cast<uint8_t>(line[j]));
    }
  }
  return printed;
}

}  // namespace joxctl
