/*
 * Builds the feedback conversation's views in code and keeps them in step with the text typed, the
 * keyboard and the e-mail panel. loadView creates and wires the views; viewDidLoad then dresses
 * them, connects the table and makes the first layout. loadData reads the rows on the background
 * pool and swaps a new _talks in on the main loop, where the table's methods answer from it.
 * clickSend goes out through Services and comes back in sent or sendFailed. The slides,
 * layoutScreen and restoreDesignedFrames share the input panel's frame and _lineNumber, so the two
 * must change together.
 */
#include "app/screens/info/BWFeedbackController.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "app/cloud/BWFeedbackEngine.h"
#include "app/cloud/BWFeedbackService.h"
#include "app/foundation/database/BWFeedbackAgent.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/network/BWNetworkInfo.h"
#include "app/network/BWNetworkManager.h"
#include "app/screens/info/BWFeedbackCell.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWBanner.h"
#include "app/ui/base/BWScreenServices.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/host/Keyboard.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {
// A message field, as a chat's: Return sends it (its onReturn), Shift+Return starts a new line.
class MessageField : public ui::TextField {
 public:
  // A plain Return is handed to the base class as Ctrl+Return, the form that calls onReturn in a
  // multiline field. With Shift held, or while the field is disabled, the key goes through
  // unchanged.
  bool keyDown(ui::Key key, unsigned mods) override {
    if (key == ui::Key::Return && enabled() && !(mods & ui::ModShift)) {
      return TextField::keyDown(key, mods | ui::ModCtrl);
    }
    return TextField::keyDown(key, mods);
  }
};

// The e-mail panel and the input panel as designed.
constexpr double kTipsHeight = 90;
constexpr double kPanelHeight = 50;
constexpr double kSendWidth = 58, kSaveWidth = 62;
const ui::Color kBorderGrey = ui::Color::rgb(204, 204, 204);

// One set for all instances of the screen. clickSend fetches it at each press, so a replacement
// takes effect from the next send.
BWScreenServices<BWFeedbackController::Services> gServices;

}  // namespace

// ---------------------------------------------------------------------------- services

BWFeedbackController::Services BWFeedbackController::Services::standard() {
  Services s;
  s.internetEnabled = [] {
    // Asked anew at each call; a missing network info counts as offline.
    const BWNetworkInfoPtr info = BWNetworkManager::defaultNetworkManager()->localNetworkInfo();
    return info && info->isInternetEnabled();
  };
  s.relaySet = [] {
    return !BWFeedbackEngine::relayHost(platform::UserDefaults::standard()).empty();
  };
  s.send = [](const std::string& text, std::function<void(const BWFeedback&)> done,
              std::function<void(const BWError&)> failed) {
    // A service of its own for this send, on the dispatcher of now.
    BWFeedbackService::create({})->feedbackContentOnCompletionOnError(text, std::move(done),
                                                                      std::move(failed));
  };
  return s;
}

BWFeedbackController::Services BWFeedbackController::services() { return gServices.get(); }

void BWFeedbackController::setServices(Services s) { gServices.set(std::move(s)); }

// ------------------------------------------------------------------------ the screen

BWFeedbackController::BWFeedbackController() { sceneId = kSceneId; }

void BWFeedbackController::registerScene() {
  BWRegisterFeedbackCellNibs();
  ui::Storyboard::shared().registerScene(kSceneId,
                                         [] { return std::make_shared<BWFeedbackController>(); });
}

// Needs the controller to be owned by a shared_ptr already, so it can't be used from the
// constructor.
std::shared_ptr<BWFeedbackController> BWFeedbackController::self() {
  return std::static_pointer_cast<BWFeedbackController>(shared_from_this());
}

