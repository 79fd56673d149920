/*
 * Builds the side menu from one table of entries and opens the chosen page by its segue. The table
 * also feeds the registration of the transitions, while the tags and segue names tie entries to
 * their red dots. Loading lays out the buttons, dots and version hint; each appearance then places
 * the station entry again and refreshes dots from the stored flags. Choosing some pages hides
 * their dot, stores the visit and posts a notification. The dots are held weakly, since the menu
 * view owns them.
 */
#include "app/ui/menu/BWLeftNavigateController.h"

#include "app/cloud/BWCloudConfig.h"
#include "app/cloud/BWFeedbackService.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/ui/views/BWVersionHintView.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/Storyboard.h"

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::ImageView;
using platform::ui::Rect;
using platform::ui::Storyboard;
using platform::ui::UiImage;
using platform::ui::View;

// The codes are compared whole, so "zh-Hans-CN" would give false. Traditional Chinese counts here,
// unlike for the station entry.
bool BWNeedShowBBS() {
  const std::string language = BWUtils::preferredLanguage();
  return language == "zh-Hans" || language == "zh-Hant";
}

// The order here is the order on screen, not that of the tags: 109 stands above 108. loadView
// picks the dots by tag and prepareForSegue compares the segue names, so a change to either must
// be made there too.
const std::vector<BWLeftNavigateController::Entry>& BWLeftNavigateController::entries() {
  static const std::vector<Entry> list = {
      {kStationTag, BWKey("menu_station"), "go_station", "stationController"},
      {101, BWKey("menu_history"), "go_history", "historyController"},
      {102, BWKey("menu_music"), "go_music", "musicListController"},
      {103, BWKey("menu_files"), "go_files", "fileBrowserController"},
      {104, BWKey("menu_connectpc"), "go_connectpc", "connectPCController"},
      {105, BWKey("menu_feedback"), "go_feedback", "feedbackController"},
      {106, BWKey("menu_vote"), "go_vote", "voteController"},
      {107, BWKey("menu_settings"), "go_settings", "settingsController"},
      {109, BWKey("menu_faq"), "go_faq", "faqController"},
      {108, BWKey("menu_about"), "go_about", "aboutController"},
  };
  return list;
}

// Has to run before an entry is pressed, as the buttons perform these segues by name.
void BWLeftNavigateController::registerTransitions() {
  auto& board = Storyboard::shared();
  for (const auto& e : entries()) {
    board.registerTransition("BWLeftNavigateController", e.segue, e.scene,
                             platform::ui::SegueKind::Modal);
  }
}

namespace {

// The menu view spans the whole screen, but the entries are only as wide as the part left visible
// beside the center panel, which keeps the dots at their right end in sight.
constexpr double kMenuWidth = platform::ui::SidePanelController::kLeftVisibleWidth;

// The dot is 10 points square, centred on the entry's height and ending 20 points before its right
// edge. The caller keeps a weak reference; the menu holds the dot.
std::shared_ptr<ImageView> addDot(View& menu, const Rect& entry, const std::string& outlet) {
  auto dot = std::make_shared<ImageView>(Rect{entry.maxX() - 30, entry.midY() - 5, 10, 10});
  dot->setImage(UiImage::named("ic_red_dot"));
  dot->setOutlet(outlet);
  menu.addSubview(dot);
  return dot;
}

}  // namespace

void BWLeftNavigateController::loadView() {
  auto* app = platform::ui::Application::current();
  const Rect screen = app ? app->screenBounds() : Rect{0, 0, 320, 568};
  auto menu = std::make_shared<View>(screen);
  menu->setBackgroundColor(Color::rgb(40, 42, 46));
  menu->setAutoresizingMask(platform::ui::AutoresizingFlexibleWidth |
                            platform::ui::AutoresizingFlexibleHeight);
  setView(menu);

  // The station entry first, 64 points tall; then every entry whose page exists.
  const auto& board = Storyboard::shared();
  double y = statusBarHeight();
  for (const auto& e : entries()) {
    const bool station = e.tag == kStationTag;
    // A skipped entry does not advance y, so no gap is left, and its dot is never made. The
    // station is laid out even without a page, because placeStationEntry hides it and closes its
    // gap.
    if (!station && !board.hasScene(e.scene)) continue;  // no empty screens
    const double height = station ? kStationHeight : kEntryHeight;
    auto button = std::make_shared<Button>(Rect{0, y, kMenuWidth, height});
    button->setTag(e.tag);
    button->setOutlet(e.segue);
    button->setTitle(BWLocalizedString(e.titleKey));
    button->setTitleColor(Color::rgb(230, 230, 230));
    button->setFont(platform::Font{"Sans", station ? 18.0 : 16.0, station});
    // The button belongs to the view this controller owns, so a strong capture would form a cycle
    // and neither would be freed.
    std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
    const std::string segue = e.segue;
    button->addAction(platform::ui::TouchUpInside, [weak, segue](platform::ui::Control&) {
      if (auto self = weak.lock()) self->performSegueWithIdentifier(segue, nullptr);
    });
    menu->addSubview(button);
    const Rect frame = button->frame();
    if (e.tag == 104) imgConnectPc = addDot(*menu, frame, "imgConnectPc");
    if (e.tag == 105) imgNewFeedback = addDot(*menu, frame, "imgNewFeedback");
    if (e.tag == 106) imgAccessVotePage = addDot(*menu, frame, "imgAccessVotePage");
    if (e.tag == 108) {
      imgAccessBBS = addDot(*menu, frame, "imgAccessBBS");
      // The hint ends 44 points before the right edge and the dot starts at 30, which leaves 14
      // points between them.
      auto hint = BWVersionHintView::make(Rect{frame.maxX() - 80, frame.midY() - 9, 36, 18});
      menu->addSubview(hint);
      versionHint = hint;
    }
    y += height;
  }
}

