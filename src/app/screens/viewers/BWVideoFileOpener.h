// The application's file opener: videos play in the built-in player, presented over the screen
// on top of the window, as the previewer of a phone plays them; every other file goes to the
// opener this one wraps (the desktop's). Whether a file is a video is decided by its extension
// alone: the file browser asks for every row, so no file is opened to find out.
#pragma once

#include <memory>
#include <string>

#include "app/foundation/utils/BWUtils.h"
#include "app/media/mvMovieViewController.h"

namespace platform::ui {
class ViewController;
}

// The player's parameters for an opener's video parameters.
mvMovieParameters BWMovieParametersOf(const BWFileOpener::VideoParameters& parameters);

class BWVideoFileOpener : public BWFileOpener {
 public:
  explicit BWVideoFileOpener(std::shared_ptr<BWFileOpener> others) : mOthers(std::move(others)) {}

  bool canPreview(const std::string& absolutePath) override;
  void preview(const std::string& absolutePath) override;
  void playVideo(const std::string& absolutePath, const VideoParameters& parameters) override;
  bool openWithOtherApplication(const std::string& absolutePath) override;

  // Whether the player takes the file, by its extension in any case.
  static bool isVideo(const std::string& absolutePath);
  // The screen a new modal screen is presented from: the last one presented over the key
  // window's root (the first window's when none has the keyboard); none without a window.
  static platform::ui::ViewController* topController();

 private:
  std::shared_ptr<BWFileOpener> mOthers;
};
