#include "app/ui/desktop/BWDesktopFileOpener.h"

#include <filesystem>

#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/ui/dialogs/ActionSheet.h"
#include "core/common/DisplayText.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/Window.h"

std::string BWNoProgramOpensText(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return platform::ui::formatLocalized(BWLocalizedString("open_no_program"),
                                       {sdk::common::escapeForDisplay(name)});
}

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
  auto open = mDesktop.openWithDefault;
  if (!open) return;
  BWThreadUtils::backAsyncRun([open, absolutePath] {
    if (open(absolutePath)) return;
    // The desktop named a program for the type but none took the file: said over the window,
    // whichever screen asked, since the screen may have gone meanwhile.
    BWThreadUtils::mainAsyncRun(
        [absolutePath] { platform::ui::Toast::show(nullptr, BWNoProgramOpensText(absolutePath)); });
  });
}

void BWDesktopFileOpener::playVideo(const std::string& absolutePath,
                                    const VideoParameters& parameters) {
  (void)parameters;  // the desktop's player chooses its own buffering and deinterlacing
  preview(absolutePath);
}

bool BWDesktopFileOpener::openWithOtherApplication(const std::string& absolutePath) {
  const auto apps = mDesktop.applications ? mDesktop.applications(absolutePath)
                                          : std::vector<platform::open::DesktopApp>{};
  if (apps.empty()) return false;
  auto openWith = mDesktop.openWith;
  auto showInFolder = mDesktop.showInFolder;
  std::vector<BWAlertButtons::Button> buttons;
  for (const auto& app : apps) {
    const std::string id = app.id;
    buttons.push_back({sdk::common::escapeForDisplay(app.name.empty() ? app.id : app.name),
                       [openWith, id, absolutePath](const std::any&) {
                         if (openWith)
                           BWThreadUtils::backAsyncRun(
                               [openWith, id, absolutePath] { openWith(id, absolutePath); });
                       },
                       {}});
  }
  buttons.push_back({BWLocalizedString("show_in_folder"),
                     [showInFolder, absolutePath](const std::any&) {
                       if (showInFolder)
                         BWThreadUtils::backAsyncRun(
                             [showInFolder, absolutePath] { showInFolder(absolutePath); });
                     },
                     {}});
  auto sheet = ActionSheet::initWithTitle(BWLocalizedString("open_with"),
                                          BWLocalizedString("cancel"), {}, {}, "", {}, {}, buttons);
  sheet->showInView(nullptr);
  return true;
}
