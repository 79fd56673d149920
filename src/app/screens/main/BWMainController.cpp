#include "app/screens/main/BWMainController.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "app/content/BWContentItem.h"
#include "app/content/BWLocalFileStore.h"
#include "app/content/BWOutgoingFiles.h"
#include "app/foundation/database/BWUserInfo.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/media/BWAutoPlaying.h"
#include "app/screens/transfer/BWSendItemsDestination.h"
#include "app/service/BWShareService.h"
#include "app/ui/BWCaption.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWScreenServices.h"
#include "app/ui/base/BWUIUtils.h"
#include "app/ui/desktop/BWHandOver.h"
#include "app/ui/dialogs/ActionSheet.h"
#include "app/ui/views/BWUserInfoView.h"
#include "app/web/WebServerManager.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/controls/Alert.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/host/DesktopLaunch.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

BWScreenServices<BWMainController::Sharing> gSharing;

BWMainController::Sharing sharing() { return gSharing.get(); }

// The transitions of this screen and whether each starts sharing (as sender: true).
struct Command {
  const char* segue;
  int sharing;  // 0 none, 1 sender, 2 receiver
};
constexpr Command kCommands[] = {
    {"pick_media", 1}, {"wait_receive", 2}, {"send_inbox_items", 1}, {"main_select_music", 0},
};

// xdg-email with the message as a mailto: URL of its own argument (never through a shell),
// run beside the main loop: some mail programs take seconds to come up.
void launchXdgEmail(const std::string& subject, const std::string& body,
                    BWMainController::MailDone done) {
  ui::mailWithDesktop(BWHandOver::mailtoUrl("", subject, body), std::move(done));
}

std::mutex gMusicMutex;
std::function<bool()> gMusicPlaying;

std::mutex gMailMutex;
std::function<void(const std::string&, const std::string&, BWMainController::MailDone)>
    gMailLauncher = launchXdgEmail;

}  // namespace

void BWMainController::setAsyncMailLauncher(
    std::function<void(const std::string& subject, const std::string& body, MailDone done)>
        launcher) {
  std::lock_guard<std::mutex> lock(gMailMutex);
  gMailLauncher = launcher ? std::move(launcher) : launchXdgEmail;
}

void BWMainController::setMailLauncher(
    std::function<bool(const std::string& subject, const std::string& body)> launcher) {
  if (!launcher) {
    setAsyncMailLauncher(nullptr);
    return;
  }
  setAsyncMailLauncher(
      [launcher](const std::string& subject, const std::string& body, MailDone done) {
        const bool ok = launcher(subject, body);
        if (done) done(ok);
      });
}

void BWMainController::setMusicPlayingCheck(std::function<bool()> check) {
  std::lock_guard<std::mutex> lock(gMusicMutex);
  gMusicPlaying = std::move(check);
}

bool BWMainController::musicPlaying() {
  std::function<bool()> playing;
  {
    std::lock_guard<std::mutex> lock(gMusicMutex);
    playing = gMusicPlaying;
  }
  return playing && playing();
}

void BWMainController::musicAnimate(unsigned frame) {
  const bool pad = isPad();
  mMusicStep.cancel();  // one chain at a time
  if (!musicPlaying()) {
    mMusicImage = pad ? "ic_main_music_ipad" : "ic_main_music";
  } else {
    if (frame > 2) frame = 0;
    mMusicImage = std::string("ic_main_music_p") + std::to_string(frame) + (pad ? "_ipad" : "");
    std::weak_ptr<ui::ViewController> weak = shared_from_this();
    mMusicStep = BWThreadUtils::mainAfterRunDelayInSeconds(
        [weak, frame] {
          if (auto self = weak.lock()) static_cast<BWMainController*>(self.get())->musicAnimate(frame + 1);
        },
        kMusicFrameSeconds);
  }
  if (mBtnMusic) mBtnMusic->setImage(ui::UiImage::named(mMusicImage));
}

