/*
 * Decides in viewDidLoad, from the preferred language and a stored number, whether to build the
 * disclaimer or to hand over to the main screen. On the first path the agree toggle unlocks the
 * start button, which stores the acceptance and pushes the main screen; once this screen has
 * disappeared, popSelf drops everything below the top. On the second path no controls are made,
 * and the stack is replaced on a later turn of the main loop.
 */
#include "app/screens/main/BWDisclaimerController.h"

#include <algorithm>
#include <functional>

#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/main/BWMainController.h"
#include "core/common/DisplayText.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/paths/AppHome.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

BWDisclaimerController::BWDisclaimerController() { sceneId = kSceneId; }

// The language is tested first, so the stored value does not matter for the two Chinese codes,
// which are matched as exact strings. ("en", 0) gives true, ("en", 1) and ("zh-Hans", 0) give
// false.
bool BWDisclaimerController::needsDisclaimer(const std::string& language, std::int64_t accepted) {
  if (language == "zh-Hans" || language == "zh-Hant") return false;
  return accepted < 1;
}

void BWDisclaimerController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWDisclaimerController>(); });
  // Transitions are looked up by the source's class name, so this string has to stay equal to
  // className(), and "start_main" to the identifier startApp performs.
  board.registerTransition("BWDisclaimerController", "start_main", BWMainController::kSceneId,
                           ui::SegueKind::Push);
}

void BWDisclaimerController::loadView() {
  auto root = makeRootView(&BWDisclaimerController::layoutScreen);
  root->setBackgroundColor(ui::Color::white());
  setView(root);
}

void BWDisclaimerController::viewDidLoad() {
  // A user who has never accepted has no stored value and reads as 0, which counts as not
  // accepted.
  const std::int64_t accepted = platform::UserDefaults::standard().intValue(kAcceptKey, 0);
  if (!needsDisclaimer(BWUtils::preferredLanguage(), accepted)) {
    // Replaced by the main screen before anything of this one is drawn.
    auto self = shared_from_this();
    // The shared pointer keeps this controller alive until the posted work has run, even though
    // that work takes it off the stack.
    BWThreadUtils::mainAsyncRun([self] {
      auto* nav = self->navigationController();
      auto main = ui::Storyboard::shared().instantiate(BWMainController::kSceneId);
      if (!nav || !main) return;
      nav->pushViewController(main, false);
      // The push puts the main screen on top, and this then leaves it as the only one. A later
      // popSelf finds fewer than two screens and changes nothing.
      nav->setViewControllers({main}, false);
    });
    return;
  }
  const bool pad = isPad();
  showIOS7StatusBar();
  mLblTitle = std::make_shared<ui::Label>();
  mLblTitle->setOutlet("lblTitle");
  mLblTitle->setText(BWLocalizedString("disclaimer_title"));
  mLblTitle->setFont(platform::Font{"Sans", pad ? 36.0 : 20.0, true});
  mLblTitle->setTextColor(ui::Color::rgb(73, 73, 73));
  view()->addSubview(mLblTitle);
  // The body: the first paragraph set into the second; the whole in grey bold, the first
  // paragraph (which the label cannot style apart) in the same grey.
  const std::string first = BWLocalizedString("disclaimer_first_paragraph");
  mLblBodyText = std::make_shared<ui::Label>();
  mLblBodyText->setOutlet("lblBodyText");
  // The folder received files go to is this home's, named as it is (the user's Downloads
  // only where that is where they go).
  const std::string received = sdk::common::pathForWrapping(
      sdk::common::escapeForDisplay(platform::AppHome::documents().string()));
  mLblBodyText->setText(
      ui::formatLocalized(BWLocalizedString("disclaimer_second_paragraph"), {first, received}));
  mLblBodyText->setFont(platform::Font{"Sans", pad ? 30.0 : 15.0, false});
  mLblBodyText->setTextColor(ui::Color::rgb(117, 117, 117));
  mLblBodyText->setNumberOfLines(0);
  mLblBodyText->setLineBreak(ui::LineBreak::WordWrap);
  view()->addSubview(mLblBodyText);

  mBtnAgree = std::make_shared<ui::Button>();
  mBtnAgree->setOutlet("btnAgree");
  mBtnAgree->setTitle(BWLocalizedString("disclaimer_agree"));
  mBtnAgree->setImage(ui::UiImage::named("ic_checkbox"));
  mBtnAgree->setImage(ui::UiImage::named("ic_checkbox_checked"), ui::StateSelected);
  mBtnAgree->setImageTitleSpacing(8);
  mBtnAgree->setTitleColor(ui::Color::rgb(73, 73, 73));
  mBtnAgree->setFont(platform::Font{"Sans", pad ? 24.0 : 15.0, false});
  // Captures this without owning it: the controller holds the button, so a shared pointer here
  // would make the two keep each other alive.
  mBtnAgree->addAction(ui::TouchUpInside, [this](ui::Control&) { agreeValueChanged(); });
  view()->addSubview(mBtnAgree);
  mBtnStart = std::make_shared<ui::Button>();
  mBtnStart->setOutlet("btnStart");
  mBtnStart->setTitle(BWLocalizedString("disclaimer_start"));
  mBtnStart->setTitleColor(ui::Color::white());
  // Grey on the disabled grey background, still readable.
  mBtnStart->setTitleColor(ui::Color::rgb(128, 135, 143), ui::StateDisabled);
  mBtnStart->setBackgroundImage(ui::UiImage::named("dc_btn_start")->stretchable(15, 14), ui::StateNormal);
  mBtnStart->setBackgroundImage(ui::UiImage::named("dc_btn_start_disable")->stretchable(15, 14),
                                ui::StateDisabled);
  mBtnStart->setBackgroundImage(ui::UiImage::named("dc_btn_start_press")->stretchable(15, 14),
                                ui::StateSelected);
  mBtnStart->setBackgroundImage(ui::UiImage::named("dc_btn_start_press")->stretchable(15, 14),
                                ui::StateHighlighted);
  mBtnStart->setFont(platform::Font{"Sans", pad ? 28.0 : 17.0, true});
  mBtnStart->addAction(ui::TouchUpInside, [this](ui::Control&) { startApp(); });
  // Matches the agree toggle, which starts unselected; agreeValueChanged keeps the two in step
  // from here on.
  mBtnStart->setEnabled(false);
  view()->addSubview(mBtnStart);
  layoutScreen();
}

