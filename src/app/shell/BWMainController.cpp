/*
 * Builds the home screen and drives its commands: send, receive, music and files. A button
 * performs a storyboard transition; prepareForSegue looks it up in kCommands and, where it shares,
 * queues the start on mSharingQueue, and the next viewWillAppear queues the stop behind it. The
 * sharing functions, the music check and the mail launcher are process-wide globals under mutexes,
 * replaceable through setters and copied out before they are called.
 */
#include "app/shell/BWMainController.h"

#include <cctype>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/content/BWContentItem.h"
#include "app/foundation/BWLocalized.h"
#include "app/foundation/BWThreadUtils.h"
#include "app/foundation/BWUtils.h"
#include "app/service/BWShareService.h"
#include "app/service/adapters/BWLocalFileStore.h"
#include "app/service/web/WebServerManager.h"
#include "app/ui/ActionSheet.h"
#include "app/ui/BWUIUtils.h"
#include "app/ui/BWUserInfoView.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Toast.h"

namespace ui = platform::ui;

namespace {

// Guards gSharing and gSharingSet together, so no reader sees one changed without the other.
std::mutex gSharingMutex;
BWMainController::Sharing gSharing;
// Kept apart from gSharing because a Sharing with empty functions is a valid choice: callers skip
// an empty start or stop, so emptiness cannot mean unset.
bool gSharingSet = false;

// Fills in the standard functions on first use unless setSharing came earlier. Returns a copy, so
// callers queue start or stop without holding the lock. Building the standard set under the lock
// cannot deadlock, as standard() only stores lambdas and takes no lock itself.
BWMainController::Sharing sharing() {
  std::lock_guard<std::mutex> lock(gSharingMutex);
  if (!gSharingSet) {
    gSharing = BWMainController::Sharing::standard();
    gSharingSet = true;
  }
  return gSharing;
}

// The transitions of this screen and whether each starts sharing (as sender: true).
struct Command {
  const char* segue;
  int sharing;  // 0 none, 1 sender, 2 receiver
};
// A transition missing here, such as main_files, starts no sharing either. The table has no say in
// which buttons show: updateCommands asks the storyboard for that.
constexpr Command kCommands[] = {
    {"pick_media", 1}, {"wait_receive", 2}, {"send_inbox_items", 1}, {"main_select_music", 0},
};

// Percent-encodes text for a mailto: URL (RFC 6068): everything but unreserved characters.
std::string mailtoEncode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would be undefined in isalnum and would index kHex
  // out of range. Text is encoded byte by byte, so a space (0x20) becomes %20 and a UTF-8 é (C3
  // A9) becomes %C3%A9.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// xdg-email with the subject and body as arguments of their own (never through a shell); it
// hands the message to the desktop's mail program and returns at once.
bool launchXdgEmail(const std::string& subject, const std::string& body) {
  // Encoding both texts keeps an & inside them from being read as the start of another mailto
  // field.
  const std::string url = "mailto:?subject=" + mailtoEncode(subject) + "&body=" + mailtoEncode(body);
  const char* argv[] = {"xdg-email", url.c_str(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns an error number instead of setting errno, so any
  // non-zero result means no child to wait for.
  if (posix_spawnp(&pid, "xdg-email", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return false;
  }
  int status = 0;
  // Waiting collects the child, so no zombie stays behind, and yields its exit status. Only a
  // normal exit with code 0 counts as success; death by a signal does not.
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Guards gMusicPlaying, where an empty function means that no music is playing.
std::mutex gMusicMutex;
std::function<bool()> gMusicPlaying;

std::mutex gMailMutex;
std::function<bool(const std::string&, const std::string&)> gMailLauncher = launchXdgEmail;

}  // namespace

// An empty launcher restores launchXdgEmail, so gMailLauncher is never empty and inviteByEmail may
// call it unchecked.
void BWMainController::setMailLauncher(
    std::function<bool(const std::string& subject, const std::string& body)> launcher) {
  std::lock_guard<std::mutex> lock(gMailMutex);
  gMailLauncher = launcher ? std::move(launcher) : launchXdgEmail;
}

void BWMainController::setMusicPlayingCheck(std::function<bool()> check) {
  std::lock_guard<std::mutex> lock(gMusicMutex);
  gMusicPlaying = std::move(check);
}

// Shows one frame of the music button and, while music plays, schedules the next. Frames run 0, 1,
// 2: the step after 2 passes 3, which wraps to 0. When the check is empty or says no, the still
// image is set and nothing is scheduled, so the chain ends until updateUi starts it again.
void BWMainController::musicAnimate(unsigned frame) {
  std::function<bool()> playing;
  {
    std::lock_guard<std::mutex> lock(gMusicMutex);
    // Copied under the lock and called outside it, so a check that itself calls
    // setMusicPlayingCheck does not deadlock.
    playing = gMusicPlaying;
  }
  const bool pad = BWUtils::isPad();
  // updateUi can call in while a step is pending; without the cancel both chains would go on and
  // the frames would change too fast.
  mMusicStep.cancel();  // one chain at a time
  if (!playing || !playing()) {
    mMusicImage = pad ? "ic_main_music_ipad" : "ic_main_music";
  } else {
    if (frame > 2) frame = 0;
    mMusicImage = std::string("ic_main_music_p") + std::to_string(frame) + (pad ? "_ipad" : "");
    // Held weakly so that a pending step does not keep a closed screen alive.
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
  // Makes the action of one sheet row. bySms is fixed when the row is built, but the screen is
  // looked up only when the row is chosen, so a sheet that outlives the screen does nothing.
  auto invite = [weak](bool bySms) {
    return [weak, bySms](const std::any&) {
      auto self = std::static_pointer_cast<BWMainController>(weak.lock());
      if (!self) return;
      if (bySms) {
        self->inviteBySms();
      } else {
        self->inviteByEmail();
      }
    };
  };
  // Index 0 text message, 1 mail, the cancel button last does nothing.
  auto sheet = ActionSheet::initWithTitle(BWLocalizedString("invite"), BWLocalizedString("cancel"), {}, {}, "", {},
                                          {}, {{BWLocalizedString("sms"), invite(true), {}},
                                               {BWLocalizedString("email"), invite(false), {}}});
  sheet->showInView(view().get());
  if (auto shown = sheet->wrappedView()) shown->tag = 101;
}

void BWMainController::inviteBySms() { ui::Toast::show(view().get(), BWLocalizedString("sms_no")); }

// The launcher is copied first, so the mutex is free while the mail program is started and waited
// for.
void BWMainController::inviteByEmail() {
  std::function<bool(const std::string&, const std::string&)> launcher;
  {
    std::lock_guard<std::mutex> lock(gMailMutex);
    launcher = gMailLauncher;
  }
  if (!launcher(BWLocalizedString("sms_invite_install_title"), BWLocalizedString("sms_invite_install_body"))) {
    ui::Toast::show(view().get(), BWLocalizedString("email_no"));
  }
}

BWMainController::Sharing BWMainController::Sharing::standard() {
  Sharing s;
  // The role is chosen before startService, so the service starts with it already set.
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
  // viewWillAppear also queues this on the first appearance, when this screen has started nothing,
  // so the steps must bear being run without a start before them.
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

// Later lookups get the new set; a start or stop already queued keeps the functions it copied.
// Call it before the screen first appears if the standard service must not be touched.
void BWMainController::setSharing(Sharing s) {
  std::lock_guard<std::mutex> lock(gSharingMutex);
  gSharing = std::move(s);
  gSharingSet = true;
}

// Start and stop share one serial queue, so a stop queued on return cannot overtake the start
// queued on leaving.
BWMainController::BWMainController()
    : mSharingQueue(platform::dispatch::Dispatcher::shared()->serialQueue(kSharingQueueLabel)) {
  sceneId = kSceneId;
}

void BWMainController::registerScene() {
  ui::Storyboard::shared().registerScene(kSceneId, [] { return std::make_shared<BWMainController>(); });
}

void BWMainController::loadView() {
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 568});
  root->setBackgroundColor(ui::Color::rgb(246, 248, 250));
  setView(root);
}

// Works out the frames once, from the view's bounds at this moment: title bar, header below it,
// tool row at the bottom, and the two large buttons sharing the height between.
void BWMainController::viewDidLoad() {
  const ui::Rect b = view()->bounds();
  mTitleBar = std::make_shared<ui::View>(ui::Rect{0, 0, b.size.width, 64});
  mTitleBar->setOutlet("titleBar");
  mTitleBar->setBackgroundColor(ui::Color::rgb(8, 133, 205));
  view()->addSubview(mTitleBar);
  mLblTitle = std::make_shared<ui::Label>(ui::Rect{60, 20, b.size.width - 120, 44});
  mLblTitle->setOutlet("lblTitle");
  mLblTitle->setText(BWLocalizedString("CFBundleDisplayName"));
  mLblTitle->setTextColor(ui::Color::white());
  mLblTitle->setTextAlignment(ui::TextAlignment::Center);
  mLblTitle->setFont(platform::Font{"Sans", 18, true});
  mTitleBar->addSubview(mLblTitle);
  mBtnMenu = std::make_shared<ui::Button>(ui::Rect{0, 20, 56, 44});
  mBtnMenu->setOutlet("btnMenu");
  mBtnMenu->setTitle("\u2630");
  mBtnMenu->setTitleColor(ui::Color::white());
  mBtnMenu->setFont(platform::Font{"Sans", 22, false});
  mBtnMenu->addAction(ui::TouchUpInside, [this](ui::Control&) { clickMenu(); });
  mTitleBar->addSubview(mBtnMenu);

  showIOS7StatusBar();

  // The header: the user panel below the title bar; its size is the home cover's.
  const bool pad = BWUtils::isPad();
  const ui::Rect header{0, 64, b.size.width, pad ? 300.0 : 170.0};
  BWUIUtils::uiConfig().setCoverSize(header.size);
  auto nib = ui::Storyboard::shared().loadNibNamed(pad ? "BWUserInfoView_ipad" : "BWUserInfoView", this);
  // An empty nib or a first view of another type leaves mUserInfo null; the screen then works
  // without the panel, which is why updateUi tests it.
  if (!nib.empty()) mUserInfo = std::dynamic_pointer_cast<BWUserInfoView>(nib.front());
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
  // The header panel was added later and so lies above the title bar in the stack; this puts the
  // bar back on top.
  view()->bringSubviewToFront(mTitleBar.get());

  auto makeButton = [&](const char* outlet, const std::string& text, ui::Rect frame, ui::Color color,
                        const char* segue) {
    auto button = std::make_shared<ui::Button>(frame);
    button->setOutlet(outlet);
    button->setTitle(text);
    button->setTitleColor(ui::Color::white());
    button->setBackgroundColor(color);
    button->setCornerRadius(6);
    button->setFont(platform::Font{"Sans", pad ? 44.0 : 22.0, true});
    std::string id = segue;
    button->addAction(ui::TouchUpInside, [this, id](ui::Control&) { performSegueWithIdentifier(id, nullptr); });
    view()->addSubview(button);
    return button;
  };
  const double w = b.size.width - 40;
  const double top = header.origin.y + header.size.height + 12;
  const double barHeight = pad ? 112 : 56;
  const double barTop = b.size.height - barHeight - 12;
  // The 24 is two gaps of 12, one between the buttons and one above the tool row. On a 320 by 568
  // phone view top is 246 and barTop 500, so each button is (500 - 246 - 24) / 2 = 115 high: Send
  // covers 246 to 361, Receive 373 to 488.
  const double commandHeight = (barTop - top - 24) / 2;
  mBtnSend = makeButton("btnSend", "Send", {20, top, w, commandHeight}, ui::Color::rgb(245, 130, 32),
                        "pick_media");
  mBtnReceive = makeButton("btnReceive", "Receive", {20, top + commandHeight + 12, w, commandHeight},
                           ui::Color::rgb(8, 133, 205), "wait_receive");
  auto makeTool = [&](const char* outlet, const std::string& text, ui::Rect frame, const char* segue) {
    auto button = std::make_shared<ui::Button>(frame);
    button->setOutlet(outlet);
    button->setTitle(text);
    button->setTitleColor(ui::Color::rgb(60, 70, 80));
    button->setFont(platform::Font{"Sans", pad ? 22.0 : 14.0, false});
    std::string id = segue;
    button->addAction(ui::TouchUpInside, [this, id](ui::Control&) { performSegueWithIdentifier(id, nullptr); });
    view()->addSubview(button);
    return button;
  };
  mBtnMusic = makeTool("btnMusic", BWLocalizedString("my_music"), {20, barTop, w / 2 - 5, barHeight},
                       "main_select_music");
  // Despite its name this button opens the file manager; invitations start from the user panel.
  // With w = 280 the tools cover 20 to 155 and 165 to 300, leaving a gap of 10.
  mBtnInvite = makeTool("btnInvite", BWLocalizedString("file_manager"), {25 + w / 2, barTop, w / 2 - 5, barHeight},
                        "main_files");
  // Only the highlighted image is set here, because musicAnimate supplies the other one when the
  // screen appears.
  mBtnMusic->setImage(ui::UiImage::named(pad ? "ic_main_music_h_ipad" : "ic_main_music_h"), ui::StateHighlighted);
  mBtnInvite->setImage(ui::UiImage::named(pad ? "ic_main_file_ipad" : "ic_main_file"), ui::StateNormal);
  mBtnInvite->setImage(ui::UiImage::named(pad ? "ic_main_file_h_ipad" : "ic_main_file_h"), ui::StateHighlighted);
  updateCommands();
}

// Hides a command whose transition the storyboard does not have. It runs again on each appearance,
// so a transition registered after loading is picked up.
void BWMainController::updateCommands() {
  auto& board = ui::Storyboard::shared();
  const std::pair<ui::Button*, const char*> commands[] = {{mBtnSend.get(), "pick_media"},
                                                          {mBtnReceive.get(), "wait_receive"},
                                                          {mBtnMusic.get(), "main_select_music"},
                                                          {mBtnInvite.get(), "main_files"}};
  for (const auto& [button, segue] : commands) {
    if (button) button->setHidden(!board.hasTransition(className(), segue));
  }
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

// pick_media and send_inbox_items queue start(true), wait_receive queues start(false). The start
// is only queued, so the next screen must not count on the service being up already.
void BWMainController::prepareForSegue(ui::Segue& segue, void* sender) {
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

// Storing the items and performing the transition both happen on the main thread, so mInboxItems
// is not written from the caller's thread. The strong pointer keeps the controller alive until
// then.
void BWMainController::onReceiveItemsSourceApplication(
    const std::vector<std::shared_ptr<BWContentItem>>& items, const std::string&) {
  auto self = std::static_pointer_cast<BWMainController>(shared_from_this());
  BWThreadUtils::mainAsyncRun([self, items] {
    self->mInboxItems = items;
    // The sender is the address of the member, not of the lambda's copy, so it stays valid after
    // this block while the controller lives. A later delivery replaces the contents behind it.
    self->performSegueWithIdentifier("send_inbox_items", &self->mInboxItems);
  });
}