void BWMainController::showInvitionSheet() {
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  auto byMail = [weak](const std::any&) {
    if (auto self = std::static_pointer_cast<BWMainController>(weak.lock())) self->inviteByEmail();
  };
  // Mail, then the cancel button last, which does nothing.
  auto sheet =
      ActionSheet::initWithTitle(BWLocalizedString("invite"), BWLocalizedString("cancel"), {}, {},
                                 "", {}, {}, {{BWLocalizedString("email"), byMail, {}}});
  sheet->showInView(view().get());
  if (auto shown = sheet->wrappedView()) shown->tag = 101;
}

void BWMainController::inviteByEmail() {
  std::function<void(const std::string&, const std::string&, MailDone)> launcher;
  {
    std::lock_guard<std::mutex> lock(gMailMutex);
    launcher = gMailLauncher;
  }
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  launcher(BWLocalizedString("sms_invite_install_title"),
           BWLocalizedString("sms_invite_install_body"), [weak](bool ok) {
             auto self = weak.lock();
             if (!ok && self) ui::Toast::show(self->view().get(), BWLocalizedString("email_no"));
           });
}

BWMainController::Sharing BWMainController::Sharing::standard() {
  Sharing s;
  s.start = [](bool asSender) {
    auto service = BWShareService::defaultShareService();
    service->setKeepAirDrop(true);
    if (asSender) {
      service->asSender();
    } else {
      service->asReceiver();
    }
    service->startService();
  };
  s.setReceiveDelegate = [](const std::shared_ptr<BWShareServiceReceiveDelegate>& receiver) {
    BWShareService::defaultShareService()->setReceiveDelegate(receiver);
  };
  s.stop = [] {
    auto service = BWShareService::defaultShareService();
    service->setKeepAirDrop(false);
    service->stopService();
    platform::notify::NotificationCenter::defaultCenter().post(
        platform::notify::Notification(WebServerManager::kUploaderStartStop, std::any(false), nullptr));
    LocalFileStoreImpl::cleanExportedMusic();
  };
  return s;
}

void BWMainController::setSharing(Sharing s) { gSharing.set(std::move(s)); }

BWMainController::BWMainController()
    : mSharingQueue(platform::dispatch::Dispatcher::shared()->serialQueue(kSharingQueueLabel)) {
  sceneId = kSceneId;
}

void BWMainController::registerScene() {
  ui::Storyboard::shared().registerScene(kSceneId, [] { return std::make_shared<BWMainController>(); });
}

void BWMainController::loadView() {
  auto root = makeRootView(&BWMainController::layoutScreen);
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  root->setBackgroundPattern(ui::UiImage::named("bg_white_dot"));
  setView(root);
}

