// The main screen: the root of the centre stack. Its transitions start the sharing service as
// sender or receiver, and each time it is about to appear again sharing stops: every transfer
// screen ends by coming back here. It also takes the documents opened from outside and sends
// them on.
//
// Starts and stops of sharing go through one serial queue in the order they were asked for,
// so a quick return followed by Send never ends with sharing stopped.
//
// A command whose destination scene is not registered yet stays hidden: no empty screens.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ui/base/BWViewController.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Task.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/Controller.h"

class BWContentItem;
class BWOutgoingFiles;
class BWShareServiceReceiveDelegate;
class BWUserInfoView;

class BWMainController : public BWViewController {
 public:
  // The title bar's own height, below the status bar's (statusBarHeight()).
  static constexpr double kTitleBarHeight = 44;
  static constexpr const char* kSceneId = "mainController";
  static constexpr const char* kSharingQueueLabel = "com.kestra.brindlow.main.sharing";

  // What starting and stopping sharing does (the sharing service by default); tests record.
  struct Sharing {
    std::function<void(bool asSender)> start;
    std::function<void()> stop;
    // Makes the screen the sharing service's receive delegate.
    std::function<void(const std::shared_ptr<BWShareServiceReceiveDelegate>&)> setReceiveDelegate;
    static Sharing standard();
  };
  static void setSharing(Sharing sharing);

  BWMainController();
  const char* className() const override { return "BWMainController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void prepareForSegue(platform::ui::Segue& segue, void* sender) override;

  void clickMenu();
  // Refreshes the user panel (name, avatar, totals, the home cover) and the music button.
  void updateUi();
  // The user panel in the header.
  std::shared_ptr<BWUserInfoView> userInfoView() const { return mUserInfo; }
  // The invitation: an action sheet of the ways this computer has, mail alone (it sends no
  // text messages, so none is offered); mail is handed to the desktop's mail program with
  // subject and body - a hand-over, not a sent mail, so it reports no sent invitation.
  void showInvitionSheet();
  void inviteByEmail();
  // Hands the message to the desktop's mail program (xdg-email, beside the main loop: the
  // window keeps drawing while it runs) and tells on the main loop whether it took it; a
  // failure shows as a toast. Tests put their own; null restores xdg-email.
  using MailDone = std::function<void(bool ok)>;
  static void setAsyncMailLauncher(
      std::function<void(const std::string& subject, const std::string& body, MailDone done)>
          launcher);
  // The same with a launcher that answers at once: false when it cannot start.
  static void setMailLauncher(std::function<bool(const std::string& subject, const std::string& body)> launcher);
  void onReceiveItemsSourceApplication(const std::vector<std::shared_ptr<BWContentItem>>& items,
                                       const std::string& sourceApplication);
  // The items the last "send_inbox_items" carried.
  const std::vector<std::shared_ptr<BWContentItem>>& inboxItems() const { return mInboxItems; }

  // One step of the music button's animation: while music plays the frames run 0, 1, 2, 0, ...
  // every kMusicFrameSeconds; once it stops the still image comes back at the next step. One
  // chain runs at a time: a call while one runs only restarts it at the frame asked for.
  static constexpr double kMusicFrameSeconds = 0.6;
  void musicAnimate(unsigned frame);
  // Whether music plays (the music player's isPlaying); nothing plays until it is set. The
  // music list opened from here is told to play on when it does.
  static void setMusicPlayingCheck(std::function<bool()> check);
  static bool musicPlaying();
  // The image name the music button shows now.
  std::string musicImageName() const { return mMusicImage; }

  // Registers the scene "mainController".
  static void registerScene();

 private:
  // The tool bar's height on a phone (a tablet's is twice as tall).
  static constexpr double kToolBarHeight = 70;
  // Send's and Receive's greatest height on a phone (a tablet's is twice it) and the width of
  // the column they and the tools keep to in a wide window: as a tall phone shows them.
  static constexpr double kCommandHeight = 180;
  static constexpr double kPhoneCommandsWidth = 480;
  static constexpr double kTabletCommandsWidth = 800;
  void updateCommands();
  // Lays the title bar, header, commands and tool bar out for the view's size.
  void layoutScreen();

  std::shared_ptr<platform::ui::View> mTitleBar;
  std::shared_ptr<BWUserInfoView> mUserInfo;
  std::shared_ptr<platform::ui::Label> mLblTitle, mLblMyMusic, mLblFileManager;
  std::shared_ptr<platform::ui::View> mToolBar;
  double mHeaderBottom = 0;
  std::shared_ptr<platform::ui::Button> mBtnMenu, mBtnSend, mBtnReceive, mBtnMusic, mBtnInvite;
  std::shared_ptr<platform::dispatch::SerialQueue> mSharingQueue;
  std::vector<std::shared_ptr<BWContentItem>> mInboxItems;
  std::shared_ptr<BWOutgoingFiles> mOutgoing;  // the staged copies mInboxItems name
  std::string mMusicImage;
  platform::dispatch::DelayedCall mMusicStep;
  platform::notify::Registration mLocalUserObserver;
};
