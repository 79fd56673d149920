// Text that came from another device, a browser or a file, made safe to show and
// checked before it becomes a name.
//
// Anything printed to a terminal or put in a label from the network goes through
// escapeForDisplay: a peer's name or a file name must never move the cursor, clear the
// screen or reorder the line around it. Names that a user or a client asks us to create
// are checked with isCleanName and refused when it is false, rather than silently
// rewritten, so that the name on disk is the name the client asked for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sdk::common {

// True for the characters that change how the text around them is shown: C0 controls,
// DEL, C1 controls, and the bidirectional embedding, override and isolate controls
// (U+202A-U+202E, U+2066-U+2069).
bool isControlOrBidi(char32_t codePoint);

// The text with every control or bidi character written as a visible escape ("\x1b",
// "\u202e") and every byte of invalid UTF-8 as "\xNN"; a backslash stays as it is.
// Everything else is kept.
std::string escapeForDisplay(std::string_view text);

// The same for text shown on several lines (a message): every line break ("\n", "\r\n" or
// "\r") stays as "\n"; the rest as escapeForDisplay.
std::string escapeLinesForDisplay(std::string_view text);

// True when the text is valid UTF-8 (it may hold controls): it can go into JSON or XML as
// it is, without losing a byte.
bool isValidUtf8(std::string_view text);

// True when the text is valid UTF-8 holding no NUL, no control and no bidi character.
bool isCleanText(std::string_view text);

// True when the text can be one component of a path that we create at a client's
// request: clean (isCleanText), not empty, not "." or "..", no "/".
bool isCleanName(std::string_view name);

// Columns the text takes in a terminal: 0 for combining marks and other zero-width
// characters, 2 for East Asian wide and full-width characters, 1 otherwise. Meant for
// text that went through escapeForDisplay (controls count 1).
std::size_t displayWidth(std::string_view text);

// The text cut on a character boundary so that it takes at most maxColumns columns; when
// it had to be cut, the last column is "…". Text that fits is returned unchanged.
std::string cutToDisplayWidth(std::string_view text, std::size_t maxColumns);

// A path (already made safe to show) as a label should wrap it: a line may break before a
// "/", never just after one, so that no line ends with a lone "/" ("in /" then "tmp/...") and
// each folder's name starts its line with its "/". Adds a zero-width space before each "/"
// but the first character and a word joiner after each.
std::string pathForWrapping(std::string_view path);

}  // namespace sdk::common