void BWMainController::viewDidLoad() {
  const ui::Rect b = view()->bounds();
  // The title bar: below the status bar where the screen has one (never on the desktop).
  const double top = statusBarHeight();
  mTitleBar = std::make_shared<ui::View>(ui::Rect{0, 0, b.size.width, top + kTitleBarHeight});
  mTitleBar->setOutlet("titleBar");
  mTitleBar->setBackgroundColor(ui::Color::rgb(8, 133, 205));
  view()->addSubview(mTitleBar);
  mLblTitle = std::make_shared<ui::Label>(ui::Rect{60, top, b.size.width - 120, kTitleBarHeight});
  mLblTitle->setOutlet("lblTitle");
  mLblTitle->setText(BWLocalizedString("CFBundleDisplayName"));
  mLblTitle->setTextColor(ui::Color::white());
  mLblTitle->setTextAlignment(ui::TextAlignment::Center);
  mLblTitle->setFont(platform::Font{"Sans", 18, true});
  mTitleBar->addSubview(mLblTitle);
  mBtnMenu = std::make_shared<ui::Button>(ui::Rect{0, top, 56, kTitleBarHeight});
  mBtnMenu->setOutlet("btnMenu");
  mBtnMenu->setImage(ui::UiImage::named("ic_menu"));
  mBtnMenu->addAction(ui::TouchUpInside, [this](ui::Control&) { clickMenu(); });
  mTitleBar->addSubview(mBtnMenu);

  showIOS7StatusBar();

  // The header: the user panel below the title bar; its size is the home cover's.
  const bool pad = isPad();
  const ui::Rect header{0, top + kTitleBarHeight, b.size.width, pad ? 300.0 : 170.0};
  BWUIUtils::uiConfig().setCoverSize(header.size);
  mHeaderBottom = header.maxY();
  mUserInfo =
      BWUtils::loadNibNamedAs<BWUserInfoView>(pad ? "BWUserInfoView_ipad" : "BWUserInfoView", this);
  if (mUserInfo) {
    mUserInfo->setFrame(header);
    mUserInfo->setOutlet("viewForUserInfo");
    view()->addSubview(mUserInfo);
    std::weak_ptr<ui::ViewController> weak = shared_from_this();
    mUserInfo->setClickAvatarBlock([weak] {
      auto self = weak.lock();
      // The settings screen comes with later work; until then the avatar leads nowhere.
      if (self && ui::Storyboard::shared().hasTransition(self->className(), "main_settings"))
        self->performSegueWithIdentifier("main_settings", nullptr);
    });
    mUserInfo->setClickInviteBlock([weak] {
      if (auto self = weak.lock()) static_cast<BWMainController*>(self.get())->showInvitionSheet();
    });
  }
  view()->bringSubviewToFront(mTitleBar.get());

  // Send and Receive fill the room between the header and the tool bar.
  auto makeButton = [&](const char* outlet, const std::string& text, const char* background,
                        const char* segue) {
    auto button = std::make_shared<ui::Button>();
    button->setOutlet(outlet);
    button->setTitle(text);
    button->setTitleColor(ui::Color::white());
    button->setBackgroundImage(ui::UiImage::named(background)->stretchable(6, 6), ui::StateNormal);
    button->setFont(platform::Font{"Sans", pad ? 44.0 : 22.0, true});
    std::string id = segue;
    button->addAction(ui::TouchUpInside, [this, id](ui::Control&) { performSegueWithIdentifier(id, nullptr); });
    view()->addSubview(button);
    return button;
  };
  mBtnSend = makeButton("btnSend", "Send", "bg_button_orange", "pick_media");
  mBtnReceive = makeButton("btnReceive", "Receive", "bg_button_blue", "wait_receive");

  // The tool bar: the music list and the file manager, each an icon over its name. A tablet's
  // is twice as tall.
  mToolBar = std::make_shared<ui::View>();
  mToolBar->setOutlet("toolBar");
  mToolBar->setBackgroundColor(ui::Color::rgb(255, 255, 255, 0.85));
  view()->addSubview(mToolBar);
  auto makeTool = [&](const char* outlet, const char* segue) {
    auto button = std::make_shared<ui::Button>();
    button->setOutlet(outlet);
    std::string id = segue;
    button->addAction(ui::TouchUpInside, [this, id](ui::Control&) { performSegueWithIdentifier(id, nullptr); });
    mToolBar->addSubview(button);
    return button;
  };
  auto makeToolLabel = [&](const char* outlet, const std::string& text) {
    auto label = std::make_shared<ui::Label>();
    label->setOutlet(outlet);
    label->setText(text);
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setTextColor(ui::Color::rgb(60, 70, 80));
    label->setFont(platform::Font{"Sans", pad ? 20.0 : 12.0, false});
    label->setUserInteractionEnabled(false);
    mToolBar->addSubview(label);
    return label;
  };
  mBtnMusic = makeTool("btnMusic", "main_select_music");
  mBtnInvite = makeTool("btnInvite", "main_files");
  mLblMyMusic = makeToolLabel("lblMyMusic", BWLocalizedString("my_music"));
  mLblFileManager = makeToolLabel("lblFileManager", BWLocalizedString("file_manager"));
  // Each name acts as the icon above it.
  BWMakeCaption(*mLblMyMusic, mBtnMusic);
  BWMakeCaption(*mLblFileManager, mBtnInvite);
  mBtnMusic->setImage(ui::UiImage::named(pad ? "ic_main_music_h_ipad" : "ic_main_music_h"), ui::StateHighlighted);
  mBtnInvite->setImage(ui::UiImage::named(pad ? "ic_main_file_ipad" : "ic_main_file"), ui::StateNormal);
  mBtnInvite->setImage(ui::UiImage::named(pad ? "ic_main_file_h_ipad" : "ic_main_file_h"), ui::StateHighlighted);
  layoutScreen();
  updateCommands();
  // A new name or picture (the settings, over this screen or from the menu) shows at once:
  // this screen does not always appear again when the one that changed them closes.
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  mLocalUserObserver = platform::notify::NotificationCenter::defaultCenter().addObserver(
      BWUserInfo::kLocalUserChanged, [weak](const platform::notify::Notification&) {
        BWThreadUtils::mainAsyncRun([weak] {
          if (auto self = std::static_pointer_cast<BWMainController>(weak.lock()))
            if (self->mUserInfo) self->mUserInfo->updateInfo();
        });
      });
}

