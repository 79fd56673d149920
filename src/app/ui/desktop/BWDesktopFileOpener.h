// The application's previewer and open-in over the desktop (platform/open): a preview opens
// the file with the desktop's default application for its type; open-in offers, in an action
// sheet, every application that takes the type and "Show in folder". A file of a type no
// application takes can neither be previewed nor opened (the callers then say so).
//
// The desktop is asked on a background queue; the main loop never waits for an application.
// A preview that no program takes, a program chosen in "Open with" that does not start and a
// folder the file manager does not show are each said in a toast naming the file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/utils/BWUtils.h"
#include "platform/open/DesktopOpener.h"

// Why a file was not opened, each naming the file by the last part of its path (or the name
// given), display-safe: no program takes it, it is no longer there, it was not received whole.
std::string BWNoProgramOpensText(const std::string& path);
std::string BWFileGoneText(const std::string& path);
std::string BWNotReceivedText(const std::string& name);
// A file the desktop did not open: gone, or there and refused by every program; named `name`
// when one is given (a record's name, where the path is a library's or one refused).
std::string BWNotOpenedText(const std::string& path, const std::string& name = {});

class BWDesktopFileOpener : public BWFileOpener {
 public:
  // What the opener asks of the desktop; the real desktop by default, tests record.
  struct Desktop {
    std::function<std::optional<platform::open::DesktopApp>(const std::string&)> defaultApplication;
    std::function<std::vector<platform::open::DesktopApp>(const std::string&)> applications;
    std::function<bool(const std::string&)> openWithDefault;
    std::function<bool(const std::string& appId, const std::string&)> openWith;
    std::function<bool(const std::string&)> showInFolder;
    static Desktop standard();
  };

  explicit BWDesktopFileOpener(Desktop desktop = Desktop::standard())
      : mDesktop(std::move(desktop)) {}

  bool canPreview(const std::string& absolutePath) override;
  void preview(const std::string& absolutePath) override;
  void playVideo(const std::string& absolutePath, const VideoParameters& parameters) override;
  bool openWithOtherApplication(const std::string& absolutePath) override;

 private:
  Desktop mDesktop;
};
