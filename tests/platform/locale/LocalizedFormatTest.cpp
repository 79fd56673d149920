#include <gtest/gtest.h>

#include "platform/locale/LocalizedFormat.h"

namespace platform::ui {
namespace {

TEST(UiLocalizedFormat, TypedSlotsAndTranslationsThatMisbehave) {
  using S = std::string;
  using I = std::int64_t;
  using U = std::uint64_t;
  struct Case {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
  } cases[] = {
      {"%@ sent %d files", {S("Ann"), I(3)}, "Ann sent 3 files"},
      {"%u of %lld", {U(2), I(-5)}, "2 of -5"},
      {"%.1f MB", {2.345}, "2.3 MB"},
      {"100%%", {}, "100%"},
      {"%2$@ 收到 %1$@", {S("photo"), S("Bob")}, "Bob 收到 photo"},
      // A translation asking for more than given reads nothing past the arguments.
      {"%@ %@ %@", {S("one")}, "one %@ %@"},
      {"%3$@", {S("a")}, "%3$@"},
      {"%n %s %x", {S("a")}, "%n %s %x"},
      // Kinds that disagree show the argument as what it is.
      {"%d", {S("text")}, "text"},
      {"%@", {I(7)}, "7"},
      {"%u", {I(-1)}, "18446744073709551615"},
      // Markup-looking text is text.
      {"<b>%@</b>", {S("<i>x</i>")}, "<b><i>x</i></b>"},
      {"cut %", {}, "cut %"},
      {"cut %l", {}, "cut %l"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatLocalized(c.format, c.args), c.expected) << c.format;
  }
}

// What a format reads decides whether a translation may stand in for its source text.
TEST(UiLocalizedFormat, ArgumentKindsAsTheFormatterReadsThem) {
  struct Case {
    const char* format;
    const char* kinds;
  } cases[] = {
      {"no slots, 100%%", ""},
      {"%@ sent %d files", "@d"},
      {"%2$@ 收到 %1$d", "d@"},
      {"%i %ld %lld", "ddd"},
      {"%lu %.2f", "uf"},
      {"%2$@", "-@"},
      {"%1$@ %1$d", "?"},
      {"%s %n %x, cut %", ""},  // written as they stand
  };
  for (const auto& c : cases) EXPECT_EQ(formatArgumentKinds(c.format), c.kinds) << c.format;
}

}  // namespace
}  // namespace platform::ui