void BWMainController::updateCommands() {
  auto& board = ui::Storyboard::shared();
  const std::pair<ui::Button*, const char*> commands[] = {{mBtnSend.get(), "pick_media"},
                                                          {mBtnReceive.get(), "wait_receive"},
                                                          {mBtnMusic.get(), "main_select_music"},
                                                          {mBtnInvite.get(), "main_files"}};
  for (const auto& [button, segue] : commands) {
    if (button) button->setHidden(!board.hasTransition(className(), segue));
  }
  // A tool without its destination takes its name with it; a bar with neither goes.
  if (mLblMyMusic && mBtnMusic) mLblMyMusic->setHidden(mBtnMusic->hidden());
  if (mLblFileManager && mBtnInvite) mLblFileManager->setHidden(mBtnInvite->hidden());
  if (mToolBar && mBtnMusic && mBtnInvite) mToolBar->setHidden(mBtnMusic->hidden() && mBtnInvite->hidden());
  layoutScreen();
}

void BWMainController::layoutScreen() {
  if (!mBtnSend || !mBtnReceive || !mToolBar || !mBtnMusic || !mBtnInvite || !mLblMyMusic ||
      !mLblFileManager) {
    return;
  }
  const ui::Rect b = view()->bounds();
  const bool pad = isPad();
  // The title bar and the header span the width the screen has now.
  const double barTop = statusBarHeight();
  const double barBottom = barTop + kTitleBarHeight;
  if (mTitleBar) mTitleBar->setFrame({0, 0, b.size.width, barBottom});
  if (mLblTitle)
    mLblTitle->setFrame({60, barTop, std::max(0.0, b.size.width - 120), kTitleBarHeight});
  if (mBtnMenu) mBtnMenu->setFrame({0, barTop, 56, kTitleBarHeight});
  const ui::Rect header{0, barBottom, b.size.width, mHeaderBottom - barBottom};
  if (mUserInfo && mUserInfo->frame() != header) {
    mUserInfo->setFrame(header);
    BWUIUtils::uiConfig().setCoverSize(header.size);
  }
  // The bar at the bottom spans the window; its two tools, each an icon over its name, keep
  // to the commands' column.
  const BWColumn column =
      BWReadableColumn(b.size.width, pad ? kTabletCommandsWidth : kPhoneCommandsWidth);
  const double barHeight = pad ? 2 * kToolBarHeight : kToolBarHeight;
  mToolBar->setFrame({0, b.size.height - barHeight, b.size.width, barHeight});
  const double half = column.width / 2;
  const double margin = pad ? 12 : 3;
  const double labelHeight = pad ? 28 : 18;
  const double iconHeight = barHeight - labelHeight - 2 * margin;
  mBtnMusic->setFrame({column.x, margin, half, iconHeight});
  mBtnInvite->setFrame({column.x + half, margin, half, iconHeight});
  mLblMyMusic->setFrame({column.x, barHeight - margin - labelHeight, half, labelHeight});
  mLblFileManager->setFrame({column.x + half, barHeight - margin - labelHeight, half, labelHeight});
  // Send and Receive share the room between the header and the bar, as tall as a tall phone
  // makes them at most, centred in it.
  const double gap = 12;
  const double top = mHeaderBottom + gap;
  const double bottom = (mToolBar->hidden() ? b.size.height : mToolBar->frame().minY()) - gap;
  const double room = std::max(0.0, (bottom - top - gap) / 2);
  const double height = std::min(room, pad ? 2 * kCommandHeight : kCommandHeight);
  const double y = top + (room - height);
  mBtnSend->setFrame({column.x + 20, y, column.width - 40, height});
  mBtnReceive->setFrame({column.x + 20, y + height + gap, column.width - 40, height});
}

