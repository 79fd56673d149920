// Handing a file to the desktop: its default application (the OpenURI portal when the session
// has one, else xdg-open), the applications that declare they take its type (shared-mime-info
// and the .desktop files with mimeapps.list, as GIO reads them), and the file shown selected in
// the file manager (the FileManager1 interface, else the folder opened).
//
// Every call may wait for the session bus (bounded by kBusTimeoutMs) or a short-lived helper:
// callers on the main loop run them on a background queue. None waits for the application it
// starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::open {

constexpr int kBusTimeoutMs = 2000;

struct DesktopApp {
  std::string id;    // the .desktop file's id ("org.gnome.eog.desktop")
  std::string name;  // its display name
};

// The file's MIME type by its name and its first bytes ("application/octet-stream" when
// unknown).
std::string mimeTypeOfFile(const std::filesystem::path& file);
// The default application of the file's type; none when the desktop names none.
std::optional<DesktopApp> defaultApplication(const std::filesystem::path& file);
// Every application that declares the file's type, the default first.
std::vector<DesktopApp> applicationsForFile(const std::filesystem::path& file);

// How long openWithDefault waits for xdg-open to tell whether a program took the file. It
// ends at once when no program is set for the type; one still running after this has started
// the program in its own place (a desktop without a launcher service) and is left to it.
constexpr int kOpenerWaitMs = 5000;

// Opens the file with its default application: through the portal, else with xdg-open.
// False when neither could be asked, or when xdg-open ended with a failure (no program for
// the type, or the program could not be started).
bool openWithDefault(const std::filesystem::path& file);
// Starts the application (by id) on the file. False when it cannot be started.
bool openWith(const std::string& appId, const std::filesystem::path& file);
// Shows the file selected in the file manager, else opens its folder.
bool showInFolder(const std::filesystem::path& file);

// Runs the program with the arguments, detached: it is neither waited for nor left a zombie
// (a short-lived shell starts it in the background). False when it could not be started.
bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace platform::open
