#include "tools/joxctl/userName.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "tools/joxctl/options.h"

namespace joxctl {
namespace {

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

UChar32 asIcu(char32_t point) { return static_cast<UChar32>(point); }

bool isControl(char32_t point) { return u_charType(asIcu(point)) == U_CONTROL_CHAR; }

// Invisible ones such as U+200B and U+FEFF, and those that change the direction of the text, such as U+202E.
bool isFormat(char32_t point) { return u_charType(asIcu(point)) == U_FORMAT_CHAR; }

// Default-ignorable code points show nothing (U+034F, the variation selectors, the Hangul fillers); the Braille blank
// shows a blank, and is neither white space nor ignorable.
bool isInvisible(char32_t point) {
  constexpr char32_t kBrailleBlank = 0x2800;
  return u_hasBinaryProperty(asIcu(point), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || point == kBrailleBlank;
}

// Unassigned, private-use and noncharacter code points mean nothing that another phone, font or version would show
// alike.
bool isUnassigned(char32_t point) {
  const int8_t type = u_charType(asIcu(point));
  return type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR ||
         u_hasBinaryProperty(asIcu(point), UCHAR_NONCHARACTER_CODE_POINT);
}

bool isWhiteSpace(char32_t point) { return u_isUWhiteSpace(asIcu(point)) != 0; }

// A combining mark joins what stands before it: first in a name, the space or the word before the name on the line.
bool isMark(char32_t point) { return (U_GET_GC_MASK(asIcu(point)) & U_GC_M_MASK) != 0; }

// One that composition may join to another, or replace: in a name that is not composed, it could be the part that
// tells it from its composed twin, which shows alike.
bool mayCompose(char32_t point) {
  return u_getIntPropertyValue(asIcu(point), UCHAR_NFC_QUICK_CHECK) != UNORM_YES || u_getCombiningClass(asIcu(point));
}

// In this order: the first that a name meets says what is wrong with it. A name that `list` prints holds none of
// the characters that these refuse, as it writes them escaped.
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
// What only a new name may not hold: a stored user's name may, and is named as `list` prints it.
constexpr Refusal kNewNameRefusal = {
    isUnassigned,
    "USER may hold only characters that Unicode assigns: no unassigned, private-use or noncharacter code point, such "
    "as U+E000 or U+FFFE"};
constexpr char kMarkFirst[] =
    "USER may not begin with a combining mark, such as U+0301, which would join what comes before it on a line";

const icu::Normalizer2& composition() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) failUnicode("compose USER", status);
  return *nfc;
}

std::string normalized(const icu::Normalizer2& form, const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text = form.normalize(icu::UnicodeString::fromUTF8(name), status);
  if (U_FAILURE(status)) failUnicode("compose USER", status);
  std::string result;
  return text.toUTF8String(result);
}

std::string composed(const std::string& name) { return normalized(composition(), name); }

std::string decomposed(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) failUnicode("decompose USER", status);
  return normalized(*nfd, name);
}

bool isComposed(const std::u32string& points) {
  icu::UnicodeString text;
  for (const char32_t point : points) text.append(asIcu(point));
  UErrorCode status = U_ZERO_ERROR;
  const bool normalized = composition().isNormalized(text, status);
  if (U_FAILURE(status)) failUnicode("compose a user name", status);
  return normalized;
}

using SpoofChecker = std::unique_ptr<USpoofChecker, decltype(&uspoof_close)>;

const USpoofChecker& spoofChecker() {
  static const SpoofChecker checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    SpoofChecker opened{uspoof_open(&status), uspoof_close};
    if (U_FAILURE(status)) failUnicode("compare user names", status);
    return opened;
  }();
  return *checker;
}

std::string skeletonOf(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString skeleton;
  uspoof_getSkeletonUnicodeString(&spoofChecker(), 0, text, skeleton, &status);
  if (U_FAILURE(status)) failUnicode("compare user names", status);
  std::string result;
  return skeleton.toUTF8String(result);
}

// Whether the code point looks like another one, or like others together (as 'ﬁ' looks like "fi"). ASCII shows as
// itself on every terminal, and is left as it is.
bool looksLikeAnother(char32_t point) {
  if (point < 0x80) return false;
  const icu::UnicodeString text{asIcu(point)};
  std::string itself;
  return skeletonOf(text) != text.toUTF8String(itself);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name that the escapes of a printed name write: \\, \xHH and \u{H...}, however the printing chose them. Nothing
// if the text has none, or holds a backslash that begins no escape.
std::optional<std::string> unescaped(const std::string& text) {
  if (text.find('\\') == std::string::npos) return std::nullopt;
  std::string name;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      name += text[i++];
    } else if (text.compare(i, 2, "\\\\") == 0) {
      name += '\\';
      i += 2;
    } else if (text.compare(i, 2, "\\x") == 0 && i + 4 <= text.size() && hexDigit(text[i + 2]) >= 0 &&
               hexDigit(text[i + 3]) >= 0) {
      name += static_cast<char>(hexDigit(text[i + 2]) << 4 | hexDigit(text[i + 3]));
      i += 4;
    } else if (text.compare(i, 3, "\\u{") == 0) {
      const size_t close = text.find('}', i + 3);
      uint32_t point = 0;
      const char* digits = text.data() + i + 3;
      const char* end = close == std::string::npos ? digits : text.data() + close;
      const auto [stop, error] = std::from_chars(digits, end, point, 16);
      if (close == std::string::npos || error != std::errc{} || stop != end || end - digits > 6 || point > 0x10FFFF ||
          U_IS_SURROGATE(point)) {
        return std::nullopt;
      }
      char bytes[U8_MAX_LENGTH];
      int32_t length = 0;
      U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(point));
      name.append(bytes, static_cast<size_t>(length));
      i = close + 1;
    } else {
      return std::nullopt;
    }
  }
  return name;
}

