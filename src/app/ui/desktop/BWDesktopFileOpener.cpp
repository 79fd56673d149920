/*
 * Hands files to the desktop's own programs and tells the user when that fails. The desktop is
 * reached through a table of functions, and the one needed is copied into a background task, so
 * the task does not depend on this object still being there. Failures come back as toasts on the
 * main queue. The lookups in canPreview() and openWithOtherApplication() run on the calling thread
 * instead.
 */
#include "app/ui/desktop/BWDesktopFileOpener.h"

#include <filesystem>

#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/ui/dialogs/ActionSheet.h"
#include "core/common/DisplayText.h"
#include "platform/files/FileOps.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/Window.h"

namespace {

// Keeps the last path component, so "/a/b/c.txt" shows as "c.txt", and escapes it before it enters
// a message. A bare name passes through the same way.
std::string shownName(const std::string& path) {
  return sdk::common::escapeForDisplay(std::filesystem::path(path).filename().string());
}

std::string aboutFile(const char* key, const std::string& path) {
  return platform::ui::formatLocalized(BWLocalizedString(key), {shownName(path)});
}

// Said over the window, whichever screen asked: the desktop answers on a background queue,
// and the screen may have gone meanwhile.
void toastOnMain(std::string text) {
  BWThreadUtils::mainAsyncRun(
      [text = std::move(text)] { platform::ui::Toast::show(nullptr, text); });
}

}  // namespace

std::string BWNoProgramOpensText(const std::string& path) {
  return aboutFile("open_no_program", path);
}

std::string BWFileGoneText(const std::string& path) { return aboutFile("open_file_gone", path); }

std::string BWNotReceivedText(const std::string& name) {
  return aboutFile("open_not_received", name);
}

std::string BWNotOpenedText(const std::string& path, const std::string& name) {
  // The name serves only the message, while the existence check below uses the path. With a
  // missing "/tmp/1" and the name "a.pdf", the text says that "a.pdf" is gone.
  const std::string& named = name.empty() ? path : name;
  if (path.empty() || !platform::files::fileExists(path, nullptr)) return BWFileGoneText(named);
  return BWNoProgramOpensText(named);
}

// The entries are checked for being empty before they are called, so a table filled only in part
// also works.
BWDesktopFileOpener::Desktop BWDesktopFileOpener::Desktop::standard() {
  Desktop d;
  d.defaultApplication = [](const std::string& path) {
    return platform::open::defaultApplication(path);
  };
  d.applications = [](const std::string& path) {
    return platform::open::applicationsForFile(path);
  };
  d.openWithDefault = [](const std::string& path) { return platform::open::openWithDefault(path); };
  d.openWith = [](const std::string& id, const std::string& path) {
    return platform::open::openWith(id, path);
  };
  d.showInFolder = [](const std::string& path) { return platform::open::showInFolder(path); };
  return d;
}

bool BWDesktopFileOpener::canPreview(const std::string& absolutePath) {
  return mDesktop.defaultApplication && mDesktop.defaultApplication(absolutePath).has_value();
}

void BWDesktopFileOpener::preview(const std::string& absolutePath) {
  // Copied out of the table because the task may run after this object is gone.
  auto open = mDesktop.openWithDefault;
  if (!open) return;
  BWThreadUtils::backAsyncRun([open, absolutePath] {
    // The desktop named a program for the type but none took the file.
    if (!open(absolutePath)) toastOnMain(BWNoProgramOpensText(absolutePath));
  });
}

void BWDesktopFileOpener::playVideo(const std::string& absolutePath,
                                    const VideoParameters& parameters) {
  (void)parameters;  // the desktop's player chooses its own buffering and deinterlacing
  preview(absolutePath);
}

bool BWDesktopFileOpener::openWithOtherApplication(const std::string& absolutePath) {
  // Without a lookup function the list is empty, which ends like a file no program opens: false,
  // and no sheet.
  const auto apps = mDesktop.applications ? mDesktop.applications(absolutePath)
                                          : std::vector<platform::open::DesktopApp>{};
  if (apps.empty()) return false;
  auto openWith = mDesktop.openWith;
  auto showInFolder = mDesktop.showInFolder;
  std::vector<BWAlertButtons::Button> buttons;
  for (const auto& app : apps) {
    // The handlers run after this function has returned, when the list of programs no longer
    // exists, so they capture copies.
    const std::string id = app.id;
    // A program without a name is shown by its id, so its button is not blank.
    const std::string shown = sdk::common::escapeForDisplay(app.name.empty() ? app.id : app.name);
    buttons.push_back({shown,
                       [openWith, id, shown, absolutePath](const std::any&) {
                         if (!openWith) return;
                         // The press only queues the launch, so a slow program start does not hold
                         // up the interface.
                         BWThreadUtils::backAsyncRun([openWith, id, shown, absolutePath] {
                           if (openWith(id, absolutePath)) return;
                           toastOnMain(
                               platform::ui::formatLocalized(BWLocalizedString("open_with_failed"),
                                                             {shownName(absolutePath), shown}));
                         });
                       },
                       {}});
  }
  // Added after the programs, so it stands last among these buttons, and it appears only when at
  // least one program was found.
  buttons.push_back({BWLocalizedString("show_in_folder"),
                     [showInFolder, absolutePath](const std::any&) {
                       if (!showInFolder) return;
                       BWThreadUtils::backAsyncRun([showInFolder, absolutePath] {
                         if (!showInFolder(absolutePath))
                           toastOnMain(aboutFile("show_in_folder_failed", absolutePath));
                       });
                     },
                     {}});
  auto sheet = ActionSheet::initWithTitle(BWLocalizedString("open_with"),
                                          BWLocalizedString("cancel"), {}, {}, "", {}, {}, buttons);
  sheet->showInView(nullptr);
  // True means the sheet was shown, not that a file was opened; a later failure reaches the user
  // only as a toast.
  return true;
}
