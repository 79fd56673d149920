/*
 * Sorts a path by its extension and sends it either to the built-in player or to the wrapped
 * opener. A preview looks up the player's parameters itself, while playVideo takes them from its
 * caller; both end in the same call, presented from the topmost screen. The wrapped opener may be
 * null, and then a file that is not a video cannot be previewed or opened.
 */
#include "app/screens/viewers/BWVideoFileOpener.h"

#include "app/foundation/text/BWPathText.h"
#include "app/screens/viewers/mvMoviePlayerController.h"
#include "core/common/StringUtils.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/Window.h"

namespace ui = platform::ui;

mvMovieParameters BWMovieParametersOf(const BWFileOpener::VideoParameters& parameters) {
  mvMovieParameters movie;
  // An unset duration leaves its key out altogether, so that the player can tell it from a
  // duration of 0.
  if (parameters.minBufferedDuration) {
    movie[mvMovieParameterMinBufferedDuration] = *parameters.minBufferedDuration;
  }
  movie[mvMovieParameterDisableDeinterlacing] = parameters.disableDeinterlacing ? 1 : 0;
  return movie;
}

bool BWVideoFileOpener::isVideo(const std::string& absolutePath) {
  // Lowercased before the lookup, so "CLIP.MP4" and "clip.mp4" get the same answer.
  return BWUtils::isVideoExtension(sdk::common::toLowerAscii(BWPathExtension(absolutePath)));
}

ui::ViewController* BWVideoFileOpener::topController() {
  auto* app = ui::Application::current();
  if (!app) return nullptr;
  ui::Window* window = app->keyWindow();
  if (!window) {
    const auto windows = app->windows();
    if (windows.empty()) return nullptr;
    window = windows.front();
  }
  ui::ViewController* root = window->rootViewController().get();
  // Over the modal screen on top, whoever presented it (a screen the menu opened is the
  // menu's): closing the player then shows exactly that screen again.
  if (ui::ViewController* top = ui::topPresentedViewController(root)) return top;
  // With nothing presented over it, the root is the presenter; playVideo treats a null here like a
  // missing window.
  return root;
}

bool BWVideoFileOpener::canPreview(const std::string& absolutePath) {
  return isVideo(absolutePath) || (mOthers && mOthers->canPreview(absolutePath));
}

void BWVideoFileOpener::preview(const std::string& absolutePath) {
  if (isVideo(absolutePath)) {
    playVideo(absolutePath, BWUtils::videoParametersFor(absolutePath));
  } else if (mOthers) {
    mOthers->preview(absolutePath);
  }
}

void BWVideoFileOpener::playVideo(const std::string& absolutePath,
                                  const VideoParameters& parameters) {
  ui::ViewController* top = topController();
  if (!top) {
    // No window to show it in: the desktop's player, if any.
    if (mOthers) mOthers->playVideo(absolutePath, parameters);
    return;
  }
  mvMoviePlayerController::playVideoWithController(absolutePath, BWMovieParametersOf(parameters),
                                                   *top);
}

bool BWVideoFileOpener::openWithOtherApplication(const std::string& absolutePath) {
  return mOthers && mOthers->openWithOtherApplication(absolutePath);
}
