// The feedback conversation: the user's messages to the maker's feedback service and its
// replies as speech bubbles (the user's at the right, the service's and a fixed welcome at the
// left), an e-mail panel that folds down from under the banner, and an input panel at the
// bottom that grows with the lines typed and rides above the keyboard.
//
// The conversation is rebuilt from the feedback table each time the screen is about to show
// (the welcome first, then every message and its reply), which also marks the replies read.
// A send goes to the feedback service, which stores the message; the new bubble is added at
// the bottom. The e-mail address is kept on this device only (user default kEmailKey).
//
// Reached from the menu by "go_feedback" (scene "feedbackController"). Everything here runs
// on the main loop; the table is read on the background pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/database/BWFeedback.h"
#include "app/foundation/values/BWError.h"
#include "app/screens/info/BWTalk.h"
#include "app/ui/base/BWViewController.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

class BWFeedbackController : public BWViewController,
                             public platform::ui::TableViewDataSource,
                             public platform::ui::TableViewDelegate {
 public:
  static constexpr const char* kSceneId = "feedbackController";
  static constexpr const char* kEmailKey = "BWKeyFeedbackEmail";
  // Each typed line grows the input panel by this much, up to the screen's most lines.
  static constexpr double kLineHeight = 15;
  static constexpr int kMaxLinesPad = 6, kMaxLinesPhone = 4, kMaxLinesSmallPhone = 3;
  // A phone screen this tall or shorter takes the smaller number of lines.
  static constexpr double kSmallPhoneHeight = 480;
  static constexpr double kPanelDuration = 0.3;

  // What the screen asks of the rest of the application; tests put their own.
  struct Services {
    // Whether the device reaches the internet now.
    std::function<bool()> internetEnabled;
    // Whether a relay to send to is set (none: nothing can be sent, and the screen says how
    // to set one).
    std::function<bool()> relaySet;
    // Sends one text; the completion gets the stored row. Callbacks on the main loop.
    std::function<void(const std::string& text, std::function<void(const BWFeedback&)> done,
                       std::function<void(const BWError&)> failed)>
        send;
    static Services standard();
  };
  static void setServices(Services services);
  static Services services();

  BWFeedbackController();
  const char* className() const override { return "BWFeedbackController"; }
  // Registers the scene (the menu's entry and transition follow it) and the cells' files.
  static void registerScene();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void fullScreenControlClicked(platform::ui::Control& sender) override;
  // Escape closes the e-mail panel first, then the screen.
  bool backAction() override;

  void clickBack();
  void clickProfile();
  void clickSaveEmail();
  void clickSend();
  void loadData();
  void toggleEmailTips();
  void keyboardWillChanged(const platform::notify::Notification& notification);
  void keyboardWillHide(const platform::notify::Notification& notification);
  void textViewDidChange();

  // The table.
  int tableViewNumberOfRowsInSection(platform::ui::TableView&, int) override;
  std::shared_ptr<platform::ui::TableViewCell> tableViewCellForRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(platform::ui::TableView&,
                                          platform::ui::IndexPath) override;
  std::optional<platform::ui::IndexPath> tableViewWillSelectRowAtIndexPath(
      platform::ui::TableView&, platform::ui::IndexPath) override {
    return std::nullopt;  // a bubble is read, not chosen
  }

  const std::vector<std::shared_ptr<BWTalk>>& talks() const { return _talks; }
  int lineNumber() const { return _lineNumber; }
  platform::ui::Rect frameTips() const { return _frameTips; }
  platform::ui::Rect originFrameOfPannelFeedback() const { return _originFrameOfPannelFeedback; }
  platform::ui::Rect originFrameOfTxtFeedback() const { return _originFrameOfTxtFeedback; }
  bool sending() const { return mSending; }

  // Outlets.
  std::shared_ptr<platform::ui::Button> btnSend, btnSaveEmail, btnProfile;
  std::shared_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<platform::ui::View> banner, pannelTips, pannelFeedback;
  std::shared_ptr<platform::ui::ImageView> tipsBackground;
  std::shared_ptr<platform::ui::TextField> txtEmail, txtFeedback;

 private:
  std::shared_ptr<BWFeedbackController> self();
  void layoutScreen();
  // The most lines the input panel grows to on this screen.
  int maxLines();
  void restoreDesignedFrames();
  bool emailPanelClosed() const;
  void sent(const BWFeedback& feedback);
  void sendFailed();
  void hideActivity();

  std::vector<std::shared_ptr<BWTalk>> _talks;
  std::shared_ptr<BWTalk> mWelcome;
  int _lineNumber = 1;
  platform::ui::Rect _frameTips;
  platform::ui::Rect _originFrameOfPannelFeedback;
  platform::ui::Rect _originFrameOfTxtFeedback;

  std::shared_ptr<platform::ui::Button> mBtnBack;
  std::shared_ptr<platform::ui::Label> mLblTitle, mLblTips;
  std::shared_ptr<platform::ui::Toast> mActivity;
  platform::notify::Registration mShowObserver, mHideObserver;
  platform::ui::Size mLaidOutSize;
  // The keyboard is up for the feedback text (not for the e-mail field).
  bool mKeyboardForFeedback = false;
  bool mSending = false;
  std::uint64_t mLoadGeneration = 0;
};
