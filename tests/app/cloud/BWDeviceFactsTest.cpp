// The device facts the cloud services are told: the system version from os-release, the
// locale's language and country, the declared screen.
#include "app/cloud/BWDeviceFacts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "fixtures/TempDir.h"

namespace {

// VERSION_ID wins over VERSION where both are present, so the first case gives 12 and not 12
// (bookworm). Quotes of either kind are removed.
TEST(BWDeviceFacts, SystemVersionFromOsRelease) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "os-release";
  struct Case {
    const char* content;
    const char* version;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n", "12"},
      {"NAME=Arch\nVERSION='rolling'\n", "rolling"},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read; opening it again replaces the earlier content.
    std::ofstream(file) << c.content;
    EXPECT_EQ(BWDeviceFacts::systemVersionTextFrom(file), c.version);
  }
  // Without either key: the kernel release, never an empty text.
  std::ofstream(file) << "NAME=x\n";
  EXPECT_FALSE(BWDeviceFacts::systemVersionTextFrom(file).empty());
}

TEST(BWDeviceFacts, LocaleLanguageAndCountry) {
  struct Case {
    const char* lang;
    const char* language;
    const char* country;
  } cases[] = {
      {"en_US.UTF-8", "en", "US"}, {"zh_CN.GB18030@latin", "zh", "CN"}, {"de", "de", ""},
      {"C.UTF-8", "en", ""},       {"POSIX", "en", ""},                  {"", "en", ""},
  };
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  // LC_ALL and LC_MESSAGES take precedence over LANG, so they had to be cleared first. Encoding
  // and modifier are cut off: zh_CN.GB18030@latin gives zh and CN. C, POSIX and an empty value
  // read as en without a country.
  for (const auto& c : cases) {
    ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(BWDeviceFacts::localeLanguage(), c.language) << c.lang;
    EXPECT_EQ(BWDeviceFacts::localeCountry(), c.country) << c.lang;
  }
}

TEST(BWDeviceFacts, ScreenPixelsOnlyFromAWellFormedSetting) {
  EXPECT_EQ(BWDeviceFacts::parseScreenPixels("1920x1080")->width, 1920);
  EXPECT_EQ(BWDeviceFacts::parseScreenPixels("1920x1080")->height, 1080);
  // The whole text must match: zero, signs, exponents, a third number, surrounding spaces and a
  // width of 100001 are all refused.
  for (const char* bad : {"", "x", "1920", "1920x", "x1080", "0x10", "10x0", "-1x5", "1920x1080x2",
                          "100001x1", "1e3x5", " 10x10", "10x10 "}) {
    EXPECT_FALSE(BWDeviceFacts::parseScreenPixels(bad)) << bad;
  }
}

}  // namespace