void BWMainController::viewWillAppear(bool animated) {
  // Every return here ends the sharing one of this screen's transitions started.
  auto stop = sharing().stop;
  if (stop) mSharingQueue->async(stop);
  updateCommands();
  updateUi();
  BWViewController::viewWillAppear(animated);
}

void BWMainController::updateUi() {
  if (mUserInfo) {
    mUserInfo->updateInfo();
    mUserInfo->setBackgroundImage(BWUIUtils::coverImage());
  }
  musicAnimate(0);
}

void BWMainController::prepareForSegue(ui::Segue& segue, void* sender) {
  if (segue.identifier == "wait_receive") {
    // The waiting screen hears of senders from the moment it exists, before it appears.
    auto receiver = std::dynamic_pointer_cast<BWShareServiceReceiveDelegate>(segue.destination);
    auto setReceiver = sharing().setReceiveDelegate;
    if (receiver && setReceiver) setReceiver(receiver);
  } else if (segue.identifier == "send_inbox_items") {
    // The opened documents go on as the selection; there is no picker to pick again from.
    const auto* inbox = static_cast<const std::vector<std::shared_ptr<BWContentItem>>*>(sender);
    if (auto* destination = dynamic_cast<BWSendItemsDestination*>(segue.destination.get());
        destination && inbox) {
      destination->setItems(std::vector<BWContentObjectPtr>(inbox->begin(), inbox->end()));
      destination->setPermitContinueSend(false);
    }
  } else if (segue.identifier == "main_select_music") {
    // The music list goes on playing what already plays.
    if (auto* list = dynamic_cast<BWAutoPlaying*>(segue.destination.get())) list->setAutoPlay(musicPlaying());
  }
  for (const Command& c : kCommands) {
    if (segue.identifier != c.segue || c.sharing == 0) continue;
    auto start = sharing().start;
    const bool asSender = c.sharing == 1;
    if (start) mSharingQueue->async([start, asSender] { start(asSender); });
  }
  BWViewController::prepareForSegue(segue, sender);
}

void BWMainController::clickMenu() {
  if (auto* side = ui::sidePanelOf(this)) side->toggleLeftPanel();
}

void BWMainController::onReceiveItemsSourceApplication(
    const std::vector<std::shared_ptr<BWContentItem>>& items, const std::string&) {
  auto self = std::static_pointer_cast<BWMainController>(shared_from_this());
  BWThreadUtils::mainAsyncRun([self, items] {
    // Peers download only what lies below Documents and the temporary folder: a document
    // from elsewhere goes out as a staged link or copy, kept until the next hand-over.
    std::vector<std::string> paths;
    for (const auto& item : items) {
      if (item) paths.push_back(BWUtils::absolutePath(item->filePath().value_or("")));
    }
    auto outgoing = std::make_shared<BWOutgoingFiles>();
    std::string error;
    std::vector<std::shared_ptr<BWContentItem>> staged;
    for (const auto& object : outgoing->objectsOfPaths(paths, &error)) {
      if (auto item = std::dynamic_pointer_cast<BWContentItem>(object)) staged.push_back(item);
    }
    if (staged.empty()) {
      ui::Toast::show(self->view().get(), error);
      return;
    }
    self->mOutgoing = outgoing;
    self->mInboxItems = staged;
    self->performSegueWithIdentifier("send_inbox_items", &self->mInboxItems);
  });
}