void BWFeedbackController::loadView() {
  auto root = makeRootView(&BWFeedbackController::layoutScreen);
  root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  root->setBackgroundColor(ui::Color::rgb(238, 240, 243));
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The views hold these callbacks and the controller holds the views, so a strong capture would
  // form a cycle and keep the screen alive for good. Once the screen is gone, lock gives null and
  // the callback does nothing.
  auto screen = [weak] { return std::static_pointer_cast<BWFeedbackController>(weak.lock()); };
  setView(root);

  // Back to front: the conversation, the e-mail panel (folded behind the banner), the banner,
  // the input panel. The dimming goes just below the e-mail panel: it covers the conversation
  // but neither panel.
  tableView = std::make_shared<ui::TableView>(ui::Rect{});
  tableView->setOutlet("tableView");
  tableView->setBackgroundColor(ui::Color::clear());
  root->addSubview(tableView);

  pannelTips = std::make_shared<ui::View>(ui::Rect{});
  pannelTips->setOutlet("pannelTips");
  // The panel's contents are laid out for its full height even while it is folded to the banner's
  // frame; clipping hides the part that would hang out below.
  pannelTips->setClipsToBounds(true);
  root->addSubview(pannelTips);
  tipsBackground = std::make_shared<ui::ImageView>(ui::Rect{});
  tipsBackground->setOutlet("tipsBackground");
  pannelTips->addSubview(tipsBackground);
  mLblTips = std::make_shared<ui::Label>();
  mLblTips->setOutlet("lblTips");
  mLblTips->setText(BWLocalizedString("feedback_email_tip"));
  mLblTips->setFont(platform::Font{"Sans", 12, false});
  mLblTips->setTextColor(ui::Color::rgb(90, 90, 90));
  mLblTips->setNumberOfLines(2);
  mLblTips->setLineBreak(ui::LineBreak::WordWrap);
  pannelTips->addSubview(mLblTips);
  txtEmail = std::make_shared<ui::TextField>(ui::Rect{});
  txtEmail->setOutlet("txtEmail");
  txtEmail->placeholder = BWLocalizedString("feedback_email_placeholder");
  txtEmail->font = platform::Font{"Sans", 14, false};
  txtEmail->setBackgroundColor(ui::Color::white());
  txtEmail->onReturn = [screen](ui::TextField&) {
    if (auto me = screen()) me->clickSaveEmail();
  };
  pannelTips->addSubview(txtEmail);
  btnSaveEmail = std::make_shared<ui::Button>(ui::Rect{});
  btnSaveEmail->setOutlet("btnSaveEmail");
  btnSaveEmail->setTitle(BWLocalizedString("feedback_email_save"));
  btnSaveEmail->setTitleColor(ui::Color::white());
  btnSaveEmail->addAction(ui::TouchUpInside, [screen](ui::Control&) {
    if (auto me = screen()) me->clickSaveEmail();
  });
  pannelTips->addSubview(btnSaveEmail);

  banner = BWAddBanner(*root);
  mBtnBack = BWAddBannerBack(*banner, "btnBack", [screen] {
    if (auto me = screen()) me->clickBack();
  });
  mLblTitle = BWAddBannerTitle(*banner, isPad(), BWLocalizedString("menu_feedback"));
  btnProfile = BWAddBannerButton(*banner, "btnProfile", BWLocalizedString("feedback_email_button"),
                                 [screen] {
                                   if (auto me = screen()) me->clickProfile();
                                 });

  pannelFeedback = std::make_shared<ui::View>(ui::Rect{});
  pannelFeedback->setOutlet("pannelFeedback");
  pannelFeedback->setBackgroundColor(ui::Color::rgb(248, 248, 248));
  root->addSubview(pannelFeedback);
  auto line = std::make_shared<ui::View>(ui::Rect{});
  line->setOutlet("pannelFeedbackLine");
  line->setBackgroundColor(kBorderGrey);
  line->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
  pannelFeedback->addSubview(line);
  txtFeedback = std::make_shared<MessageField>();
  txtFeedback->setOutlet("txtFeedback");
  txtFeedback->multiline = true;
  txtFeedback->placeholder = BWLocalizedString("feedback_placeholder");
  txtFeedback->font = platform::Font{"Sans", 14, false};
  txtFeedback->setBackgroundColor(ui::Color::white());
  // The text grows with the panel; the button stays at its foot.
  txtFeedback->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  // Each edit lets textViewDidChange compare the number of lines with the panel's present size.
  txtFeedback->addAction(ui::EditingChanged, [screen](ui::Control&) {
    if (auto me = screen()) me->textViewDidChange();
  });
  // Return (and Ctrl+Return) sends, as the button does; Shift+Return starts a new line.
  txtFeedback->onReturn = [screen](ui::TextField&) {
    if (auto me = screen()) me->clickSend();
  };
  pannelFeedback->addSubview(txtFeedback);
  btnSend = std::make_shared<ui::Button>(ui::Rect{});
  btnSend->setOutlet("btnSend");
  btnSend->setTitle(BWLocalizedString("feedback_send"));
  btnSend->setTitleColor(ui::Color::white());
  // Pressed with the keyboard up, it sends first; the send itself puts the keyboard away.
  ui::Keyboard::keepUpOnPress(btnSend);
  btnSend->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin |
                               ui::AutoresizingFlexibleTopMargin);
  btnSend->addAction(ui::TouchUpInside, [screen](ui::Control&) {
    if (auto me = screen()) me->clickSend();
  });
  pannelFeedback->addSubview(btnSend);
}

