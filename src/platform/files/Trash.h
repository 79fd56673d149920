// Deleting a file the user owns as the desktop does: it goes to the trash of its place (the
// home's trash, or the trash folder at the top of another mount, as the freedesktop.org trash
// keeps them), where it can be restored; where its place has no trash it is deleted.
#pragma once

#include <filesystem>
#include <system_error>

namespace platform::files {

enum class Discarded {
  Trashed,  // moved to the trash
  Deleted,  // deleted: its place has no trash
  Failed,   // still there (or never was): see the error
};

// A regular file or a link (never a folder's contents one by one).
Discarded discardToTrash(const std::filesystem::path& file, std::error_code* error = nullptr);

}  // namespace platform::files