void appendEscaped(std::string& printed, const char* format, unsigned int value) {
  char escape[16];
  std::snprintf(escape, sizeof escape, format, value);
  printed += escape;
}

bool showsAsItself(char32_t point) {
  return point != '\\' && !isControl(point) && !isFormat(point) && !isInvisible(point) && !isWhiteSpace(point) &&
         !isUnassigned(point);
}

// `alike`: the name looks like another stored one.
std::string printed(const std::string& stored, bool alike) {
  std::u32string points;
  const bool composedName = decode(stored, points) && isComposed(points);
  std::string printed;
  bool escapedBefore = true;  // a mark first has nothing of the name to join
  for (int32_t i = 0, length = static_cast<int32_t>(stored.size()); i < length;) {
    const int32_t start = i;
    UChar32 point = 0;
    U8_NEXT(stored.data(), i, length, point);
    const auto code = static_cast<char32_t>(point);
    // A '-' first would read as an option.
    const bool asItself = point >= 0 && showsAsItself(code) && !(point == '-' && start == 0) &&
                          !(escapedBefore && isMark(code)) && (composedName || !mayCompose(code)) &&
                          !(alike && looksLikeAnother(code));
    escapedBefore = !asItself;
    if (asItself) {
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

}  // namespace

const char kUserNameRule[] =
    "USER is one word of at most 64 bytes of UTF-8, of assigned characters that show: no white space, no control, "
    "format or invisible characters, and no '-' or combining mark first. It names a stored user exactly: as 'list' "
    "prints the name, as it was stored, or composed; one that names two stored users so is refused. A new name that "
    "looks like a stored user's (the same letters of another script, say) is refused";

void checkGivenName(const std::string& given) {
  std::u32string points;
  if (given.empty()) throw Failure{"USER is empty"};
  if (!decode(given, points)) throw Failure{"USER is not valid UTF-8"};
  for (const Refusal& refusal : kRefusals) {
    if (std::ranges::any_of(points, refusal.refuses)) throw Failure{refusal.why};
  }
  if (given.front() == '-') throw Failure{"USER may not begin with '-', as an option does"};
}

std::vector<NameForm> formsOf(const std::string& given) {
  std::vector<NameForm> forms;
  const auto add = [&](std::string name, const char* how) {
    if (std::ranges::none_of(forms, [&](const NameForm& form) { return form.name == name; })) {
      forms.push_back({std::move(name), how});
    }
  };
  if (std::optional<std::string> name = unescaped(given)) add(std::move(*name), "by its escapes, as 'list' prints it");
  add(given, "as that user was stored");
  if (std::string name = composed(given); name != given) {
    add(std::move(name), "as that user's name decomposed (NFD)");
  } else {
    add(decomposed(given), "as that user's name composed (NFC)");
  }
  return forms;
}

std::string escapedWhole(const std::string& stored) {
  std::string escaped;
  for (int32_t i = 0, length = static_cast<int32_t>(stored.size()); i < length;) {
    const int32_t start = i;
    UChar32 point = 0;
    U8_NEXT(stored.data(), i, length, point);
    if (point >= 0) {
      appendEscaped(escaped, "\\u{%04X}", static_cast<unsigned int>(point));
    } else {
      for (int32_t j = start; j < i; ++j) appendEscaped(escaped, "\\x%02x", static_cast<uint8_t>(stored[j]));
    }
  }
  return escaped;
}

std::string newUserNamed(const std::string& given) {
  checkGivenName(given);
  std::u32string points;
  decode(given, points);
  if (std::ranges::any_of(points, kNewNameRefusal.refuses)) throw Failure{kNewNameRefusal.why};
  if (isMark(points.front())) throw Failure{kMarkFirst};
  std::string name = composed(given);
  if (name.size() > kMostNameBytes) {
    throw Failure{"USER is at most 64 bytes of UTF-8 as it is stored, composed (NFC), and this one has " +
                  std::to_string(name.size()) +
                  (name.size() != given.size() ? " so (" + std::to_string(given.size()) + " as given)" : "")};
  }
  return name;
}

std::string skeletonOf(const std::string& name) { return skeletonOf(icu::UnicodeString::fromUTF8(name)); }

std::string lookAlikeOf(const std::string& name, const std::vector<std::string>& stored) {
  const std::string skeleton = skeletonOf(name);
  const auto alike = std::ranges::find_if(
      stored, [&](const std::string& other) { return other != name && skeletonOf(other) == skeleton; });
  return alike != stored.end() ? *alike : std::string{};
}

std::string printedName(const std::string& stored) { return printed(stored, false); }

std::vector<std::string> printedNames(const std::vector<std::string>& stored) {
  std::vector<std::string> skeletons;
  std::map<std::string, size_t> sharing;
  for (const std::string& name : stored) ++sharing[skeletons.emplace_back(skeletonOf(name))];
  std::vector<std::string> names;
  for (size_t i = 0; i < stored.size(); ++i) names.push_back(printed(stored[i], sharing[skeletons[i]] > 1));
  return names;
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
