// The formatter behind tpi_vsprintf.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "pal/debug/tpiCharClass.h"
#include "pal/debug/tpiText.h"

namespace {

// Being negative, it never equals a text length and never yields padding, so the arithmetic below
// needs no separate test for it.
constexpr int kUnset = -1;
constexpr int kPointerDigits = 8;

// What stands between a '%' and its conversion character.
struct Conversion {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zeros = false;
  bool wide = false;
  int width = kUnset;
  int precision = kUnset;
};

// Serves one format string: run() copies plain characters and hands each '%' to parseConversion()
// and convert(), which take their arguments from args_ in format order. All output passes through
// put(char), the one place that checks the room.
class Formatter {
 public:
  // One byte is set aside for the terminator, so size must be at least 1: 0 would wrap to a huge
  // capacity. The arguments are copied, which leaves the caller's list where it was.
  Formatter(char* buffer, size_t size, va_list args) : buffer_{buffer}, capacity_{size - 1} { va_copy(args_, args); }
  ~Formatter() { va_end(args_); }

  size_t run(const char* format) {
    for (format_ = format; *format_ != '\0';) {
      if (accept('%')) {
        convert(parseConversion());
      } else {
        put(*format_++);
      }
    }
    // With size 4, "abcdef" is stored as "abc", the terminator goes to index 3, and 6 is returned.
    buffer_[std::min(length_, capacity_)] = '\0';
    return length_;
  }

 private:
  void put(char ch) {
    if (length_ < capacity_) buffer_[length_] = ch;
    // Counted even when the character is dropped, so the result tells how much room the whole text
    // needs.
    ++length_;
  }
  void put(std::string_view text) {
    for (const char ch : text) put(ch);
  }
  void repeat(char ch, int count) {
    while (count-- > 0) put(ch);
  }

  // Steps over ch only if it comes next; otherwise the position stays as it is.
  bool accept(char ch) { return *format_ == ch && ++format_; }

  int parseCount() {
    if (accept('*')) return va_arg(args_, int);
    // tpi_strtoul would also skip spaces and take a '-', so it is called only at a digit. With no
    // digits, as in "%.s", the count is 0.
    if (!pal::isOfClass(*format_, pal::kDigit)) return 0;
    return static_cast<int>(tpi_strtoul(format_, &format_, 10));
  }

  Conversion parseConversion() {
    Conversion conversion;
    // strchr also finds the terminator of its set, so the end of the format has to be ruled out
    // first.
    for (; *format_ != '\0' && std::strchr("-+ #0", *format_) != nullptr; ++format_) {
      conversion.left |= *format_ == '-';
      conversion.plus |= *format_ == '+';
      conversion.space |= *format_ == ' ';
      conversion.alternate |= *format_ == '#';
      conversion.zeros |= *format_ == '0';
    }
    if (*format_ == '*' || pal::isOfClass(*format_, pal::kDigit)) {
      const int width = parseCount();
      // A negative width, which only '*' can supply, means left alignment: -5 acts like "%-5".
      conversion.left |= width < 0;
      conversion.width = width < 0 ? -width : width;
    }
    if (accept('.')) conversion.precision = std::max(parseCount(), 0);
    // An 'h' is skipped without effect; 'l' and 'L' matter to %s alone.
    if (!accept('h')) conversion.wide = accept('l') || accept('L');
    return conversion;
  }

  void convert(const Conversion& conversion) {
    const char kind = *format_;
    // The format ends inside a conversion. format_ stays on the terminator, so the loop in run()
    // stops there.
    if (kind == '\0') return put('%');
    ++format_;
    switch (kind) {
      case 'd':
      case 'i': return putSigned(conversion, va_arg(args_, int32_t));
      case 'u': return putNumber(conversion, va_arg(args_, uint32_t), 10, "");
      case 'b': return putNumber(conversion, va_arg(args_, uint32_t), 2, "");
      case 'o': return putNumber(conversion, va_arg(args_, uint32_t), 8, conversion.alternate ? "0" : "");
      case 'x': return putNumber(conversion, va_arg(args_, uint32_t), 16, conversion.alternate ? "0x" : "");
      case 'X': return putNumber(conversion, va_arg(args_, uint32_t), 16, conversion.alternate ? "0X" : "", true);
      case 'p':
      case 'P': return putPointer(conversion, va_arg(args_, void*), kind == 'P');
      case 's': return putText(conversion, va_arg(args_, const void*));
      case 'c': {
        const int ch = va_arg(args_, int);
        // The length is given as 1, so a character of value 0 is written too.
        return putPadded(conversion, &ch, 1);
      }
      case 'n': *va_arg(args_, int*) = static_cast<int>(length_); return;
      case '%': return put('%');
      // An unknown conversion is echoed without its flags and width, and takes no argument of its
      // own: "%5y" gives "%y".
      default: put('%'); return put(kind);
    }
  }