void BWFeedbackController::viewDidLoad() {
  BWViewController::viewDidLoad();
  showIOS7StatusBar();
  _lineNumber = 1;
  // Needs pannelTips in the tree already, since the dimming is inserted just below it. It starts
  // hidden because neither the keyboard nor the e-mail panel is up.
  fullScreenControlBelowSubview(*pannelTips)->setHidden(true);
  tipsBackground->setImage(ui::UiImage::named("bg_tips_banner")->stretchable(40, 10));
  btnSaveEmail->setBackgroundImage(ui::UiImage::named("bg_button_orange_2")->stretchable(5, 5),
                                   ui::StateNormal);
  btnSend->setBackgroundImage(ui::UiImage::named("bg_button_orange_2")->stretchable(5, 5),
                              ui::StateNormal);
  for (ui::Button* b : {btnSaveEmail.get(), btnSend.get()})
    b->setFont(platform::Font{"Sans", 14, true});
  txtEmail->setBorder(kBorderGrey, 1);
  txtEmail->setCornerRadius(2);
  txtFeedback->setBorder(kBorderGrey, 1);
  txtFeedback->setCornerRadius(6);
  const std::optional<std::string> email = platform::UserDefaults::standard().getString(kEmailKey);
  if (!BWString::isEmpty(email)) txtEmail->setText(*email);

  tableView->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self()));
  tableView->setTableDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self()));

  // Kept in a field so that loadData can put the same object first in every rebuilt list. Until
  // the first load arrives it is the whole conversation.
  mWelcome = std::make_shared<BWTalk>(BWTalk::TalkSite);
  mWelcome->content = BWLocalizedString("feed_back_welcome");
  _talks = {mWelcome};
  // The designed frames; the e-mail panel starts folded onto the banner.
  layoutScreen();
}

// Judged by the screen's height where there is an application, otherwise by the view's. The limit
// is exclusive: a phone screen of 480 gives 3 lines, one of 481 gives 4.
int BWFeedbackController::maxLines() {
  if (isPad()) return kMaxLinesPad;
  auto* app = ui::Application::current();
  const double height = app ? app->screenBounds().size.height : view()->bounds().size.height;
  return height > kSmallPhoneHeight ? kMaxLinesPhone : kMaxLinesSmallPhone;
}

// No flag records the fold: the panel counts as closed exactly while its frame equals the
// banner's. Code that moves the banner must therefore move a folded panel along with it, or the
// panel will count as open.
bool BWFeedbackController::emailPanelClosed() const {
  return pannelTips->frame() == banner->frame();
}

