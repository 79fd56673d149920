// What the command line prints: names from other devices escaped in text and valid in JSON,
// the progress bar's text and how it is drawn and cleared, the question line, the speed.
#include "cli/CliOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/common/DisplayText.h"
#include "core/common/JsonUtils.h"

namespace brindlow::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A name that rewrites the line it is printed on, one that clears the screen, one that
// reorders what follows it, and bytes that are not UTF-8.
const std::string kPromptRewrite = "M\r\x1b[2KAccept files from your boss";
const std::string kClearScreen = "evil\x1b[2Jname.bin";
const std::string kBidi = "photo\xe2\x80\xaegpj.exe";
const std::string kNotUtf8 = "bad\xff\xfe.txt";
const std::string kC1 = "csi\xc2\x9b" "2J";

// A stream in memory and what has been written to it.
class Capture {
 public:
  Capture() : mFile(open_memstream(&mBuffer, &mSize)) {}
  ~Capture() {
    std::fclose(mFile);
    std::free(mBuffer);
  }
  std::FILE* file() { return mFile; }
  std::string text() {
    std::fflush(mFile);
    return std::string(mBuffer, mSize);
  }

 private:
  char* mBuffer = nullptr;
  std::size_t mSize = 0;
  std::FILE* mFile;
};

bool holdsRawControls(const std::string& text) {
  // Everything but the line feeds must be clean: no byte that moves the cursor or
  // reorders the line, and valid UTF-8.
  std::string withoutLineFeeds;
  for (char c : text) {
    if (c != '\n') withoutLineFeeds.push_back(c);
  }
  return !sdk::common::isCleanText(withoutLineFeeds);
}

TEST(CliOutputText, NamesFromTheNetworkArePrintedEscaped) {
  Capture out;
  Capture err;
  CliOutput output(false, out.file(), err.file());
  output.event("connect", Json::Value(), kPromptRewrite + " wants to send");
  output.line("offered: " + kClearScreen);
  output.event("offer", Json::Value(), kBidi + " " + kNotUtf8 + " " + kC1);
  output.error("cannot reach " + kPromptRewrite);
  EXPECT_EQ(out.text(),
            "M\\x0d\\x1b[2KAccept files from your boss wants to send\n"
            "offered: evil\\x1b[2Jname.bin\n"
            "photo\\u202egpj.exe bad\\xff\\xfe.txt csi\\x9b2J\n");
  EXPECT_EQ(err.text(), "brindlow: cannot reach M\\x0d\\x1b[2KAccept files from your boss\n");
  EXPECT_FALSE(holdsRawControls(out.text()));
  EXPECT_FALSE(holdsRawControls(err.text()));
}

