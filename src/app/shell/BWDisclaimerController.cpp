/*
 * Puts an agreement page in front of the main screen until the user has accepted it once. When no
 * agreement is needed, viewDidLoad builds no controls and queues a swap to the main screen.
 * Otherwise the tick button enables the start button, and startApp stores the acceptance and
 * pushes the main screen through the transition that registerScene declares. Once this screen has
 * disappeared, popSelf cuts the navigation stack down to its top controller, so that going back
 * cannot return here.
 */
#include "app/shell/BWDisclaimerController.h"

#include "app/foundation/BWLocalized.h"
#include "app/foundation/BWThreadUtils.h"
#include "app/foundation/BWUtils.h"
#include "app/shell/BWMainController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/LocalizedFormat.h"
#include "platform/ui/Storyboard.h"

namespace ui = platform::ui;

BWDisclaimerController::BWDisclaimerController() { sceneId = kSceneId; }

// The two Chinese settings skip the page whatever was stored. For other languages the stored
// number decides: "en" with 0, the default when nothing is stored, gives true, and "en" with 1
// gives false.
bool BWDisclaimerController::needsDisclaimer(const std::string& language, std::int64_t accepted) {
  if (language == "zh-Hans" || language == "zh-Hant") return false;
  return accepted < 1;
}

void BWDisclaimerController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWDisclaimerController>(); });
  // startApp performs this transition by the same identifier, so the two strings must change
  // together.
  board.registerTransition("BWDisclaimerController", "start_main", BWMainController::kSceneId,
                           ui::SegueKind::Push);
}

void BWDisclaimerController::loadView() {
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 320, 568});
  root->setBackgroundColor(ui::Color::white());
  setView(root);
}

void BWDisclaimerController::viewDidLoad() {
  const std::int64_t accepted = platform::UserDefaults::standard().intValue(kAcceptKey, 0);
  if (!needsDisclaimer(BWUtils::preferredLanguage(), accepted)) {
    // Replaced by the main screen before anything of this one is drawn.
    auto self = shared_from_this();
    // The captured self keeps this controller alive until the queued block has run. Without a
    // navigation controller or a main scene the block changes nothing, and the plain white view
    // stays.
    BWThreadUtils::mainAsyncRun([self] {
      auto* nav = self->navigationController();
      auto main = ui::Storyboard::shared().instantiate(BWMainController::kSceneId);
      if (!nav || !main) return;
      nav->pushViewController(main, false);
      // Leaves the main screen alone on the stack. A popSelf that runs afterwards finds fewer than
      // two controllers and does nothing.
      nav->setViewControllers({main}, false);
    });
    return;
  }
  const ui::Rect b = view()->bounds();
  const bool pad = isPad();
  showIOS7StatusBar();
  mLblTitle = std::make_shared<ui::Label>(ui::Rect{20, 32, b.size.width - 40, 36});
  mLblTitle->setOutlet("lblTitle");
  mLblTitle->setText(BWLocalizedString("disclaimer_title"));
  mLblTitle->setFont(platform::Font{"Sans", pad ? 36.0 : 20.0, true});
  mLblTitle->setTextColor(ui::Color::rgb(73, 73, 73));
  view()->addSubview(mLblTitle);
  // The body: the first paragraph set into the second; the whole in grey bold, the first
  // paragraph (which the label cannot style apart) in the same grey.
  const std::string first = BWLocalizedString("disclaimer_first_paragraph");
  // The 200 points taken off keep the text clear of the buttons: in a view 568 high the body ends
  // at 76 + 368 = 444, and the agree button starts at 452.
  mLblBodyText = std::make_shared<ui::Label>(ui::Rect{20, 76, b.size.width - 40, b.size.height - 200});
  mLblBodyText->setOutlet("lblBodyText");
  mLblBodyText->setText(ui::formatLocalized(BWLocalizedString("disclaimer_second_paragraph"), {first}));
  mLblBodyText->setFont(platform::Font{"Sans", pad ? 30.0 : 15.0, false});
  mLblBodyText->setTextColor(ui::Color::rgb(117, 117, 117));
  mLblBodyText->setNumberOfLines(0);
  mLblBodyText->setLineBreak(ui::LineBreak::WordWrap);
  // From the top of its room down, not centred in it.
  const double room = mLblBodyText->frame().size.height;
  const ui::Size fits = mLblBodyText->sizeThatFits({b.size.width - 40, room});
  // Short text shrinks the frame to its own height; text that needs more than the room is capped,
  // so it cannot run under the buttons.
  mLblBodyText->setFrame({20, 76, b.size.width - 40, std::min(room, fits.height)});
  view()->addSubview(mLblBodyText);

  mBtnAgree = std::make_shared<ui::Button>(ui::Rect{20, b.size.height - 116, b.size.width - 40, 36});
  mBtnAgree->setOutlet("btnAgree");
  // The empty and the ticked box are part of the titles, so changing the selected state is enough
  // to change the tick.
  mBtnAgree->setTitle("\u2610  " + BWLocalizedString("disclaimer_agree"));
  mBtnAgree->setTitle("\u2611  " + BWLocalizedString("disclaimer_agree"), ui::StateSelected);
  mBtnAgree->setTitleColor(ui::Color::rgb(73, 73, 73));
  mBtnAgree->addAction(ui::TouchUpInside, [this](ui::Control&) { agreeValueChanged(); });
  view()->addSubview(mBtnAgree);
  mBtnStart = std::make_shared<ui::Button>(ui::Rect{20, b.size.height - 70, b.size.width - 40, 48});
  mBtnStart->setOutlet("btnStart");
  mBtnStart->setTitle(BWLocalizedString("disclaimer_start"));
  mBtnStart->setTitleColor(ui::Color::white());
  mBtnStart->setTitleColor(ui::Color::rgb(220, 220, 220), ui::StateDisabled);
  mBtnStart->setBackgroundColor(ui::Color::rgb(8, 133, 205));
  mBtnStart->setCornerRadius(6);
  mBtnStart->setFont(platform::Font{"Sans", 17, true});
  mBtnStart->addAction(ui::TouchUpInside, [this](ui::Control&) { startApp(); });
  mBtnStart->setEnabled(false);
  view()->addSubview(mBtnStart);
}