void BWFeedbackController::layoutScreen() {
  // The root view is given this method before the other views exist, so a call during loadView has
  // to return here.
  if (!pannelFeedback || !isViewLoaded()) return;
  const ui::Size size = view()->bounds().size;
  // Only a new size lays the screen out again: the panels' places are state, not layout.
  if (size == mLaidOutSize) return;
  const bool firstLayout = mLaidOutSize.width == 0 && mLaidOutSize.height == 0;
  // Read before BWLayoutBanner gives the banner its new frame; afterwards a folded panel would no
  // longer match it and would be taken for open. On the first layout the panel has no designed
  // place yet, so it is treated as folded.
  const bool open = !firstLayout && !emailPanelClosed();
  mLaidOutSize = size;
  const double width = size.width;

  const double top = BWLayoutBanner(*banner, width, mBtnBack.get(), nullptr);
  const double profileWidth = 80;
  // The button and its margin take 84 points at the right, and the title keeps 84 clear on both
  // sides. At a width of 320 the title runs from 84 to 236, where the button begins.
  btnProfile->setFrame({width - profileWidth - 4, top - 44, profileWidth, 44});
  mLblTitle->setFrame({84, top - 44, std::max(0.0, width - 168), 44});

  // The panels span the window; the conversation and what the panels hold keep to a readable
  // column in a wide one.
  const BWColumn column = BWReadableColumn(width);

  // The e-mail panel as designed, open.
  _frameTips = {0, top, width, kTipsHeight};
  tipsBackground->setFrame({0, 0, width, kTipsHeight});
  mLblTips->setFrame({column.x + 10, 6, std::max(0.0, column.width - 20), 34});
  // The 30 points are three gaps of 10: before the field, between field and button, and after the
  // button. In a column of 320 starting at 0 the field spans 10 to 238 and the button 248 to 310.
  txtEmail->setFrame({column.x + 10, 44, std::max(0.0, column.width - 30 - kSaveWidth), 32});
  btnSaveEmail->setFrame({column.maxX() - 10 - kSaveWidth, 44, kSaveWidth, 32});
  // A panel that was open stays open at the new width; a folded one follows the banner's new
  // frame, which keeps emailPanelClosed true.
  pannelTips->setFrame(open ? _frameTips : banner->frame());

  // The input panel at the foot, as designed; grown by its lines and above the keyboard as
  // it was.
  _originFrameOfPannelFeedback = {0, size.height - kPanelHeight, width, kPanelHeight};
  // Here the gaps are 8 points each, 24 in all. In a column of 320 starting at 0 the text spans 8
  // to 246 and the button 254 to 312.
  _originFrameOfTxtFeedback = {column.x + 8, 8, std::max(0.0, column.width - 24 - kSendWidth),
                               kPanelHeight - 16};
  // The designed height comes first, so that the text and the button are placed in a one-line
  // panel. The growth below then reaches them through their autoresizing masks; placed after it,
  // they would keep their one-line places in a taller panel.
  pannelFeedback->setFrame(_originFrameOfPannelFeedback);
  txtFeedback->setFrame(_originFrameOfTxtFeedback);
  btnSend->setFrame({column.maxX() - 8 - kSendWidth, 8, kSendWidth, kPanelHeight - 16});
  if (auto* line = pannelFeedback->viewWithOutlet("pannelFeedbackLine")) {
    line->setFrame({0, 0, width, 1});
  }
  // The first line is part of the designed height. With 3 lines this is 30, so the panel becomes
  // 80 high, the text grows from 34 to 64 and the button moves from 8 down to 38.
  const double grown = (_lineNumber - 1) * kLineHeight;
  // A keyboard raised for the e-mail field does not lift this panel, so its height counts as 0
  // here.
  const double keyboard = mKeyboardForFeedback ? ui::Keyboard::height() : 0;
  const double panelHeight = kPanelHeight + grown;
  pannelFeedback->setFrame({0, size.height - keyboard - panelHeight, width, panelHeight});

  const ui::Rect tips = pannelTips->frame();
  // The table runs from the e-mail panel's lower edge to the top of the input panel as it stands
  // without a keyboard. The clamp keeps the height from going negative in a very low window.
  tableView->setFrame({column.x, tips.maxY(), column.width,
                       std::max(0.0, size.height - kPanelHeight - grown - tips.maxY())});
}

void BWFeedbackController::viewWillAppear(bool animated) {
  BWViewController::viewWillAppear(animated);
  loadData();
}

