// The manual page brindlow(1), made from the program's own help (CliOptions.h) so that the two
// never tell different things: the build writes it with tools/ManPage.cpp.
#pragma once

#include <string>

namespace brindlow::cli {

// The page in man(7) markup: name, synopsis, description, every command with its own help,
// the global options, the files below the home, the exit codes. `date` is the page's date
// (YYYY-MM-DD), `version` the program's.
std::string manPage(const std::string& version, const std::string& date);

// One text of the help in man(7) markup: its usage lines as a synopsis, its paragraphs, and
// its lists (CliOptions.h says their layout) as tagged paragraphs. `italicTerms` sets the
// lists' terms in italics (file names) instead of bold.
std::string roffFromHelp(const std::string& text, bool italicTerms = false);

}  // namespace brindlow::cli
