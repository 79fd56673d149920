/*
 * Fills the storyboard by calling each screen's own registration in turn; the scene names,
 * factories and transitions are chosen by the screens themselves, so a new screen needs its
 * include and its call added here.
 */
#include "app/screens/BWScreens.h"

#include "app/screens/files/BWFileListController.h"
#include "app/screens/history/BWHistoryController.h"
#include "app/screens/info/BWAboutController.h"
#include "app/screens/info/BWFaqViewController.h"
#include "app/screens/info/BWFeedbackController.h"
#include "app/screens/info/BWVoteViewController.h"
#include "app/screens/main/BWDisclaimerController.h"
#include "app/screens/main/BWMainController.h"
#include "app/screens/music/BWMusicListController.h"
#include "app/screens/music/BWMusicPlayerController.h"
#include "app/screens/music/BWMusicPreviewView.h"
#include "app/screens/music/BWPlayListController.h"
#include "app/screens/picker/BWMediaPickerController.h"
#include "app/screens/settings/BWSettingsController.h"
#include "app/screens/station/BWStationController.h"
#include "app/screens/transfer/BWTransferScenes.h"
#include "app/screens/viewers/BWPreviewPhotoController.h"
#include "app/screens/viewers/BWViewAlbumController.h"
#include "app/screens/viewers/BWViewPhotoController.h"

void BWRegisterScreens() {
  // A registration replaces the scene of the same name, so a second call changes nothing.
  BWMainController::registerScene();
  BWDisclaimerController::registerScene();
  BWMediaPickerController::registerScene();
  BWViewPhotoController::registerScene();
  BWPreviewPhotoController::registerScene();
  BWViewAlbumController::registerScene();
  BWHistoryController::registerScene();
  BWStationController::registerScene();
  BWRegisterTransferScreens();
  BWMusicPlayerController::registerScene();
  BWAboutController::registerScene();
  BWFaqViewController::registerScene();
  BWVoteViewController::registerScene();
  BWFeedbackController::registerScene();
  // Besides its scene, this registers the interface files of its rows, its empty view and the
  // deleting panel, and the modal transitions "main_files" and "history_files" that lead to it
  // from the main and history screens.
  BWFileListController::registerScene();
  BWSettingsController::registerScene();
  BWMusicListController::registerScene();
  BWPlayListController::registerScene();
  BWRegisterMusicPreviewViewNib();
}