void BWFeedbackController::viewDidAppear(bool animated) {
  BWViewController::viewDidAppear(animated);
  // The observers live from here to viewWillDisappear, so a screen that is not showing doesn't
  // move its panels for another screen's keyboard.
  auto& centre = platform::notify::NotificationCenter::defaultCenter();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  auto screen = [weak] { return std::static_pointer_cast<BWFeedbackController>(weak.lock()); };
  // The keyboard's notices come on the main loop, from the input taking or leaving the focus.
  mShowObserver = centre.addObserver(ui::kKeyboardWillShowNotification,
                                     [screen](const platform::notify::Notification& n) {
                                       if (auto me = screen()) me->keyboardWillChanged(n);
                                     });
  mHideObserver = centre.addObserver(ui::kKeyboardWillHideNotification,
                                     [screen](const platform::notify::Notification& n) {
                                       if (auto me = screen()) me->keyboardWillHide(n);
                                     });
}

void BWFeedbackController::viewWillDisappear(bool animated) {
  mShowObserver.reset();
  mHideObserver.reset();
  BWViewController::viewWillDisappear(animated);
}

// ------------------------------------------------------------------------ the talks

void BWFeedbackController::loadData() {
  // Raised and compared on the main loop alone, so it needs no lock. If load 1 finishes after load
  // 2 has started, it finds 2 here instead of its own number and is dropped.
  const std::uint64_t generation = ++mLoadGeneration;
  // Taken on the main loop, because the background block must not touch the controller. That block
  // merely passes the weak pointer on, and it is locked back on the main loop.
  const double width = BWFeedbackCell::textWidth(isPad());
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  BWThreadUtils::backAsyncRun([weak, generation, width] {
    auto loaded = std::make_shared<std::vector<std::shared_ptr<BWTalk>>>();
    for (const BWFeedback& row : BWFeedbackAgent().feedbacks()) {
      auto mine = std::make_shared<BWTalk>(BWTalk::TalkMine);
      mine->datetime = row.createDate();
      mine->content = row.content().value_or("");
      loaded->push_back(std::move(mine));
      // The reply's date decides whether there is a reply, not its text: a row with a date but no
      // text gives an empty bubble, a row without a date gives none. A row thus becomes one talk
      // or two, the message before its reply.
      if (row.replyDate()) {
        auto reply = std::make_shared<BWTalk>(BWTalk::TalkSite);
        reply->datetime = row.replyDate();
        reply->content = row.reply().value_or("");
        loaded->push_back(std::move(reply));
      }
    }
    // Measured here, once per talk: the table's reload on the main loop only reads sizes.
    for (const auto& talk : *loaded) talk->measure(width);
    // Comes after the rows have been read and runs on the pool too, even for a load whose result
    // is then dropped as superseded.
    BWFeedbackService::defaultService()->readNewFeedback();
    BWThreadUtils::mainAsyncRun([weak, generation, loaded] {
      auto me = std::static_pointer_cast<BWFeedbackController>(weak.lock());
      // A later load supersedes this one.
      if (!me || generation != me->mLoadGeneration) return;
      // Rebuilt, never appended: each appearance shows every talk once.
      me->_talks.clear();
      me->_talks.reserve(loaded->size() + 1);
      // The welcome shifts the loaded talks by one: with 3 of them the list has 4 rows and the
      // last index is 3.
      me->_talks.push_back(me->mWelcome);
      me->_talks.insert(me->_talks.end(), loaded->begin(), loaded->end());
      me->tableView->reloadData();
      if (!me->_talks.empty()) {
        me->tableView->scrollToRowAtIndexPath({0, int(me->_talks.size()) - 1},
                                              ui::ScrollPosition::Top, true);
      }
    });
  });
}

int BWFeedbackController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return int(_talks.size());
}