void BWLeftNavigateController::viewDidLoad() {
  BWViewController::viewDidLoad();
  auto strip = showIOS7StatusBarWithColor(Color::rgb(59, 59, 59, 1.0));

  // Kept so that placeStationEntry can leave the strip out when it moves the other subviews.
  mStatusStrip = strip;
  auto pressed = UiImage::named("bg_left_cell_pressed")->stretchable(4, 4);
  for (const auto& sub : view()->subviews()) {
    if (auto* button = dynamic_cast<Button*>(sub.get())) {
      button->setBackgroundImage(pressed, platform::ui::StateHighlighted);
      button->setBackgroundImage(pressed, platform::ui::StateSelected);
    }
  }
  placeStationEntry();

  // The service gives the state at loading; later changes arrive through the observer below.
  if (auto dot = imgNewFeedback.lock())
    dot->setHidden(!BWFeedbackService::defaultService()->hasNewFeedback());
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  mFeedbackObserver = platform::notify::NotificationCenter::defaultCenter().addObserver(
      BWFeedbackService::kNewFeedback, [weak](const platform::notify::Notification& n) {
        // The cast holds because the weak pointer was made from this very controller.
        if (auto self = weak.lock()) static_cast<BWLeftNavigateController&>(*self).onNewFeedback(n);
      });
}

// Shows or hides the station entry and moves the rest of the menu by its height. The shift is
// relative to the current frames, so it may be applied only when the state changes; mStationShown
// records which layout the frames are in. loadView lays the menu out with the station in place,
// and the flag has to agree with that before the first call.
void BWLeftNavigateController::placeStationEntry() {
  const bool simplifiedChinese = BWUtils::preferredLanguage() == "zh-Hans";
  // The station entry stays only where the station runs; a station page that is not built
  // counts as switched off, so the entries never sit under an empty gap.
  const bool keepStation = simplifiedChinese && BWCloudConfig::defaultInstance().scEnable() &&
                           Storyboard::shared().hasScene("stationController");
  if (keepStation == mStationShown || !isViewLoaded()) return;
  mStationShown = keepStation;
  // With a 20-point status bar and the 64-point station, the next entry starts at 84; hiding the
  // station moves it to 20, and showing it again moves it back to 84.
  const double shift = keepStation ? kStationHeight : -kStationHeight;
  const auto strip = mStatusStrip.lock();
  for (const auto& sub : view()->subviews()) {
    if (sub->tag() == kStationTag) {
      sub->setHidden(!keepStation);
    } else if (sub != strip) {  // the strip stays behind the status bar
      Rect f = sub->frame();
      f.origin.y += shift;
      sub->setFrame(f);
    }
  }
}

void BWLeftNavigateController::viewWillAppear(bool animated) {
  BWViewController::viewWillAppear(animated);
  // Appearing while a page this menu opened is still presented: the page is leaving, whether
  // its entrance had ended or not. The menu closes with it, so that the main screen shows,
  // not the menu the page was chosen from.
  if (presentedViewController()) {
    if (auto* side = platform::ui::sidePanelOf(this)) side->showCenterPanel(false);
  }
  // Asked again at each appearance, as the language, the cloud switch or the registered scenes may
  // have changed since the last one.
  placeStationEntry();
  if (auto dot = imgAccessVotePage.lock()) dot->setHidden(BWUserDefaultUtils::getAccessVotePage());
  // No segue here clears this dot: it goes once the stored flag is set, or when the language is
  // not Chinese.
  if (auto dot = imgAccessBBS.lock())
    dot->setHidden(!BWNeedShowBBS() || BWUserDefaultUtils::getAccessBBS());
  if (auto dot = imgConnectPc.lock()) dot->setHidden(BWUserDefaultUtils::getAccessConnectPC());
}

void BWLeftNavigateController::onNewFeedback(const platform::notify::Notification& notification) {
  // A notification whose object is not a bool yields a null pointer and counts as nothing unread,
  // which hides the dot.
  const auto* value = std::any_cast<bool>(&notification.object);
  const bool unread = value && *value;
  // The change is queued for the main thread, and the menu may be gone by the time it runs; the
  // weak reference then makes it do nothing.
  std::weak_ptr<ImageView> dot = imgNewFeedback;
  BWThreadUtils::mainAsyncRun([dot, unread] {
    if (auto d = dot.lock()) d->setHidden(!unread);
  });
}

// Runs before the chosen page is presented. For the vote and connect pages the flag is stored
// before the notification is posted, so an observer that reads it sees the visit; the stored flag
// also keeps the dot hidden at the next appearance. Feedback stores no flag, since its dot follows
// the service and its notifications.
void BWLeftNavigateController::prepareForSegue(platform::ui::Segue& segue, void* sender) {
  BWViewController::prepareForSegue(segue, sender);
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  if (segue.identifier == "go_feedback") {
    if (auto dot = imgNewFeedback.lock()) dot->setHidden(true);
  } else if (segue.identifier == "go_vote") {
    if (auto dot = imgAccessVotePage.lock()) dot->setHidden(true);
    BWUserDefaultUtils::setAccessVotePage(true);
    center.post(kBWNotificationAccessVotePage);
  } else if (segue.identifier == "go_connectpc") {
    if (auto dot = imgConnectPc.lock()) dot->setHidden(true);
    BWUserDefaultUtils::setAccessConnectPC(true);
    center.post(kBWNotificationAccessConnectPC);
  }
}
