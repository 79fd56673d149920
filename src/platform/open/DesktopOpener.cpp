/*
 * Hands files to the desktop through GIO, D-Bus calls and spawned helper programs. Opening goes
 * through the portal first and falls back to xdg-open under a time bound; showing a file asks the
 * file manager over the bus and falls back to opening its folder the same way. The type and
 * application queries share one content type lookup, so the MIME type, the default and the list of
 * applications agree. Nothing is cached here between calls.
 */
#include "platform/open/DesktopOpener.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

extern char** environ;

namespace platform::open {

namespace {

template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
// Adopts a reference the caller already owns and adds none, so a borrowed pointer must not go in:
// it would be released once too often.
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

struct GFreeString {
  void operator()(char* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeString>;

// The caller owns the returned reference, which g_bus_get_sync adds to the shared connection, and
// must release it. Null stands for every failure; the reason is dropped because callers only need
// to take their fallback.
GDBusConnection* sessionBus() {
  // A session without a bus (a service, a test) answers at once with an error.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS") && !g_getenv("XDG_RUNTIME_DIR")) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  return bus;
}

// g_filename_to_uri refuses relative paths, hence the absolute one. A failed conversion gives an
// empty string.
std::string fileUri(const std::filesystem::path& file) {
  GString_ uri(g_filename_to_uri(std::filesystem::absolute(file).c_str(), nullptr, nullptr));
  return uri ? uri.get() : std::string();
}

bool portalOpenFile(const std::filesystem::path& file) {
  GPtr<GDBusConnection> bus(sessionBus());
  if (!bus) return false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  GPtr<GUnixFDList> fds(g_unix_fd_list_new());
  // The list stores a duplicate of the descriptor, so ours is closed at once, whether or not the
  // append worked.
  const int index = g_unix_fd_list_append(fds.get(), fd, nullptr);
  ::close(fd);
  if (index < 0) return false;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GError* error = nullptr;
  // The "h" in the signature carries the position in the descriptor list, not the descriptor
  // number: the first one appended is 0. The call takes over the floating parameters, so they are
  // not freed here.
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.OpenURI", "OpenFile",
      g_variant_new("(sh@a{sv})", "", index, g_variant_builder_end(&options)),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, fds.get(), nullptr, nullptr,
      &error);
  if (error) g_error_free(error);
  // A reply only means that the portal accepted the request; it carries a request handle, and the
  // later outcome is not awaited.
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// The info stays the caller's. GIO may have no id for an application, in which case the field
// stays empty.
DesktopApp appOf(GAppInfo* info) {
  DesktopApp app;
  if (const char* id = g_app_info_get_id(info)) app.id = id;
  if (const char* name = g_app_info_get_display_name(info)) app.name = name;
  return app;
}

std::string contentTypeOf(const std::filesystem::path& file) {
  GPtr<GFile> gfile(g_file_new_for_path(file.c_str()));
  GPtr<GFileInfo> info(g_file_query_info(gfile.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                         G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (info) {
    if (const char* type = g_file_info_get_content_type(info.get())) return type;
  }
  // Reached when the file cannot be queried, for instance because it does not exist. No data is
  // passed, so the guess rests on the name alone.
  gboolean uncertain = FALSE;
  GString_ guessed(g_content_type_guess(file.filename().c_str(), nullptr, 0, &uncertain));
  return guessed ? guessed.get() : "application/octet-stream";
}

}  // namespace

std::string mimeTypeOfFile(const std::filesystem::path& file) {
  GString_ mime(g_content_type_get_mime_type(contentTypeOf(file).c_str()));
  return mime ? mime.get() : "application/octet-stream";
}

std::optional<DesktopApp> defaultApplication(const std::filesystem::path& file) {
  // FALSE also admits applications that take only local paths and no URIs.
  GPtr<GAppInfo> info(g_app_info_get_default_for_type(contentTypeOf(file).c_str(), FALSE));
  if (!info) return std::nullopt;
  return appOf(info.get());
}

std::vector<DesktopApp> applicationsForFile(const std::filesystem::path& file) {
  std::vector<DesktopApp> apps;
  const std::string type = contentTypeOf(file);
  auto fallback = defaultApplication(file);
  if (fallback) apps.push_back(*fallback);
  GList* all = g_app_info_get_all_for_type(type.c_str());
  for (GList* l = all; l; l = l->next) {
    auto app = appOf(G_APP_INFO(l->data));
    // The default is already in front, so its second appearance is skipped: with default B and the
    // list A, B, C the result is B, A, C.
    if (!fallback || app.id != fallback->id) apps.push_back(app);
  }
  g_list_free_full(all, g_object_unref);
  return apps;
}

// The words after the script reach the shell as $0 and $@. Quoted there, they are never parsed as
// shell text, so a name such as "a b; c.txt" stays one argument.
bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
  // sh -c 'program "$@" >/dev/null 2>&1 &' sh args...: the shell ends at once; the program is
  // then the init process's child, never ours.
  std::vector<std::string> words{"/bin/sh", "-c", "\"$0\" \"$@\" </dev/null >/dev/null 2>&1 &",
                                 program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must not be changed or resized until the
  // spawn has returned.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// Without PATH, GLib would search a built-in list of folders; here that counts as not found.
bool onPath(const std::string& program) {
  const char* path = g_getenv("PATH");
  if (!path) return false;
  GString_ found(g_find_program_in_path(program.c_str()));
  return found != nullptr;
}

// Runs the program with the arguments (no input, its output discarded) and waits up to the
// bound for its end: its exit status, or none while it still runs. A program still running is
// then reaped by a thread of its own, so it never stays a zombie.
std::optional<int> runBounded(const std::string& program, const std::vector<std::string>& arguments,
                              int boundMs) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A session of its own: a Ctrl+C meant for this program in its terminal never reaches the
  // program it opened.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 127;  // as a shell says of a program it cannot start
  // The child's end, told by a descriptor that becomes readable when it exits (a kernel
  // without such descriptors leaves the end unknown).
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd waiting{pidfd, POLLIN, 0};
    // The result of poll is not needed: after an exit or a timeout alike, the waitpid below tells
    // which it was.
    while (poll(&waiting, 1, boundMs) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    int status = 0;
    // WNOHANG returns 0 for a child still running, which then falls through to the reaping thread.
    // A child ended by a signal has no exit status and is reported as 128.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  // Also reached without any waiting when no pidfd could be opened. The child has not been
  // collected at this point, so this thread is the only one to wait for the pid, which it holds by
  // value.
  std::thread([pid] {
    int rest = 0;
    while (waitpid(pid, &rest, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace

bool openWithDefault(const std::filesystem::path& file) {
  if (portalOpenFile(file)) return true;
  if (!onPath("xdg-open")) return false;
  // An absolute path starts with a slash, so a file named "-x" cannot be taken for an option.
  const auto status =
      runBounded("xdg-open", {std::filesystem::absolute(file).string()}, kOpenerWaitMs);
  // No status means the helper is still running, which counts as opened. Status 0 is success;
  // anything else, such as the 127 of a failed spawn, is a failure.
  return !status || *status == 0;
}

bool openWith(const std::string& appId, const std::filesystem::path& file) {
  GPtr<GDesktopAppInfo> info(g_desktop_app_info_new(appId.c_str()));
  if (!info) return false;
  GPtr<GFile> gfile(g_file_new_for_path(file.c_str()));
  // A one-element list on the stack: the launch only reads it, and gfile keeps its owner.
  GList list{gfile.get(), nullptr, nullptr};
  GError* error = nullptr;
  const bool ok = g_app_info_launch(G_APP_INFO(info.get()), &list, nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

bool showInFolder(const std::filesystem::path& file) {
  if (GPtr<GDBusConnection> bus{sessionBus()}) {
    const std::string uri = fileUri(file);
    const char* uris[] = {uri.c_str(), nullptr};
    GError* error = nullptr;
    // "^as" copies a null-terminated array of C strings, so uris needs its closing nullptr.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
    if (error) g_error_free(error);
    if (reply) {
      g_variant_unref(reply);
      return true;
    }
  }
  // No bus, an error reply and a timeout all end here.
  return openWithDefault(file.parent_path());
}

}  // namespace platform::open