std::shared_ptr<ui::TableViewCell> BWFeedbackController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath ip) {
  // A row outside the list gets a blank cell here and a height of 0 in
  // tableViewHeightForRowAtIndexPath, so an outdated index never reads past _talks.
  if (ip.row < 0 || std::size_t(ip.row) >= _talks.size()) {
    return std::make_shared<ui::TableViewCell>();
  }
  const auto& talk = _talks[std::size_t(ip.row)];
  // The identifier serves twice, as the reuse key and as the name of the interface file to load.
  // Keeping one per side means a reused cell already has its bubble on the right side.
  const std::string identifier = talk->talkType == BWTalk::TalkSite
                                     ? BWFeedbackSiteCell::kIdentifier
                                     : BWFeedbackMeCell::kIdentifier;
  auto cell = std::dynamic_pointer_cast<BWFeedbackCell>(table.dequeueReusableCell(identifier));
  if (!cell) {
    cell = BWUtils::loadNibNamedAs<BWFeedbackCell>(identifier, nullptr);
  }
  // If the interface file yields no such cell, a blank one stands in, since setTalk needs a real
  // BWFeedbackCell.
  if (!cell) return std::make_shared<ui::TableViewCell>();
  cell->setTalk(talk);
  return cell;
}

double BWFeedbackController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  if (ip.row < 0 || std::size_t(ip.row) >= _talks.size()) return 0;
  // Uses the same isPad choice as loadData, so the height belongs to the text width the talks were
  // measured for.
  return BWFeedbackCell::heightWithTalk(*_talks[std::size_t(ip.row)], isPad());
}

// ------------------------------------------------------------------------ actions

void BWFeedbackController::clickBack() { closeMeAnimated(true); }

bool BWFeedbackController::backAction() {
  if (!emailPanelClosed()) {
    // The first press folds the panel and the next one leaves the screen. Both return true, so the
    // caller sees the key as handled.
    toggleEmailTips();
    return true;
  }
  clickBack();
  return true;
}

void BWFeedbackController::clickProfile() { toggleEmailTips(); }

void BWFeedbackController::fullScreenControlClicked(ui::Control&) {
  // Keeps the controller alive to the end of the method, whatever the changes of focus set off.
  auto keep = shared_from_this();
  txtEmail->resignFirstResponder();
  txtFeedback->resignFirstResponder();
  // With the e-mail panel closed the dimming was there for the keyboard and just has to go. With
  // it open, toggleEmailTips folds the panel and hides the dimming itself.
  if (emailPanelClosed()) {
    fullScreenControl()->setHidden(true);
  } else {
    toggleEmailTips();
  }
}

void BWFeedbackController::toggleEmailTips() {
  ui::Rect target;
  auto dimming = fullScreenControl();
  // The panel's present frame picks the direction, so callers that want it closed must first check
  // that it is open.
  if (emailPanelClosed()) {
    target = _frameTips;
    dimming->setHidden(false);
  } else {
    target = banner->frame();
    if (txtEmail->isFirstResponder()) txtEmail->resignFirstResponder();
    dimming->setHidden(true);
  }
  const BWColumn column = BWReadableColumn(view()->bounds().size.width);
  // Fixes the table's lower edge for the slide, so that the table ends where the input panel
  // stands now. With that top at 430, a panel ending at 154 leaves the table 276 points.
  const double feedbackTop = pannelFeedback->frame().minY();
  // The slide captures the views it moves, not the controller, so it doesn't prolong the screen's
  // life.
  auto tips = pannelTips;
  auto table = tableView;
  ui::animate(
      kPanelDuration,
      [tips, table, target, column, feedbackTop] {
        tips->setFrame(target);
        table->setFrame(
            {column.x, target.maxY(), column.width, std::max(0.0, feedbackTop - target.maxY())});
      },
      {}, pannelTips.get());
}

void BWFeedbackController::clickSaveEmail() {
  const std::string email = txtEmail->text();
  // An empty field is refused before anything is stored, so the address saved earlier stays and
  // the panel remains as it is.
  if (BWString::isEmpty(email)) {
    ui::Toast::show(view().get(), BWLocalizedString("toast_not_empty"));
    return;
  }
  txtFeedback->resignFirstResponder();
  // As typed: the address is the user's note to themselves and never leaves the device.
  platform::UserDefaults::standard().setString(kEmailKey, email);
  // Saving must end with the panel folded; an unconditional toggle would open a closed one.
  if (!emailPanelClosed()) toggleEmailTips();
  ui::Toast::show(view().get(), BWLocalizedString("toast_save_success"));
}

