// Application utilities (class functions only): stored paths and the received-files
// folders, date texts, free file names, file facts, content-type names, version
// comparison, file icons, device facts and the opening of files.
//
// Stored paths: what the database, the user defaults and peers hold instead of absolute
// paths: "NSDocumentDirectory:", "NSTemporaryDirectory:" or "NSApplicationDirectory:"
// followed by "/" and the path below that folder of the application home (Documents, tmp
// and the home itself). Any other text is used unchanged. Stored paths come from the
// database and from peers, so a conversion refuses - answers the empty text - a path
// that would lead out of its base folder (a ".." component, or a symbolic link inside the
// home that points elsewhere) or that holds a NUL byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Image.h"
#include "platform/image/TextMeasure.h"

namespace platform {
class UserDefaults;
}

namespace platform::ui {
class Button;
class View;
class ViewController;
}  // namespace platform::ui

// What the screens provide to show or hand over a file; until one is installed,
// BWUtils can neither preview nor open files and says so by its results.
class BWFileOpener {
 public:
  struct VideoParameters {
    std::optional<double> minBufferedDuration;  // seconds
    bool disableDeinterlacing = false;
  };
  virtual ~BWFileOpener() = default;
  // Whether the built-in previewer can show the file.
  virtual bool canPreview(const std::string& absolutePath) = 0;
  virtual void preview(const std::string& absolutePath) = 0;
  virtual void playVideo(const std::string& absolutePath, const VideoParameters& parameters) = 0;
  // Offers the file to another application; false when none can take it.
  virtual bool openWithOtherApplication(const std::string& absolutePath) = 0;
};

class BWUtils {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  static constexpr const char* kDocumentBase = "NSDocumentDirectory:";
  static constexpr const char* kTemporaryBase = "NSTemporaryDirectory:";
  static constexpr const char* kApplicationBase = "NSApplicationDirectory:";

  // --- Stored paths ---
  // The absolute path of a stored path; the argument itself for any other text; the
  // empty text when the stored path is refused.
  static std::string absolutePath(const std::string& path);
  // The stored path of an absolute path inside the application home; the argument itself
  // for any other text; the empty text when the path is refused.
  static std::string relativePath(const std::string& path);
  // Opens a stored path of Documents or of the temporary folder below that folder held
  // open, following no link at any component (open(2) flags and mode). -1 with errno set:
  // ELOOP when a component is a link (absolutePath may still allow it: a link that stays
  // inside), EINVAL for any other text. below, when given, receives the components after
  // the base.
  static int openStoredBelowBase(const std::string& stored, int flags, unsigned mode = 0,
                                 std::vector<std::string>* below = nullptr);
  // Moves one stored path to another of the same base (Documents or the temporary folder)
  // below that folder held open, never replacing an entry and following no link at any
  // component. 0 or an errno value: ELOOP when a component is a link, EXDEV when the two lie
  // on different file systems, EINVAL when they are not stored paths of one of those bases.
  static int renameStoredBelowBase(const std::string& from, const std::string& to);
  // Names an open file that has none yet (made with O_TMPFILE) by a stored path of Documents
  // or of the temporary folder, below that folder held open, never replacing an entry and
  // following no link at any component. 0 or an errno value, as renameStoredBelowBase.
  static int linkStoredBelowBase(int file, const std::string& to);
  // Makes the core's file utilities convert paths with the two functions above.
  static void installCorePathConversions();

  // --- Received-files folders (stored paths, created when missing) ---
  static std::string dirOfRoot();
  // Documents/<localized "store_remote", or "Received">.
  static std::string dirOfRemoteStoreRoot();
  static std::string dirOfRemoteStoreTemp();
  static std::string dirOfRemoteStoreThumbnail();
  // root/<type name>; photos and videos received while the photo library may not be
  // written go to root/file/<localized "unimport">/<type name>.
  static std::string dirOfRemoteStoreMedia(int contentType);
  static std::string dirOfSubPath(const std::string& subPath);
  // base joined with the sub-path, in the base's form; the folder is created with its
  // parents when missing. The empty text when the sub-path leads out of the base.
  static std::string dirBaseSubPath(const std::string& base, const std::string& subPath);

  // Whether received photos and videos may go into the photo library (installed by the
  // media save service; true until then).
  static void setAssetAccessCheck(std::function<bool()> check);
  // Called with the absolute path of every folder these operations create (the file
  // manager announces it as "DIRECTORY_ADDED").
  static void setFolderCreatedHandler(std::function<void(const std::string&)> handler);

  // --- Dates, in the system time zone ---
  static std::optional<TimePoint> dateFromDbString(const std::string& text);  // yyyy-MM-dd HH:mm:ss
  static std::string stringForDbFromDate(TimePoint date);
  static std::optional<TimePoint> dateFromJson(const std::string& text);  // yyyy-MM-dd'T'HH:mm:ss
  static std::string stringForJsonFromDate(TimePoint date);
  static std::string stringUiDateFromDate(TimePoint date);  // yyyy-MM-dd