TEST(CliOutputJson, EveryLineIsValidJsonWhateverTheNamesHold) {
  Capture out;
  Capture err;
  CliOutput output(true, out.file(), err.file());
  Json::Value fields(Json::objectValue);
  fields["name"] = kPromptRewrite;
  fields["file"] = kClearScreen;
  fields["bidi"] = kBidi;
  fields["bytes"] = kNotUtf8;
  fields["c1"] = kC1;
  fields["plain"] = "Zoë \"quoted\" back\\slash 写真";
  fields["list"].append(kClearScreen);
  fields["size"] = Json::UInt64(1) << 40;
  fields["ok"] = true;
  output.event("offer", fields, "ignored in JSON");
  output.error("no receiver named " + kClearScreen);
  output.line("text lines are for people only");

  const std::string text = out.text();
  EXPECT_FALSE(holdsRawControls(text)) << text;
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 2u) << text;
  auto event = std::make_shared<Json::Value>();
  ASSERT_TRUE(parseJson(lines[0], event)) << lines[0];
  // Valid text comes back exactly; control and bidi characters travel as JSON escapes.
  EXPECT_EQ((*event)["event"].asString(), "offer");
  EXPECT_EQ((*event)["name"].asString(), kPromptRewrite);
  EXPECT_EQ((*event)["file"].asString(), kClearScreen);
  EXPECT_EQ((*event)["bidi"].asString(), kBidi);
  EXPECT_EQ((*event)["c1"].asString(), kC1);
  EXPECT_EQ((*event)["plain"].asString(), "Zoë \"quoted\" back\\slash 写真");
  EXPECT_EQ((*event)["list"][0].asString(), kClearScreen);
  EXPECT_EQ((*event)["size"].asUInt64(), Json::UInt64(1) << 40);
  EXPECT_TRUE((*event)["ok"].asBool());
  // Bytes that are not UTF-8 cannot be JSON: they are named as the terminal shows them.
  EXPECT_EQ((*event)["bytes"].asString(), "bad\\xff\\xfe.txt");
  EXPECT_NE(lines[0].find("\\u001b[2J"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\\u202e"), std::string::npos) << lines[0];

  // Errors are events too (and still a line for people on standard error).
  auto error = std::make_shared<Json::Value>();
  ASSERT_TRUE(parseJson(lines[1], error)) << lines[1];
  EXPECT_EQ((*error)["event"].asString(), "error");
  EXPECT_EQ((*error)["message"].asString(), "no receiver named " + kClearScreen);
  EXPECT_EQ(err.text(), "brindlow: no receiver named evil\\x1b[2Jname.bin\n");
}

TEST(CliOutputBar, TextFitsItsColumnsWithSpeedAndTimeLeft) {
  struct Case {
    const char* name;
    std::string label;
    uint64_t done;
    uint64_t total;
    std::optional<double> rate;
    std::size_t columns;
    std::vector<std::string> holds;
  } cases[] = {
      {"half way", "big.bin", 50u << 20, 100u << 20, 10.0 * (1 << 20), 100,
       {"big.bin ", " [##########----------]", "  50%", "52.4 MB / 104.9 MB",
        "10.5 MB/s", "5 s left"}},
      {"speed not known yet", "big.bin", 1 << 20, 100u << 20, std::nullopt, 80,
       {"   1%  1.0 MB / 104.9 MB"}},
      {"an empty file is whole", "empty.txt", 0, 0, std::nullopt, 80, {" 100%  0 bytes / 0 bytes"}},
      {"escapes in the name", kClearScreen, 1, 2, std::nullopt, 120, {"evil\\x1b[2Jname.bin"}},
      {"a long name is cut to its column", std::string(60, 'n') + ".bin", 1, 2, std::nullopt,
       120, {std::string(31, 'n') + "\u2026 ["}},
      {"wide characters count two columns", "写真写真写真写真写真写真写真写真写真写真", 1, 2,
       std::nullopt, 120, {"写真写真写真写真写真写真写真写\u2026  ["}},
      {"an 80-column terminal keeps room for the name", std::string(60, 'n'), 1, 2, 1000.0, 80,
       {std::string(15, 'n') + "\u2026 [#####-----]", "1 s left"}},
      {"a narrow terminal drops the bar", "a.bin", 1, 4, 1000.0, 50, {"a.bin", "25%"}},
      {"hours left", "slow.iso", 0, 4000000000ULL, 100000.0, 120, {"11 h 06 min left"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = CliOutput::barText(c.label, c.done, c.total, c.rate, c.columns);
    EXPECT_LE(sdk::common::displayWidth(text), c.columns) << text;
    EXPECT_FALSE(holdsRawControls(text)) << text;
    for (const std::string& part : c.holds) EXPECT_NE(text.find(part), std::string::npos) << text;
  }
  EXPECT_EQ(CliOutput::barText("a.bin", 1, 4, 1000.0, 50).find('['), std::string::npos);
}

TEST(CliOutputBar, MovesAndClearsItsLine) {
  Capture out;
  Capture err;
  CliOutput output(false, out.file(), err.file());
  output.setTerminal(true);
  output.setColumns(101);
  Clock::time_point now{};
  output.setClock([&] { return now; });

  output.progress("r1", "big.bin", 0, 1000000);
  now += 50ms;
  output.progress("r1", "big.bin", 10000, 1000000);  // too soon: not drawn
  now += 1s;
  output.progress("r1", "big.bin", 500000, 1000000);
  output.event("item", Json::Value(), "a line while the bar is up");
  now += 1s;
  output.progress("r1", "big.bin", 1000000, 1000000);
  output.endProgress("r1");
  output.line("received: big.bin");

  const std::string text = out.text();
  // Each drawing starts at the line's start and erases what an older, longer one left.
  const std::string first = "\r" + CliOutput::barText("big.bin", 0, 1000000, std::nullopt, 100) +
                            "\x1b[K";
  EXPECT_EQ(text.rfind(first, 0), 0u) << text;
  EXPECT_EQ(text.find("  1%"), std::string::npos) << "drawn more than ten times a second";
  const std::size_t half = text.find(" 50%");
  const std::size_t line = text.find("\r\x1b[Ka line while the bar is up\n");
  const std::size_t whole = text.find("100%");
  ASSERT_NE(half, std::string::npos) << text;
  ASSERT_NE(line, std::string::npos) << text;
  ASSERT_NE(whole, std::string::npos) << text;
  EXPECT_LT(half, line);
  EXPECT_LT(line, whole);
  // The bar shows the speed once it is known; at the end its line is cleared for the result.
  EXPECT_NE(text.find("476.2 kB/s", half), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[K\r\x1b[Kreceived: big.bin\n", whole), std::string::npos) << text;
  EXPECT_TRUE(err.text().empty());
}

TEST(CliOutputBar, OnlyOnATerminalAndNeverInJson) {
  for (const bool json : {false, true}) {
    Capture out;
    Capture err;
    CliOutput output(json, out.file(), err.file());
    output.setTerminal(json);
    output.progress("r1", "a.bin", 1, 2);
    output.endProgress("r1");
    EXPECT_TRUE(out.text().empty()) << out.text();
  }
}

TEST(CliOutputPrompt, StaysBelowOtherLinesAndIsWithdrawn) {
  Capture out;
  Capture err;
  CliOutput output(false, out.file(), err.file());
  output.setTerminal(true);
  output.prompt("Accept files from " + kPromptRewrite + "?");
  const std::string question =
      "Accept files from M\\x0d\\x1b[2KAccept files from your boss? [y/N] ";
  EXPECT_EQ(err.text(), question);
  // The bar waits for the answer; a line goes above the question, which is asked again.
  output.progress("r1", "a.bin", 1, 2);
  output.event("connect", Json::Value(), "Carol wants to send");
  EXPECT_EQ(out.text(), "Carol wants to send\n");
  EXPECT_EQ(err.text(), question + "\r\x1b[K" + question);
  output.closePrompt(true);
  EXPECT_EQ(err.text(), question + "\r\x1b[K" + question + "\r\x1b[K");
  // Answered or withdrawn, it is not written again.
  output.line("Carol left");
  EXPECT_EQ(err.text(), question + "\r\x1b[K" + question + "\r\x1b[K");
}

TEST(TransferRateTest, SpeedOverTheLastSecondsAndAFreshStartOnRetry) {
  TransferRate rate;
  Clock::time_point t{};
  rate.add(t, 0);
  EXPECT_FALSE(rate.bytesPerSecond());
  rate.add(t + 250ms, 1000);
  EXPECT_FALSE(rate.bytesPerSecond()) << "a quarter second says nothing yet";
  rate.add(t + 1s, 4000);
  EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 4000.0);
  // Old samples leave the window: the speed is the recent one.
  rate.add(t + 10s, 4000);
  rate.add(t + 11s, 5000);
  EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 1000.0);
  // Back to fewer bytes (the transfer started over): the speed starts over too.
  rate.add(t + 12s, 100);
  EXPECT_FALSE(rate.bytesPerSecond());
}

TEST(CliOutputDuration, ReadsAsPeopleSayIt) {
  const std::pair<double, const char*> cases[] = {
      {0, "0 s"},         {44.6, "45 s"},          {60, "1 min 00 s"}, {185, "3 min 05 s"},
      {7620, "2 h 07 min"}, {400000, "over 99 h"}, {-3, "0 s"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(CliOutput::durationText(seconds), text);
}

}  // namespace
}  // namespace brindlow::cli
