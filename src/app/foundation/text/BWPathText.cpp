/*
 * Cuts path strings at their last slash and last dot without asking the file system, and passes
 * offered names to the core to learn why they would change.
 */
#include "app/foundation/text/BWPathText.h"

#include "core/common/FileUtils.h"
#include "core/common/StringUtils.h"

namespace {

std::string lastComponentOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // After the trimming, "a/b//" gives "b". A lone "/" survives it and then gives the empty text.
  auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Position of the extension's dot in the last component, or npos.
std::size_t extensionDot(const std::string& path) {
  auto slash = path.rfind('/');
  std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  auto dot = path.rfind('.');
  // dot <= start rejects a dot in an earlier folder ("a.b/c") as well as the leading dot of
  // ".profile".
  if (dot == std::string::npos || dot <= start || dot + 1 > path.size()) return std::string::npos;
  return dot;
}

}  // namespace

std::string BWPathExtension(const std::string& path) {
  std::string last = lastComponentOf(path);
  auto dot = extensionDot(last);
  return dot == std::string::npos ? std::string() : last.substr(dot + 1);
}

std::string BWLastPathComponent(const std::string& path) { return lastComponentOf(path); }

// Folders stay and only the last extension goes: "a/b.tar.gz" gives "a/b.tar".
std::string BWDeletingPathExtension(const std::string& path) {
  auto dot = extensionDot(path);
  return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string BWReceivedNameChange(const std::string& offeredName) {
  return sdk::common::safeFileNameChange(sdk::common::StringToWString(offeredName),
                                         sdk::common::kMaxReceivedNameBytes);
}