  void putSigned(const Conversion& conversion, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    const char* sign = value < 0 ? "-" : conversion.plus ? "+" : conversion.space ? " " : "";
    // Negated as unsigned, because -INT32_MIN does not fit in int32_t; this way it yields
    // 2147483648. The sign travels as a prefix, ahead of any zeros: "%05d" of -42 gives "-0042".
    putNumber(conversion, value < 0 ? 0 - bits : bits, 10, sign);
  }

  // Takes its own copy of the conversion in order to fill in a default width: 0x1234 becomes
  // "0x00001234". The "0x" is not counted in the width, and longer addresses keep all their
  // digits.
  void putPointer(Conversion conversion, const void* pointer, bool upperCase) {
    if (conversion.width == kUnset) {
      conversion.width = kPointerDigits;
      conversion.zeros = true;
    }
    put("0x");
    putNumber(conversion, reinterpret_cast<uintptr_t>(pointer), 16, "", upperCase);
  }

  void putNumber(const Conversion& conversion, uintptr_t value, uint32_t base, std::string_view prefix,
                 bool upperCase = false) {
    const char* alphabet = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    // Base 2 is the longest case, one digit for each bit. Zeros from width or precision never
    // enter this array.
    char digits[sizeof value * 8];
    int count = 0;
    // Runs at least once, so that 0 gives "0". The lowest digit comes first, which is why they are
    // written out backwards.
    do {
      digits[count++] = alphabet[value % base];
      value /= base;
    } while (value != 0);

    // Example: "%#8.4x" of 42 has a prefix of 2, 2 digits and a precision of 4, so padding is 8 -
    // 2 - 4 = 2 and the text is "  0x002a". A negative result makes repeat() write nothing.
    const int padding = conversion.width - static_cast<int>(prefix.size()) - std::max(count, conversion.precision);
    if (!conversion.left && !conversion.zeros) repeat(' ', padding);
    put(prefix);
    if (!conversion.left && conversion.zeros) repeat('0', padding);
    repeat('0', conversion.precision - count);
    while (count > 0) put(digits[--count]);
    if (conversion.left) repeat(' ', padding);
  }

  void putText(const Conversion& conversion, const void* text) {
    if (text == nullptr) return putTerminated(conversion, "<NULL>");
    if (conversion.wide) return putTerminated(conversion, static_cast<const uint16_t*>(text));
    if (!conversion.alternate) return putTerminated(conversion, static_cast<const char*>(text));

    // The length byte decides, so zero bytes inside the text are written as well. Only a precision
    // above 0 can shorten it.
    const auto* counted = static_cast<const uint8_t*>(text);
    const int length = counted[0];
    putPadded(conversion, counted + 1, conversion.precision > 0 ? std::min(length, conversion.precision) : length);
  }

  template <typename Unit>
  void putTerminated(const Conversion& conversion, const Unit* text) {
    // The precision is tested before the unit is read, so "%.3s" may be given three characters
    // without a terminator.
    int length = 0;
    while (length != conversion.precision && text[length] != 0) ++length;
    putPadded(conversion, text, length);
  }

  template <typename Unit>
  void putPadded(const Conversion& conversion, const Unit* text, int length) {
    if (!conversion.left) repeat(' ', conversion.width - length);
    // A 16-bit unit keeps only its low byte: 0x20AC comes out as 0xAC.
    for (int i = 0; i < length; ++i) put(static_cast<char>(text[i]));
    if (conversion.left) repeat(' ', conversion.width - length);
  }

  char* buffer_;
  size_t capacity_;
  // Length of the whole text so far; may exceed capacity_.
  size_t length_ = 0;
  const char* format_ = nullptr;
  va_list args_;
};

}  // namespace

size_t pal::formatBounded(char* buffer, size_t size, const char* format, va_list args) {
  return Formatter{buffer, size, args}.run(format);
}

int tpi_vsprintf(char* buffer, const char* format, va_list args) {
  // With this size the limit is never reached, so nothing is cut.
  return static_cast<int>(pal::formatBounded(buffer, SIZE_MAX, format, args));
}

int tpi_sprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = tpi_vsprintf(buffer, format, args);
  va_end(args);
  return length;
}

int tpi_sprintf255(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The text starts after the length byte and is terminated as well, so the buffer needs two bytes
  // more than the text. A text of 300 characters is written in full, but its length is recorded as
  // 44.
  const auto length = static_cast<uint8_t>(tpi_vsprintf(buffer + 1, format, args));
  va_end(args);
  buffer[0] = static_cast<char>(length);
  return length;
}
