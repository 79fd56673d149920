// `brindlow library` as a person reads it: each listed item's size is written as the window
// writes sizes ("1.2 kB", never a bare count of bytes), and --json keeps the exact count as a
// number. (`library` starts no sharing and asks no server: the program runs here without a
// network namespace.)
#include <gtest/gtest.h>

#include <string>

#include "app/foundation/text/BWString.h"
#include "fixtures/CommandRun.h"
#include "fixtures/MediaFiles.h"
#include "fixtures/TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string kBinary = BRINDLOW_BINARY_DIR "/bin/brindlow";

class LibraryListing : public ::testing::Test {
 protected:
  // `brindlow [--json] --photos PHOTOS --contacts CONTACTS library KIND`.
  testing_support::CommandRun library(const std::string& kind, bool json) {
    return testing_support::runCommand("timeout 60 " + kBinary + (json ? " --json" : "") +
                                       " --home '" + (dir.path() / "home").string() +
                                       "' --photos '" + photos().string() + "' --contacts '" +
                                       contacts().string() + "' library " + kind + " 2>/dev/null");
  }
  fs::path photos() const { return dir.path() / "photos"; }
  fs::path contacts() const { return dir.path() / "contacts"; }

  testing_support::TempDir dir;
};

TEST_F(LibraryListing, SizesAreWrittenAsTheWindowWritesThem) {
  // Sizes above a kB: a count of bytes and the window's words differ there.
  const auto jpeg = *testing_support::splitPicture(300, 200).encodeJpeg(90);
  ASSERT_GT(jpeg.size(), 1000u);
  testing_support::writeBytes(photos() / "Trip" / "beach.jpg", jpeg);
  const std::string card =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"
      "TEL:+1 555 0100\r\nNOTE:" +
      std::string(1200, 'n') + "\r\nEND:VCARD\r\n";
  testing_support::writeText(contacts() / "ann.vcf", card);

  struct Case {
    const char* kind;
    const char* event;
    std::uint64_t bytes;
  } cases[] = {{"photos", "asset", jpeg.size()}, {"contacts", "contact", card.size()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto listed = library(c.kind, false);
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    const std::string shown = "  " + BWString::stringOfFileSize(c.bytes);
    EXPECT_NE(listed.output.find(shown), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find(std::to_string(c.bytes)), std::string::npos)
        << "a bare count of bytes: " << listed.output;

    const auto json = library(c.kind, true);
    ASSERT_EQ(json.exitCode, 0) << json.output;
    const auto events = json.of(c.event);
    ASSERT_EQ(events.size(), 1u) << json.output;
    EXPECT_EQ(events[0]["size"].asUInt64(), c.bytes);
  }
}

}  // namespace