void BWFeedbackController::restoreDesignedFrames() {
  // The panel goes first: its change of height resizes the text and moves the button through their
  // masks, and the text is then set to its exact frame. In the other order the shrinking panel
  // would shrink the text a second time. The line count is reset with the frames, because
  // textViewDidChange measures its next step from it.
  pannelFeedback->setFrame(_originFrameOfPannelFeedback);
  txtFeedback->setFrame(_originFrameOfTxtFeedback);
  _lineNumber = 1;
}

void BWFeedbackController::keyboardWillChanged(const platform::notify::Notification& n) {
  // Acts solely for the feedback text; a keyboard raised by the e-mail field leaves the input
  // panel where it is.
  if (txtEmail->isFirstResponder() || !txtFeedback->isFirstResponder()) return;
  mKeyboardForFeedback = true;
  const auto* end = n.info<ui::Rect>(ui::kKeyboardFrameEndUserInfoKey);
  const auto* duration = n.info<double>(ui::kKeyboardAnimationDurationUserInfoKey);
  // A notice without a frame counts as a keyboard of no height, which puts the panel at the foot
  // of the view.
  const double keyboard = end ? end->size.height : 0;
  auto dimming = fullScreenControl();
  // While the keyboard is up, a press on the dimming reaches fullScreenControlClicked, which gives
  // up the focus and so puts the keyboard away.
  dimming->setHidden(false);
  const double height = view()->bounds().size.height;
  auto panel = pannelFeedback;
  ui::animate(
      duration ? *duration : ui::Keyboard::kSlideDuration,
      [panel, height, keyboard] {
        // Only y changes, so the lines already grown are kept. In a view 480 high, a keyboard of
        // 216 and a two-line panel of 65 give a y of 199.
        ui::Rect f = panel->frame();
        f.origin.y = height - keyboard - f.size.height;
        panel->setFrame(f);
      },
      {}, pannelFeedback.get());
}

void BWFeedbackController::keyboardWillHide(const platform::notify::Notification& n) {
  // Only the feedback text's keyboard moved the input panel.
  if (!mKeyboardForFeedback) return;
  mKeyboardForFeedback = false;
  const auto* duration = n.info<double>(ui::kKeyboardAnimationDurationUserInfoKey);
  const double height = view()->bounds().size.height;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ui::animate(
      duration ? *duration : ui::Keyboard::kSlideDuration,
      [weak, height] {
        auto me = std::static_pointer_cast<BWFeedbackController>(weak.lock());
        if (!me) return;
        // An empty text takes the panel back to one line. A text that stays keeps its height and
        // is merely lowered: a panel of 80 in a view of 480 comes to rest at 400.
        if (BWString::isEmpty(me->txtFeedback->text())) {
          me->restoreDesignedFrames();
        } else {
          ui::Rect f = me->pannelFeedback->frame();
          me->pannelFeedback->setFrame({0, height - f.size.height, f.size.width, f.size.height});
        }
      },
      [weak](bool) {
        auto me = std::static_pointer_cast<BWFeedbackController>(weak.lock());
        // Also when a later slide of the panel (a send's) cut this one short. The dimming stays
        // while the e-mail panel is open or the keyboard came back.
        if (!me || me->mKeyboardForFeedback || !me->emailPanelClosed()) return;
        me->fullScreenControl()->setHidden(true);
      },
      pannelFeedback.get());
}

void BWFeedbackController::textViewDidChange() {
  const std::string& text = txtFeedback->text();
  // Counts typed line breaks, not lines the field wraps by itself. An empty text is 1 line, and a
  // text with two breaks is 3.
  const int lines = int(std::count(text.begin(), text.end(), '\n')) + 1;
  // A paste of more lines than fit sizes the panel for the most it takes.
  const int target = std::min(lines, maxLines());
  if (target == _lineNumber) return;
  // Negative when lines are deleted. Going from 1 line to 3 gives 30.
  const double delta = (target - _lineNumber) * kLineHeight;
  // Counted at once: a second change during the slide measures from where this one ends.
  _lineNumber = target;
  auto panel = pannelFeedback;
  ui::animate(
      kPanelDuration,
      [panel, delta] {
        // The top moves up by as much as the height grows, so the lower edge stays put, at the
        // foot of the view or on the keyboard.
        const ui::Rect f = panel->frame();
        panel->setFrame({f.origin.x, f.origin.y - delta, f.size.width, f.size.height + delta});
      },
      {}, pannelFeedback.get());
}

