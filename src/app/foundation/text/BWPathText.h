// A path read as text, the way items and media types read their names: its last component,
// that component's extension, and the path without the extension.
#pragma once

#include <string>

// The last path component's extension as NSString would give it: the text after its
// last "." when that dot is not the component's first character; empty otherwise.
std::string BWPathExtension(const std::string& path);
// The last path component ("a/b/" gives "b").
std::string BWLastPathComponent(const std::string& path);
// The text without the last component's extension and its dot.
std::string BWDeletingPathExtension(const std::string& path);
// Why a received item offered under that name is stored under another (the name too long,
// holding folders or characters no file name holds, or nothing usable), as a line about it
// says; empty when the name is kept.
std::string BWReceivedNameChange(const std::string& offeredName);
