// The settings screen: the profile of this device and the application's few switches. Under
// its title bar the cover picture runs across with the avatar button and the name field over it;
// below it a table of four rows: the cover (choose a picture or go back to the built-in one), the
// confirm-before-receiving switch, the automatic-import switch and the clearing of the
// transfer history. The avatar button folds the avatar picker panel down from under it (eight
// built-in avatars, the camera, the photo library); a picked picture goes through the avatar
// or the cover cropper.
//
// Avatar, cover and switch changes are stored at once; the name when the screen is left by
// its back button, and only a name that is not blank: it is stored as typed (leading spaces
// kept) but without control or bidi characters and within what the presence datagram carries
// (256 bytes of UTF-8, cut at a character), so peers see what the user sees.
//
// Reached from the main screen by "main_settings" (scene "settingsController"). Everything
// here runs on the main loop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/foundation/database/BWUserInfo.h"
#include "app/screens/settings/BWAvatarPickerView.h"
#include "app/ui/base/BWBanner.h"
#include "app/ui/base/BWImagePickerController.h"
#include "app/ui/base/BWViewController.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/controls/Toolbar.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

class BWSettingsController : public BWViewController,
                             public platform::ui::TableViewDataSource,
                             public platform::ui::TableViewDelegate,
                             public BWAvatarPickerViewDelegate,
                             public BWImagePickerDelegate {
 public:
  static constexpr const char* kSceneId = "settingsController";
  static constexpr const char* kCellId = "settings_cell";
  static constexpr int kRowCount = 4;
  // The picker panel's height, and the avatar panel's growth and drop on a tablet.
  static constexpr double kPickerHeight = 215, kPickerHeightPad = 265;
  static constexpr double kPadAvatarScale = 1.8, kPadAvatarDrop = 60;
  static constexpr double kPanelDuration = 0.25;
  // The longest name peers are sent (bytes of UTF-8).
  static constexpr std::size_t kMaxNameBytes = 256;
  // Pictures are read no larger than this on a side (a huge file cannot take the memory).
  static constexpr int kMaxPictureSide = 4096;

  // What the image picker's result is for.
  enum PickerStatus : std::uint32_t {
    PickNone = 0,
    PickAvatarAlbum = 1,
    PickAvatarCamera = 2,
    PickCover = 3
  };

  // What the screen asks of the rest of the application; tests put their own.
  struct Services {
    // Deletes the history, received items and collections, then answers on the main loop
    // whether it did.
    std::function<void(std::function<void(bool)>)> clearHistory;
    static Services standard();
  };
  static void setServices(Services services);
  static Services services();

  // The name to store for what was typed: none for a blank one (the stored name stays).
  static std::optional<std::string> storedUserName(const std::string& typed);

  BWSettingsController();
  const char* className() const override { return "BWSettingsController"; }
  // Registers the scene, the transition "main_settings" from the main screen, both croppers
  // and the avatar picker's interface files.
  static void registerScene();

  void loadView() override;
  void viewDidLoad() override;
  void prepareForSegue(platform::ui::Segue& segue, void* sender) override;
  void fullScreenControlClicked(platform::ui::Control& sender) override;
  // Escape closes the open panel first, then leaves as the back button does.
  bool backAction() override;

  void toggleView(const std::shared_ptr<platform::ui::View>& view, platform::ui::Rect showFrame,
                  platform::ui::Rect hideFrame);
  void hideAvatarPicker();
  void clickAvatar();
  void clickBack();
  void clickConfirmReceive(bool on);
  void clickAutoImport(bool on);
  void updateUserInfo();
  // The rows' actions: the cover sheet and the clear-history question.
  void showCoverSheet();
  void askClearHistory();
  void clearHistory();
  void resetCover();
  // A picture for the purpose set in pickerStatus: reduced and handed to its cropper.
  void pickedImage(const platform::Image& image);

  // The table.
  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(platform::ui::TableView&,
                                          platform::ui::IndexPath) override {
    return 56;
  }
  std::optional<platform::ui::IndexPath> tableViewWillSelectRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath) override;

  // The avatar picker panel.
  void avatarPickerSelectedIcon(BWAvatarPickerView& picker, std::uint32_t icon) override;
  void avatarPickerClickedCamera(BWAvatarPickerView& picker) override;
  void avatarPickerClickedAlbum(BWAvatarPickerView& picker) override;

  // The image picker.
  void imagePickerControllerDidFinishPickingMediaWithInfo(BWImagePickerController& picker,
                                                          const BWPickedMedia& info) override;
  void imagePickerControllerDidCancel(BWImagePickerController& picker) override;

  std::uint32_t pickerStatus() const { return mPickerStatus; }
  platform::ui::Rect avatarPickerOriginFrame() const { return mAvatarPickerOriginFrame; }
  const BWUserInfoPtr& localUser() const { return mLocalUser; }
  // The activity indicator while the history is cleared (null otherwise).
  const std::shared_ptr<platform::ui::Toast>& activity() const { return mActivity; }

  // Outlets.
  std::shared_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<platform::ui::Button> btnAvatar;
  std::shared_ptr<platform::ui::View> panelAvatar;
  std::shared_ptr<platform::ui::ImageView> imgCover;
  std::shared_ptr<platform::ui::TextField> txtUserName;
  std::weak_ptr<BWAvatarPickerView> avatarPicker;

 private:
  void layoutScreen();
  void toast(const std::string& key);
  std::shared_ptr<BWSettingsController> self();

  BWUserInfoPtr mLocalUser;
  std::array<std::string, kRowCount> mTitles;
  std::array<std::string, kRowCount> mDescriptions;
  std::uint32_t mPickerStatus = PickNone;
  platform::ui::Rect mAvatarPickerOriginFrame;
  platform::ui::Rect mAvatarPickerHideFrame;
  std::function<void()> mHideBlock;
  std::shared_ptr<BWImagePickerController> mPoper;
  std::shared_ptr<platform::ui::Toast> mActivity;
  BWTitleBar mTitleBar;
  std::shared_ptr<platform::ui::Toolbar> mAccessory;
  // The avatar panel's designed frame (before the tablet's change) and the cover's height.
  platform::ui::Rect mDesignedAvatarFrame;
  double mCoverHeight = 0;
};
