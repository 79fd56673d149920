#include "cli/ManPage.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/CliOptions.h"

namespace brindlow::cli {
namespace {

// The help's lists, paragraphs and usage lines become man(7) markup; text that roff would take
// for its own (a leading dot, a backslash, an option's hyphen) is escaped.
TEST(ManPage, HelpTextBecomesMarkup) {
  const struct {
    std::string help;
    std::string roff;
  } cases[] = {
      {"usage: brindlow [GLOBAL OPTIONS] peers [--timeout SECONDS]\n"
       "                [--more]\n",
       ".PP\n.nf\n\\fBbrindlow\\fR [GLOBAL OPTIONS] peers [\\-\\-timeout SECONDS]\n"
       "         [\\-\\-more]\n.fi\n"},
      {"One paragraph\non two lines.\n\nAnother.\n",
       ".PP\nOne paragraph\non two lines.\n.PP\nAnother.\n"},
      {"  --count N          end after N records\n"
       "                     (files or folders)\n"
       "  --yes              accept\n",
       ".TP\n\\fB\\-\\-count\\fR \\fIN\\fR\nend after N records\n(files or folders)\n"
       ".TP\n\\fB\\-\\-yes\\fR\naccept\n"},
      {"  Library/Application Support/brindlow.db\n"
       "                              the database\n",
       ".TP\n\\fILibrary/Application Support/brindlow.db\\fR\nthe database\n"},
      {".starts with a dot, has a \\N and `brindlow help`; Wi-Fi keeps its hyphen\n"
       "(--http-port) does not\n",
       ".PP\n\\&.starts with a dot, has a \\eN and \\fBbrindlow help\\fR; Wi-Fi keeps its "
       "hyphen\n(\\-\\-http\\-port) does not\n"},
  };
  for (const auto& c : cases) {
    const bool files = c.help.find("Library/") != std::string::npos;
    EXPECT_EQ(c.roff, roffFromHelp(c.help, files)) << c.help;
  }
}

// The page covers every command with its options, the global options, the files below the
// home and the exit codes, and each list entry of the help keeps its term apart from its
// meaning (two spaces or a line of its own: a term of many words means one was lost).
TEST(ManPage, CoversEveryCommandTheFilesAndTheExitCodes) {
  const std::string page = manPage("9.8.7", "2026-01-02");
  EXPECT_EQ(0u, page.find(".\\\" "));
  EXPECT_NE(page.find(".TH BRINDLOW 1 \"2026-01-02\" \"brindlow 9.8.7\""), std::string::npos);
  for (const char* section : {".SH NAME\n", ".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH COMMANDS\n",
                              ".SH OPTIONS\n", ".SH FILES\n", ".SH \"EXIT STATUS\"\n"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  auto roffOption = [](const std::string& option) {
    std::string out;
    for (char c : option) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  for (const auto& [name, command] : commandList()) {
    const std::size_t at = page.find(".SS " + name + "\n");
    ASSERT_NE(at, std::string::npos) << name;
    const std::size_t end = page.find(".S", at + 4);
    const std::string part = page.substr(at, end - at);
    EXPECT_GT(part.size(), name.size() + 12) << name << " has no text";
    for (const std::string& option : commandOptionNames(command)) {
      EXPECT_NE(part.find(roffOption(option)), std::string::npos)
          << name << " " << option << " in\n"
          << part;
    }
  }
  for (const char* entry :
       {"\\fIDocuments/Received/<kind>/\\fR", "\\fILibrary/Caches/brindlow.log\\fR",
        "\\fB\\-\\-home\\fR \\fIDIR\\fR", "\\fB130\\fR", "\\fB4\\fR"}) {
    EXPECT_NE(page.find(".TP\n" + std::string(entry) + "\n"), std::string::npos) << entry;
  }
  std::istringstream lines(page);
  std::string line;
  std::string previous;
  while (std::getline(lines, line)) {
    if (previous == ".TP") {
      std::size_t words = 1;
      for (std::size_t i = 0; (i = line.find(' ', i)) != std::string::npos; ++i) ++words;
      EXPECT_LE(words, 2u) << "a term that took its meaning along: " << line;
    }
    EXPECT_TRUE(line.empty() || line[0] != '\'') << line;
    previous = line;
  }
}

}  // namespace
}  // namespace brindlow::cli
