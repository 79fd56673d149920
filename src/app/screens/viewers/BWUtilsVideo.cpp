// The video player's entry in BWUtils: the file's parameters, then the player presented.
#include "app/foundation/BWUtils.h"
#include "app/screens/viewers/mvMoviePlayerController.h"

bool BWUtils::playVideoWithController(const std::string& path,
                                      platform::ui::ViewController& controller) {
  const std::string absolute = absolutePath(path);
  if (absolute.empty()) return false;
  const BWFileOpener::VideoParameters given = videoParametersFor(absolute);
  mvMovieParameters parameters;
  if (given.minBufferedDuration) {
    parameters[mvMovieParameterMinBufferedDuration] = *given.minBufferedDuration;
  }
  parameters[mvMovieParameterDisableDeinterlacing] = given.disableDeinterlacing ? 1 : 0;
  mvMoviePlayerController::playVideoWithController(absolute, parameters, controller);
  return true;
}