void BWDisclaimerController::layoutScreen() {
  // The controls are missing before viewDidLoad builds them, and for good when the disclaimer is
  // skipped.
  if (!mLblTitle || !mLblBodyText || !mBtnAgree || !mBtnStart) return;
  const ui::Rect b = view()->bounds();
  const bool pad = isPad();
  const double width = std::max(0.0, b.size.width - 40);
  const double titleHeight = pad ? 56 : 36;
  mLblTitle->setFrame({20, 32, width, titleHeight});
  const double bodyTop = 32 + titleHeight + 8;
  const double startHeight = pad ? 64 : 48;
  const double agreeHeight = pad ? 48 : 36;
  const double startTop = b.size.height - startHeight - 22;
  const double agreeTop = startTop - agreeHeight - 10;
  // The body from the top of its room down, not centred in it.
  const double room = std::max(0.0, agreeTop - 10 - bodyTop);
  // On a phone with a view 640 high, the start button begins at 570, the toggle at 524 and the
  // body at 76, which leaves a room of 524 - 10 - 76 = 438. A shorter text gets just its own
  // height, a longer one is held to 438 so it does not run under the toggle.
  const ui::Size fits = mLblBodyText->sizeThatFits({width, room});
  mLblBodyText->setFrame({20, bodyTop, width, std::min(room, fits.height)});
  mBtnAgree->setFrame({20, agreeTop, width, agreeHeight});
  mBtnStart->setFrame({20, startTop, width, startHeight});
}

void BWDisclaimerController::agreeValueChanged() {
  mBtnAgree->setSelected(!mBtnAgree->selected());
  mBtnStart->setEnabled(mBtnAgree->selected());
}

void BWDisclaimerController::startApp() {
  auto& defaults = platform::UserDefaults::standard();
  // Stored before the main screen is pushed, so the next launch reads 1 and skips the disclaimer.
  defaults.setInt(kAcceptKey, 1);
  defaults.synchronize();
  performSegueWithIdentifier("start_main", this);
}

// Turns a stack of this screen and the main one into the main one alone. The top is copied into
// the new list first, so it stays owned while the old stack is replaced.
void BWDisclaimerController::popSelf() {
  auto* nav = navigationController();
  if (!nav || nav->viewControllers().size() < 2) return;
  nav->setViewControllers({nav->viewControllers().back()}, false);
}

// Called both on appearing and on disappearing, so the left panel's swipe and overpan are allowed
// here and again when another screen takes over. Without a side panel nothing happens.
void BWDisclaimerController::allowPanelGestures() {
  if (auto* side = ui::sidePanelOf(this)) {
    side->allowLeftSwipe = true;
    side->allowLeftOverpan = true;
  }
}

void BWDisclaimerController::viewWillAppear(bool animated) {
  BWViewController::viewWillAppear(animated);
  allowPanelGestures();
}

void BWDisclaimerController::viewDidDisappear(bool animated) {
  BWViewController::viewDidDisappear(animated);
  allowPanelGestures();
  // Next turn of the loop: the push that hid this screen has finished by then.
  auto self = shared_from_this();
  BWThreadUtils::mainAsyncRun([self] {
    static_cast<BWDisclaimerController*>(self.get())->popSelf();
  });
}
