// The video player's entry in BWUtils: the file's parameters, then the player presented.
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/viewers/BWVideoFileOpener.h"
#include "app/screens/viewers/mvMoviePlayerController.h"

bool BWUtils::playVideoWithController(const std::string& path,
                                      platform::ui::ViewController& controller) {
  const std::string absolute = absolutePath(path);
  if (absolute.empty()) return false;
  mvMoviePlayerController::playVideoWithController(
      absolute, BWMovieParametersOf(videoParametersFor(absolute)), controller);
  return true;
}