// Works both ways: taking the tick away disables and dims the start button again.
void BWDisclaimerController::agreeValueChanged() {
  mBtnAgree->setSelected(!mBtnAgree->selected());
  mBtnStart->setEnabled(mBtnAgree->selected());
  mBtnStart->setAlpha(mBtnAgree->selected() ? 1.0 : 0.5);
}

void BWDisclaimerController::startApp() {
  auto& defaults = platform::UserDefaults::standard();
  // Stored before the transition, so the next start finds 1 and skips the page.
  defaults.setInt(kAcceptKey, 1);
  defaults.synchronize();
  performSegueWithIdentifier("start_main", this);
}

// With this screen and the main one on the stack, only the main one stays. A single controller is
// left alone, since nothing has been pushed over it.
void BWDisclaimerController::popSelf() {
  auto* nav = navigationController();
  if (!nav || nav->viewControllers().size() < 2) return;
  nav->setViewControllers({nav->viewControllers().back()}, false);
}

void BWDisclaimerController::allowPanelGestures() {
  if (auto* side = ui::sidePanelOf(this)) {
    side->allowLeftSwipe = true;
    side->allowLeftOverpan = true;
  }
}

void BWDisclaimerController::viewWillAppear(bool animated) {
  BWViewController::viewWillAppear(animated);
  allowPanelGestures();
  // The button is missing when viewDidLoad returned early for the swap.
  if (mBtnStart) mBtnStart->setAlpha(mBtnStart->enabled() ? 1.0 : 0.5);
}

void BWDisclaimerController::viewDidDisappear(bool animated) {
  BWViewController::viewDidDisappear(animated);
  allowPanelGestures();
  // Next turn of the loop: the push that hid this screen has finished by then.
  auto self = shared_from_this();
  // popSelf can take this controller off the stack; the captured pointer keeps it alive until the
  // call returns.
  BWThreadUtils::mainAsyncRun([self] {
    static_cast<BWDisclaimerController*>(self.get())->popSelf();
  });
}