  // --- Files and names (stored or absolute paths) ---
  // The first of "<dir>/<name>.<ext>", "<dir>/<name>-1.<ext>", ... that does not exist, in
  // the folder's own form. No extension (nullopt) counts as empty and leaves the dot. A
  // separator or NUL in the name or extension becomes "_", so the result stays in dir.
  static std::string filePathWithDirNameExt(const std::string& dir, const std::string& name,
                                            const std::optional<std::string>& ext);
  // The last component (after the last "/" or "\") without its extension.
  static std::string getFileName(const std::string& path);
  static std::uint64_t getFileSize(const std::string& path);
  static std::optional<TimePoint> getFilLastModifiledDate(const std::string& path);
  // "regular", "directory", "symlink" or "other"; nullopt when missing.
  static std::optional<std::string> getFileType(const std::string& path);
  static std::uint64_t getFolderSize(const std::string& path);
  static bool isTextFile(const std::string& path);
  // Rewrites a text file (up to 1 MiB) so the previewer can read it: text in a
  // detectable Unicode form becomes UTF-16 with a byte-order mark; GB 18030 or GBK text
  // becomes UTF-8 with a byte-order mark. Larger files are left alone (true).
  static bool convertTextFileToCanBeView(const std::string& absolutePath);

  // --- Content types ---
  static std::string contentTypeToNSString(int contentType);
  static int contentTypeFromNSString(const std::optional<std::string>& name);

  // --- Versions and system facts ---
  // -1, 0 or 1 comparing two version texts part by part, numerically: the parts are separated
  // by "."; each counts as the number its leading digits form (any length; 0 without digits;
  // what follows the digits is not looked at); a missing part counts as 0, and blanks around
  // the text are not part of it. So "2.10" is newer than "2.9", and "2.1" equals "2.1.0" and
  // "2.01".
  static int versionCompareTo(const std::string& a, const std::string& b);
  // The kernel release as a number: components divided by 1, 100, 10000, ...
  static float systemVersion();
  static float systemVersionFromText(const std::string& version);
  // Whether the device model names a tablet.
  static bool isPad();
  static bool isPadModel(const std::string& model);
  static std::string deviceModel();
  static std::string systemDisplayName();
  // The first of the user's languages ("AppleLanguages"), else the session locale's language
  // ("zh-Hans", "zh-Hant" or the language code, "en" for none).
  static std::string preferredLanguage();
  static constexpr const char* kLastVersionKey = "last.version";
  // The user default "last.version", the version of the application that ran last (the
  // database agent's upgrade writes it): 0 when none is stored; none when what is stored is
  // no such version (negative, beyond 32 bits, not a whole number: edited by hand), which is
  // logged. The standard user defaults when none are given.
  static std::optional<std::uint32_t> getLastVersion(
      const platform::UserDefaults* defaults = nullptr);
  struct WifiState {
    bool validWifi = false;
    std::string ssid;
    bool hotspotOn = false;
  };
  static std::string generateWifiInformation(const WifiState& state);

  // --- Pictures ---
  // The icon name for a file, folder or asset URL.
  static std::string fileIconName(const std::string& path);
  static std::optional<platform::Image> fileIcon(const std::string& path);
  static std::optional<std::string> imageNameByUserOsType(const std::string& osType);
  static std::optional<platform::Image> imageByUserOsType(const std::string& osType);
  // The size shrunk to fit the frame with its proportions, never enlarged.
  static platform::Size fixSizeToFrame(platform::Size size, platform::Size frame);

  // --- Screens ---
  // YES keeps the screen from dimming and locking (the idle timer off), NO lets it again.
  static void disableScreenSaver(bool disable);
  // The first view of the interface file built for the owner; null when the file is unknown
  // or holds no view. A tablet's variant ("<name>_ipad") is the caller's choice.
  static std::shared_ptr<platform::ui::View> loadNibNamed(const std::string& name, void* owner);
  // The same first view as one of the class T; null when it is none.
  template <typename T>
  static std::shared_ptr<T> loadNibNamedAs(const std::string& name, void* owner) {
    return std::dynamic_pointer_cast<T>(loadNibNamed(name, owner));
  }
  // An alert titled with the application's name, the message and one button "known".
  static void alert(const std::string& message);
  // The standard button backgrounds: "btn_normal", and "btn_pressed" while highlighted,
  // stretched between caps of 4 (left) and 19 (top) points.
  static void setupButton(platform::ui::Button& button);

  // --- Opening files (stored or absolute paths) ---
  static void setFileOpener(std::shared_ptr<BWFileOpener> opener);
  // Receives usage events (name, label), e.g. "open_suffix" with the file's extension.
  static void setUsageReporter(std::function<void(const std::string&, const std::string&)> reporter);
  static bool previewOrOpenFile(const std::string& path);
  static bool canPreview(const std::string& path);
  // Whether the extension, as written (case counts), is in the list of video extensions the
  // built-in player takes.
  static bool isVideoExtension(const std::string& extension);
  // Shows the file in the built-in previewer and nothing else (no usage event, no other
  // way of opening it): false when no previewer is installed, the path is refused or the
  // file is missing.
  static bool previewFile(const std::string& path);
  static bool playVideo(const std::string& path);
  static BWFileOpener::VideoParameters videoParametersFor(const std::string& path);
  // Presents the built-in video player for the file modally from the screen, animated, with
  // the parameters of videoParametersFor; false for a path that is refused. (Defined with the
  // screens.)
  static bool playVideoWithController(const std::string& path,
                                      platform::ui::ViewController& controller);
  static bool openFileByOtherAppWithFilePath(const std::string& path);
};
