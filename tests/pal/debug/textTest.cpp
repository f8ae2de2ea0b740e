/*
 * Compares the formatter, number parser, bounded string calls and byte renderers with literal
 * results. Most formatter cases go through one helper, which also holds the returned length
 * against the text's own. The tests share no state.
 */
#include "pal/debug/palDebug.h"
#include "pal/debug/tpiText.h"
#include "tests/support/hostTest.h"

namespace {

std::string formatted(const char* format, auto... args) {
  char text[128];
  const size_t length = tpi_sprintf(text, format, args...);
  EXPECT_EQ(length, std::strlen(text)) << format;
  return text;
}

TEST(Formatter, LaysOutNumbers) {
  // %lu takes 32 bits, so -1 prints as 4294967295, and %3c keeps the low byte of 0x141, 'A'. The
  // unknown %f is copied out without taking an argument, which leaves the 1 for %d.
  const struct {
    const char* format;
    int32_t value;
    const char* expected;
  } cases[] = {
      {"%5d", -42, "  -42"}, {"%-05d|", -42, "-42  |"}, {"%05d", -42, "-0042"},    {"%+d", 7, "+7"},
      {"% d", 7, " 7"},      {"%#x", 255, "0xff"},      {"%#06X", 255, "0X00FF"},  {"%#o", 0, "00"},
      {"%b", 5, "101"},      {"%6.4x", 10, "  000a"},   {"%lu", -1, "4294967295"}, {"%d", INT32_MIN, "-2147483648"},
      {"%3c", 0x141, "  A"}, {"%f%d%", 1, "%f1%"},
  };
  for (const auto& [format, value, expected] : cases) EXPECT_EQ(formatted(format, value), expected) << format;
}

TEST(Formatter, TakesPointersAtTheirFullWidth) {
  const uint16_t wide[] = {'h', 0x100 + 'i', 0};
  char counted[8];
  int written = 0;
  EXPECT_EQ(tpi_sprintf255(counted, "%s", "abc"), 3);
  // The null string gives <NULL>, six characters, so %n stores 6. Width -3 pads on the right, and
  // 0x100 + 'i' comes out as i.
  EXPECT_EQ(formatted("%s%n|%.2s|%*s|%ls|%#s", nullptr, &written, "abc", -3, "a", wide, counted),
            "<NULL>|ab|a  |hi|abc");
  EXPECT_EQ(written, 6);
  EXPECT_EQ(formatted("%P", reinterpret_cast<void*>(0x12AB)), "0x000012AB");
  EXPECT_EQ(formatted("%p", reinterpret_cast<void*>(UINTPTR_MAX)), "0x" + std::string(2 * sizeof(void*), 'f'));
}

TEST(Text, ParsesNumbersByTheirPrefix) {
  const struct {
    const char* text;
    uint32_t value;
    int taken;
  } cases[] = {{"  0x1F", 31, 6}, {"017", 15, 3}, {"b101", 5, 4},        {"o17", 15, 3},
               {"+5", 0, 0},      {"0x", 0, 1},   {"-5", 0xFFFFFFFB, 2}, {"4294967297", 1, 10}};
  // Base 0 lets the prefix choose the base. Of "0x" only the zero is taken, and 4294967297, which
  // is 2^32 + 1, wraps to 1.
  for (const auto& [text, value, taken] : cases) {
    const char* end = nullptr;
    EXPECT_EQ(tpi_strtoul(text, &end, 0), value) << text;
    EXPECT_EQ(end - text, taken) << text;
  }
}

TEST(Text, BoundsCopiesAndComparesInLatin1) {
  char text[8] = "abc";
  // The 6 bounds the whole result: three old characters, two new ones and the terminator.
  EXPECT_STREQ(tpi_strncat(text, "abcdef", 6), "abcab");
  EXPECT_STREQ(tpi_strncpy(text, "xyz", 1), "");
  EXPECT_EQ(tpi_strcmp("a", "b"), 255);
  EXPECT_EQ(tpi_strcasecmp("\xE9t\xE9", "\xC9T\xC9"), 0);
}

TEST(Text, RendersResultsAndBytes) {
  const uint8_t bytes[256] = {0x01, 'A', 0xFF};
  EXPECT_STREQ(DbgQebResult(111), "QEB_RESULT_GEN_BAD_PARAM");
  EXPECT_STREQ(DbgQebResult(601), "Unknown 0x259");
  EXPECT_STREQ(DbgDataToHexString(bytes, 0, 3, nullptr), "01 41 FF");
  EXPECT_STREQ(DbgDataToString(bytes, 1, 2, nullptr), "A[FF]");
  EXPECT_STREQ(DbgDataToString(bytes, 0, 200, nullptr), "...");
}

}  // namespace
