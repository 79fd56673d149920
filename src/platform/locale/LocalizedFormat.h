// Formats of localized texts with typed arguments. A format holds "%@" (text), "%d" and "%i"
// (signed), "%u" (unsigned), "%ld", "%lld", "%lu", "%llu" (the same, wider), "%f" and "%.Nf"
// (a number with N decimals), "%%" (a percent sign), and positional forms such as "%1$@" or
// "%2$d". A translation is data: it never reads past the arguments given. A slot beyond them,
// or one of an unknown kind, is written as it stands; a number slot given text (or text slot
// given a number) shows the argument as its own kind. Nothing is ever parsed as markup.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace platform::ui {

using FormatArg = std::variant<std::string, std::int64_t, std::uint64_t, double>;

std::string formatLocalized(const std::string& format, const std::vector<FormatArg>& args);

// The arguments a format reads, as formatLocalized reads them: character N is the kind of
// argument N+1 ('@' text, 'd' signed, 'u' unsigned, 'f' with decimals), '-' for an argument
// no slot reads, '?' for one read as two kinds. A translation fits its source text when both
// give the same kinds.
std::string formatArgumentKinds(const std::string& format);

}  // namespace platform::ui