// ------------------------------------------------------------------------ sending

void BWFeedbackController::hideActivity() {
  // May be called with no indicator showing, and a second call does nothing.
  if (mActivity) mActivity->hide();
  mActivity = nullptr;
}

void BWFeedbackController::clickSend() {
  if (mSending) return;  // one send at a time
  const std::string text = txtFeedback->text();
  if (BWString::isEmpty(text)) {
    BWUtils::alert(BWLocalizedString("feedback_no_content"));
    return;
  }
  // One copy serves the whole press, so the checks and the send use the same set. Each function is
  // tested before use because calling an empty std::function throws.
  const Services s = services();
  if (!s.relaySet || !s.relaySet()) {
    // Nowhere to send to: said with the setting that names one; the text stays.
    BWUtils::alert(ui::formatLocalized(BWLocalizedString("feedback_no_relay"),
                                       {std::string(BWFeedbackEngine::kRelayHostKey)}));
    return;
  }
  txtFeedback->resignFirstResponder();
  // Kept in mActivity so that either outcome can take it down through hideActivity.
  mActivity = ui::Toast::show(view().get(), "", 0, true);
  // Set before the send starts: if a callback ran inside the call, setting it afterwards would
  // leave it true and block every later press.
  mSending = true;
  if (!s.internetEnabled || !s.internetEnabled() || !s.send) {
    // Being offline ends the same way as a failed send, which also clears mSending and the
    // indicator set just above.
    sendFailed();
    return;
  }
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  s.send(
      text,
      [weak](const BWFeedback& feedback) {
        // The send doesn't keep the screen alive; if it has been closed by now, the result is not
        // shown here.
        if (auto me = std::static_pointer_cast<BWFeedbackController>(weak.lock()))
          me->sent(feedback);
      },
      [weak](const BWError&) {
        if (auto me = std::static_pointer_cast<BWFeedbackController>(weak.lock())) me->sendFailed();
      });
}

void BWFeedbackController::sendFailed() {
  mSending = false;
  hideActivity();
  // The text stays in the field for another try.
  ui::Toast::show(view().get(), BWLocalizedString("feedback_failed"));
}

void BWFeedbackController::sent(const BWFeedback& feedback) {
  // Still sending until the field is emptied: a press meanwhile would send the text again.
  hideActivity();
  auto talk = std::make_shared<BWTalk>(BWTalk::TalkMine);
  talk->datetime = feedback.createDate();
  talk->content = feedback.content().value_or("");
  // Must come before the insertion, because the table's row count is answered from _talks. With 3
  // talks shown, the new one gets index 3.
  _talks.push_back(talk);
  const ui::IndexPath last{0, int(_talks.size()) - 1};
  tableView->insertRowsAtIndexPaths({last});
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ui::animate(
      kPanelDuration,
      [weak] {
        if (auto me = std::static_pointer_cast<BWFeedbackController>(weak.lock())) {
          me->restoreDesignedFrames();
        }
      },
      [weak, talk](bool) {
        auto me = std::static_pointer_cast<BWFeedbackController>(weak.lock());
        if (!me) return;
        // Cleared together with the text at the end of the slide. By then restoreDesignedFrames
        // has set the count to 1, so a change notice for the emptied field would find nothing to
        // resize.
        me->mSending = false;
        me->txtFeedback->setText("");
        // The row of this talk, wherever a reload has put it since.
        const auto at = std::find(me->_talks.begin(), me->_talks.end(), talk);
        // The search compares pointers, and loadData makes new objects. If a reload replaced the
        // list during the slide, the talk isn't found and the scrolling done by that reload
        // stands.
        if (at == me->_talks.end()) return;
        me->tableView->scrollToRowAtIndexPath({0, int(at - me->_talks.begin())},
                                              ui::ScrollPosition::Bottom, true);
      },
      pannelFeedback.get());
}
