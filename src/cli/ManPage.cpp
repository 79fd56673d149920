/*
 * Turns the program's plain-text help into man(7) markup. manPage writes the section headings in
 * page order and passes each piece of help through roffFromHelp, which reads it line by line and
 * tells usage, lists and paragraphs apart by indentation. The smaller functions below escape and
 * style the text of a single line or term. Because the layout of the help decides the markup, a
 * change of indentation there changes the page.
 */
#include "cli/ManPage.h"

#include <cctype>
#include <sstream>
#include <string_view>
#include <vector>

#include "cli/CliOptions.h"

namespace brindlow::cli {

namespace {

// Text as man(7) shows it literally: a backslash is \e, the hyphens of an option (a word that
// begins with one) are minus signs (\-: copied from the page they stay ASCII hyphens, where a
// plain "-" may become a typographic hyphen), `quoted` words are bold, and a line may not
// begin with a control character ("." or "'").
std::string roffText(std::string_view text) {
  // Characters after which a new word starts. In "--to-file" all three hyphens become \- because
  // the word began with one; in "well-known" the hyphen stays plain. With "=" in the set, the
  // value in "--name=a-b" is judged as a word of its own.
  constexpr std::string_view kWordStart = " [(|`\"=,";
  std::string out;
  bool bold = false;
  bool option = false;  // inside a word that began with "-"
  // Starts as a blank so that the first character counts as the start of a word.
  char previous = ' ';
  for (char c : text) {
    if (kWordStart.find(previous) != std::string_view::npos) option = c == '-';
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '`':
        out += bold ? "\\fR" : "\\fB";
        bold = !bold;
        break;
      case '-':
        out += option ? "\\-" : "-";
        break;
      default:
        out += c;
    }
    previous = c;
  }
  // An unpaired backquote would otherwise leave the rest of the page in bold.
  if (bold) out += "\\fR";
  // \& prints nothing but moves the "." or "'" off the first column, where roff would read the
  // line as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// Capitals, digits, "_" and "," with at least one capital: "FILE" and "N2" pass, while "123",
// "--to" and "[FILE]" do not.
bool isMetavariable(std::string_view word) {
  bool letter = false;
  for (char c : word) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      letter = true;
    } else if (!std::isdigit(static_cast<unsigned char>(c)) && c != '_' && c != ',') {
      return false;
    }
  }
  return letter;
}

// A list's term: options and names in bold, the values they take (FILE, SECONDS) in italics.
std::string roffTerm(std::string_view term, bool italic) {
  if (italic) return "\\fI" + roffText(term) + "\\fR";
  std::string out;
  std::size_t start = 0;
  // Splits at blanks and drops empty words, so runs of blanks shrink to one. "--to NAME" becomes
  // \fB\-\-to\fR \fINAME\fR. When the last word ends at term.size(), start moves one past it and
  // the loop ends.
  while (start <= term.size()) {
    std::size_t end = term.find(' ', start);
    if (end == std::string_view::npos) end = term.size();
    const std::string_view word = term.substr(start, end - start);
    if (!word.empty()) {
      if (!out.empty()) out += ' ';
      out += (isMetavariable(word) ? "\\fI" : "\\fB") + roffText(word) + "\\fR";
    }
    start = end + 1;
  }
  return out;
}

std::size_t indentOf(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  // A line of blanks only counts as indented by its whole length, which keeps the result usable as
  // a substr position.
  return first == std::string::npos ? line.size() : first;
}

// A synopsis line: the program's name in bold.
std::string roffSynopsis(std::string_view line) {
  constexpr std::string_view kName = "brindlow";
  if (line.substr(0, kName.size()) == kName) {
    return "\\fB" + std::string(kName) + "\\fR" + roffText(line.substr(kName.size()));
  }
  return roffText(line);
}

}  // namespace

