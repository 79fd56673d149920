#include "app/screens/BWScreens.h"

#include "app/screens/main/BWDisclaimerController.h"
#include "app/screens/main/BWMainController.h"
#include "app/screens/transfer/BWTransferScenes.h"

void BWRegisterScreens() {
  // A registration replaces the scene of the same name, so a second call changes nothing.
  BWMainController::registerScene();
  BWDisclaimerController::registerScene();
  BWRegisterTransferScreens();
}
