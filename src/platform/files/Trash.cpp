/*
 * Asks GIO to move the file to the trash and deletes it outright only when GIO answers that
 * trashing is not supported there. Any other trash failure is logged and returned as a standard
 * error code, with no attempt to delete.
 */
#include "platform/files/Trash.h"

#include <gio/gio.h>

#include <memory>

#include "platform/log/PlatformLog.h"

namespace platform::files {

namespace {

constexpr const char* kTag = "Trash";

template <typename T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};

// Failures other than these three collapse into io_error, so the log line keeps the detail.
std::errc errorOf(const GError* failure) {
  if (g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
    return std::errc::no_such_file_or_directory;
  if (g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED))
    return std::errc::permission_denied;
  if (g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_NO_SPACE))
    return std::errc::no_space_on_device;
  return std::errc::io_error;
}

}  // namespace

Discarded discardToTrash(const std::filesystem::path& file, std::error_code* error) {
  if (error) error->clear();
  // The local file system's view of the path: no desktop file-system service is asked.
  std::unique_ptr<GFile, GObjectUnref<GFile>> handle(
      g_vfs_get_file_for_path(g_vfs_get_local(), file.c_str()));
  // Must start null: GLib sets it only on failure, and each failing path below frees it once.
  GError* failure = nullptr;
  if (g_file_trash(handle.get(), nullptr, &failure)) return Discarded::Trashed;
  const bool noTrash = g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
  if (!noTrash) {
    logWarning(kTag, "cannot move %s to the trash: %s", file.c_str(), failure->message);
    if (error) *error = std::make_error_code(errorOf(failure));
    g_error_free(failure);
    return Discarded::Failed;
  }
  g_error_free(failure);
  std::error_code removed;
  // Removes a link itself, not its target; a folder goes only when empty.
  if (std::filesystem::remove(file, removed)) return Discarded::Deleted;
  // remove returns false with no error set when nothing was there, so that case is given its own
  // code.
  if (error)
    *error = removed ? removed : std::make_error_code(std::errc::no_such_file_or_directory);
  return Discarded::Failed;
}

}  // namespace platform::files