// Keeps the kind of block the previous line belonged to, since the same indentation means
// different things in different blocks: a line indented by more than 2 continues a usage line or a
// list entry, and elsewhere is paragraph text. An empty line ends the block.
std::string roffFromHelp(const std::string& text, bool italicTerms) {
  constexpr std::string_view kUsage = "usage: ";
  enum class Block { None, Usage, Paragraph, Entry } block = Block::None;
  std::string out;
  std::istringstream lines(text);
  std::string line;
  // Usage blocks are set unfilled with .nf, so each way out of one has to write .fi before block
  // changes; otherwise the following text would keep its line breaks.
  auto leaveUsage = [&] {
    if (block == Block::Usage) out += ".fi\n";
  };
  while (std::getline(lines, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    const std::size_t indent = indentOf(line);
    if (line.empty()) {
      leaveUsage();
      block = Block::None;
    } else if (line.rfind(kUsage, 0) == 0) {
      // A second usage line directly after the first closes the first block and opens its own.
      leaveUsage();
      out += ".PP\n.nf\n" + roffSynopsis(std::string_view(line).substr(kUsage.size())) + "\n";
      block = Block::Usage;
    } else if (indent > 2 && block == Block::Usage) {
      // Continued under the program's name, which no longer follows "usage: ".
      out += roffText(std::string_view(line).substr(std::min(indent, kUsage.size()))) + "\n";
    } else if (indent > 2 && block == Block::Entry) {
      out += roffText(std::string_view(line).substr(indent)) + "\n";
    } else if (indent == 2) {
      leaveUsage();
      // Two blanks end the term. In "  --to NAME  send it" the gap is at 11, the term is "--to
      // NAME" and the text starts at 13. Without a gap the whole line is the term, and its text
      // follows on deeper indented lines.
      const std::size_t gap = line.find("  ", 2);
      const std::string term =
          line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2);
      out += ".TP\n" + roffTerm(term, italicTerms) + "\n";
      if (gap != std::string::npos) {
        out += roffText(std::string_view(line).substr(line.find_first_not_of(' ', gap))) + "\n";
      }
      block = Block::Entry;
    } else {
      leaveUsage();
      // Only the first line of a paragraph writes .PP; the next ones are filled into it.
      if (block != Block::Paragraph) out += ".PP\n";
      out += roffText(std::string_view(line).substr(indent)) + "\n";
      block = Block::Paragraph;
    }
  }
  leaveUsage();
  return out;
}

std::string manPage(const std::string& version, const std::string& date) {
  const HelpParts& help = helpParts();
  std::string out;
  out += ".\\\" Made from the program's help by the build (tools/ManPage.cpp): edit the help in\n";
  out += ".\\\" src/cli/CliOptions.cpp, not this page.\n";
  out += ".TH BRINDLOW 1 \"" + date + "\" \"brindlow " + version + "\" \"User Commands\"\n";
  out += ".SH NAME\n";
  out += "brindlow \\- share photos, videos, music, contacts and files with nearby devices\n";
  out += ".SH SYNOPSIS\n.nf\n";
  std::istringstream usage(help.usage);
  for (std::string line; std::getline(usage, line);) {
    const std::size_t indent = indentOf(line);
    // Removes "usage: " or up to 7 blanks of indentation, so that lines aligned under the
    // program's name start at column 0 and get it in bold. A line indented by 9 keeps 2 blanks.
    const std::size_t cut = line.rfind("usage: ", 0) == 0 ? 7 : std::min<std::size_t>(indent, 7);
    out += roffSynopsis(std::string_view(line).substr(cut)) + "\n";
  }
  out += ".fi\n";
  out += ".SH DESCRIPTION\n" + roffFromHelp(help.description);
  out += ".SH COMMANDS\n";
  out += roffFromHelp("Each command's help is also `brindlow help COMMAND` (or `COMMAND --help`).");
  // The summary each command has in the program's list, for those without a help of their own.
  std::istringstream summaries(help.commands);
  std::vector<std::string> summaryLines;
  for (std::string line; std::getline(summaries, line);) summaryLines.push_back(line);
  for (const auto& [name, command] : commandList()) {
    out += ".SS " + name + "\n";
    const std::string own = commandHelp(command);
    if (!own.empty()) {
      out += roffFromHelp(own);
      continue;
    }
    std::string summary;
    for (std::size_t i = 0; i < summaryLines.size(); ++i) {
      // The blank after the name keeps a command from matching a longer one that begins with the
      // same letters.
      if (summaryLines[i].rfind("  " + name + " ", 0) != 0) continue;
      summary = summaryLines[i].substr(summaryLines[i].find_first_not_of(' ', 2 + name.size()));
      // Takes in the deeper indented lines that continue the summary. Their indentation is
      // removed, so roffFromHelp sees one paragraph.
      while (i + 1 < summaryLines.size() && indentOf(summaryLines[i + 1]) > 2) {
        ++i;
        summary += "\n" + summaryLines[i].substr(indentOf(summaryLines[i]));
      }
    }
    // A command with neither help nor summary gets just its heading, as empty text yields no
    // markup.
    out += roffFromHelp(summary);
  }
  out += ".SH OPTIONS\n.PP\nThese options come before or after the command.\n";
  out += roffFromHelp(help.globalOptions);
  out += ".SH FILES\n" + roffFromHelp("Below the home (" + help.home + "):\n");
  out += roffFromHelp(help.files, true);
  out += ".SH \"EXIT STATUS\"\n" + roffFromHelp(help.exitCodes);
  return out;
}

}  // namespace brindlow::cli
