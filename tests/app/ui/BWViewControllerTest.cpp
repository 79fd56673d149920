// The base screen: page reports per appearance, the status strip by system version, the
// rotation answers of phone and tablet, the dimming control's reuse, the stack lookup, the
// two ways of closing, and the owning controller of a view.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "app/ui/base/BWNavigationController.h"
#include "app/ui/base/BWRootController.h"
#include "app/ui/base/BWViewCategories.h"
#include "app/ui/base/BWViewController.h"

namespace {

using platform::ui::Color;
using platform::ui::Control;
using platform::ui::Rect;
using platform::ui::View;

// Two small screens stand in for real ones, and the tests put them on navigation stacks, present
// them or leave them loose to see how the base class behaves in each place. The page log is keyed
// by className(), so the two names tell the appearances apart. Answers about system version,
// tablet and status bar come from BWScreenProfile, which is process-wide state: tests set it by
// hand, and the fixture resets it before and after each one. Closing and transitions run on the
// driver's virtual clock, so tests settle or advance it before reading the result.
class ScreenA : public BWViewController {
 public:
  const char* className() const override { return "ScreenA"; }
  // The dimming control reports its touches to the screen through this override; counting them
  // shows that the two are connected.
  void fullScreenControlClicked(Control&) override { ++clicks; }
  int clicks = 0;
};

// Deriving from ScreenA lets the class lookup be tried with a screen that matches two classes.
class ScreenB : public ScreenA {
 public:
  const char* className() const override { return "ScreenB"; }
};

class BWViewControllerTest : public shell_test::ShellUiTest {};

TEST_F(BWViewControllerTest, EveryAppearanceIsOneEnterAndExitPairUnderTheClassName) {
  shell_test::ShellUi ui;
  auto a = std::make_shared<ScreenA>();
  auto nav = std::make_shared<BWNavigationController>(a);
  ui.setRoot(nav);
  // The push ends A and begins B, the pop ends B and begins A, and presenting and closing repeat
  // that pair. With the first begin this makes nine records.
  nav->pushViewController(std::make_shared<ScreenB>(), false);
  nav->popViewController(false);
  auto presented = std::make_shared<ScreenB>();
  a->presentViewController(presented, false);
  presented->closeMeAnimated(false);
  // The appearance calls have to be finished before the log is read. The last record is a begin
  // without an end, because A is still on screen.
  ui.settle();
  EXPECT_EQ(pageRecords(),
            (std::vector<std::string>{"begin ScreenA", "end ScreenA", "begin ScreenB",
                                      "end ScreenB", "begin ScreenA", "end ScreenA",
                                      "begin ScreenB", "end ScreenB", "begin ScreenA"}));
}

TEST_F(BWViewControllerTest, StatusStripOnlyFromSystemVersionSeven) {
  struct Case {
    const char* version;
    bool strip;
  } cases[] = {{"6.1", false}, {"6.9.9", false}, {"7.0", true}, {"8.0", true}, {"10.3", true}};
  // "6.9.9" lies just under the limit, and "10.3" would fall below "7.0" if versions were compared
  // as text.
  for (const auto& c : cases) {
    shell_test::ShellUi ui;
    // The profile is set before the strip is asked for, since version and height decide whether
    // there is one and how tall it is.
    BWScreenProfile::setSystemVersion(c.version);
    BWScreenProfile::setStatusBarHeight(20);  // as on the phone
    auto screen = std::make_shared<ScreenA>();
    ui.setRoot(screen);
    // The count is taken relative to what the view already holds, so the check does not depend on
    // the screen's other subviews.
    const auto before = screen->view()->subviews().size();
    auto strip = screen->showIOS7StatusBar();
    EXPECT_EQ(strip != nullptr, c.strip) << c.version;
    EXPECT_EQ(screen->view()->subviews().size(), before + (c.strip ? 1 : 0)) << c.version;
    // Below version seven there is no strip to look into, so the remaining checks would
    // dereference null.
    if (!strip) continue;
    EXPECT_EQ(strip->frame(), (Rect{0, 0, 320, 20})) << c.version;
    EXPECT_EQ(strip->backgroundColor(), Color::rgb(8, 133, 205)) << c.version;
    EXPECT_EQ(strip->autoresizingMask(), 2u);
    // A second strip stays beside the first; the property names the newest.
    auto grey = screen->showIOS7StatusBarWithColor(Color::rgb(59, 59, 59));
    EXPECT_EQ(screen->statusBar(), grey);
    EXPECT_EQ(screen->view()->subviews().size(), before + 2);
  }
  // On the desktop the strip takes no room: the window manager's title bar is outside.
  shell_test::ShellUi ui;
  // This drops the version and the height of 20 set by the last case. The strip is still made,
  // only with no height, so the default profile counts as version seven or later.
  BWScreenProfile::reset();
  auto screen = std::make_shared<ScreenA>();
  ui.setRoot(screen);
  auto strip = screen->showIOS7StatusBar();
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->frame(), (Rect{0, 0, 320, 0}));
}

TEST_F(BWViewControllerTest, PhoneStaysInPortraitTabletAllowsUpsideDownOnly) {
  struct Case {
    bool pad;
    int orientation;
    bool rotates;
  } cases[] = {{false, 1, true}, {false, 2, false}, {false, 3, false}, {false, 4, false},
               {true, 1, true},  {true, 2, true},   {true, 3, false},  {true, 4, false}};
  // The screen is never shown: its rotation answers come from the profile alone, so one object
  // serves all the cases.
  ScreenA screen;
  for (const auto& c : cases) {
    BWScreenProfile::setPadOverride(c.pad);
    EXPECT_EQ(screen.shouldAutorotateToInterfaceOrientation(c.orientation), c.rotates)
        << c.pad << " " << c.orientation;
    EXPECT_EQ(screen.shouldAutorotate(), c.pad);
    // The mask has one bit per allowed orientation number. A phone allows 1, giving 1 << 1 = 2; a
    // tablet allows 1 and 2, giving 2 + 4 = 6.
    EXPECT_EQ(screen.supportedInterfaceOrientations(), c.pad ? 6u : 2u);
    EXPECT_EQ(screen.preferredStatusBarStyle(), 1);
  }
  // Presenting follows the status bar on a tablet, with landscape turned to portrait.
  struct Presenting {
    bool pad;
    int statusBar;
    int presents;
  } presenting[] = {{false, 2, 1}, {false, 3, 1}, {true, 1, 1},
                    {true, 2, 2},  {true, 3, 1},  {true, 4, 1}};
  // A phone presents in 1 even when the status bar says 2. A tablet keeps 2, while 3 and 4 both
  // become 1.
  for (const auto& p : presenting) {
    BWScreenProfile::setPadOverride(p.pad);
    BWScreenProfile::setStatusBarOrientation(p.statusBar);
    EXPECT_EQ(screen.preferredInterfaceOrientationForPresentation(), p.presents)
        << p.pad << " " << p.statusBar;
  }
}

TEST_F(BWViewControllerTest, NavigationStackAnswersWithItsTopScreen) {
  shell_test::ShellUi ui(platform::ui::ScreenSpec::tabletScreen());
  auto nav = std::make_shared<BWNavigationController>(std::make_shared<ScreenA>());
  ui.setRoot(nav);
  EXPECT_TRUE(BWScreenProfile::isPad());  // from the screen the application was made with
  // The stack is asked rather than the screen. It must pass on the answers of ScreenA, which on a
  // tablet accept 2 and refuse 3.
  EXPECT_TRUE(nav->shouldAutorotateToInterfaceOrientation(2));
  EXPECT_FALSE(nav->shouldAutorotateToInterfaceOrientation(3));
  EXPECT_EQ(nav->supportedInterfaceOrientations(), 6u);
}

TEST_F(BWViewControllerTest, DimmingControlIsReusedUntilRemoved) {
  shell_test::ShellUi ui;
  auto screen = std::make_shared<ScreenA>();
  ui.setRoot(screen);
  auto panel = std::make_shared<View>(Rect{20, 100, 280, 200});
  auto front = std::make_shared<View>(Rect{0, 0, 10, 10});
  screen->view()->addSubview(panel);
  screen->view()->addSubview(front);

  // The control goes in just under the panel, so the order becomes control, panel, front, and the
  // panel stays bright and touchable above it.
  auto control = screen->fullScreenControlBelowSubview(*panel);
  ASSERT_NE(control, nullptr);
  const auto& subs = screen->view()->subviews();
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(subs[0], control);  // directly below the panel
  EXPECT_EQ(control->frame(), screen->view()->bounds());
  EXPECT_EQ(control->alpha(), 0.2);
  EXPECT_EQ(control->autoresizingMask(), 18u);

  // Asked again, either way, it is the same control, not moved.
  EXPECT_EQ(screen->fullScreenControlBelowSubview(*front), control);
  EXPECT_EQ(screen->fullScreenControl(), control);
  EXPECT_EQ(subs[0], control);

  // A touch on it reaches the screen.
  ui.tapAt({10, 500});
  EXPECT_EQ(screen->clicks, 1);

  control->removeFromSuperview();
  const Control* removed = control.get();
  control.reset();
  // Once the control has left the view, the screen must not hand it out again. Asked for without a
  // subview, the new one goes above the others instead of below a given view.
  auto fresh = screen->fullScreenControl();
  EXPECT_NE(fresh.get(), removed);
  EXPECT_EQ(screen->view()->subviews().back(), fresh);  // on top of the view
}

TEST_F(BWViewControllerTest, FindByClassTakesTheOneNearestTheBottom) {
  shell_test::ShellUi ui;
  auto bottom = std::make_shared<ScreenA>();
  auto firstB = std::make_shared<ScreenB>();
  auto secondB = std::make_shared<ScreenB>();
  auto nav = std::make_shared<BWNavigationController>(bottom);
  ui.setRoot(nav);
  nav->pushViewController(firstB, false);
  nav->pushViewController(secondB, false);
  // The search starts at the bottom of the stack, not at the screen that asks: secondB is itself a
  // ScreenB, yet the answer is firstB.
  EXPECT_EQ(secondB->findViewControllerByClass<ScreenB>(), firstB.get());
  EXPECT_EQ(secondB->findViewControllerByClass<ScreenA>(), bottom.get());  // a subclass counts
  EXPECT_EQ(secondB->findViewControllerByClass<BWRootController>(), nullptr);
  // A screen outside a navigation stack has nothing to search, and the lookup answers null.
  ScreenA loose;
  EXPECT_EQ(loose.findViewControllerByClass<ScreenA>(), nullptr);
}

TEST_F(BWViewControllerTest, CloseMePopsInAStackAndDismissesWhenPresented) {
  shell_test::ShellUi ui;
  auto bottom = std::make_shared<ScreenA>();
  auto nav = std::make_shared<BWNavigationController>(bottom);
  ui.setRoot(nav);
  auto pushed = std::make_shared<ScreenB>();
  nav->pushViewController(pushed, false);
  pushed->closeMe();
  // One second on the virtual clock lets the pop finish before the stack is counted.
  ui.advance(1);
  EXPECT_EQ(nav->viewControllers().size(), 1u);

  auto presented = std::make_shared<ScreenB>();
  bottom->presentViewController(presented, false);
  // Presenting from a screen inside a stack does not put the new screen into that stack. This is
  // what makes closeMe() dismiss here, where it popped above.
  EXPECT_EQ(presented->navigationController(), nullptr);
  presented->closeMe();
  ui.advance(1);
  EXPECT_EQ(bottom->presentedViewController(), nullptr);
  // The dismissal must not also pop the screen underneath.
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(BWViewControllerTest, OwnerOfAViewAndSidePanelOfAController) {
  shell_test::ShellUi ui;
  auto screen = std::make_shared<ScreenA>();
  auto nav = std::make_shared<BWNavigationController>(screen);
  auto root = std::make_shared<BWRootController>();
  // The chain is root, stack, screen, screen's view, inner, deeper, so the lookups below have
  // several levels to climb.
  root->setCenterPanel(nav);
  ui.setRoot(root);
  auto inner = std::make_shared<View>(Rect{0, 0, 10, 10});
  auto deeper = std::make_shared<View>(Rect{0, 0, 5, 5});
  screen->view()->addSubview(inner);
  inner->addSubview(deeper);
  // The climb from the deepest view stops at the nearest controller; the stack and the root
  // further up are not the answer.
  EXPECT_EQ(BWViewControllerOfView(*deeper), screen.get());
  EXPECT_EQ(BWViewControllerOfView(*screen->view()), screen.get());  // its own controller
  View alone;
  EXPECT_EQ(BWViewControllerOfView(alone), nullptr);
  // This climbs controllers instead of views, past the stack to the root panel.
  EXPECT_EQ(screen->rootController(), root.get());
  EXPECT_EQ(BWRootControllerOf(*root), nullptr);  // itself excluded
  ScreenA loose;
  EXPECT_EQ(loose.rootController(), nullptr);
}

TEST_F(BWViewControllerTest, LocalizedSettersFillLabelAndEveryButtonState) {
  platform::ui::Label label;
  setTextL(label, "cancel");
  EXPECT_EQ(label.text(), "Cancel");
  platform::ui::Button button;
  // Each state gets a different key, so a setter that wrote to the wrong state would show up in
  // the titles.
  setTextN(button, "ok");
  setTextH(button, "cancel");
  setTextS(button, "known");
  // A key without a text comes back as the key itself, so a missing translation shows on the
  // button instead of leaving it empty.
  setTextD(button, "no_such_key_here");
  EXPECT_EQ(button.titleForState(platform::ui::StateNormal), "OK");
  EXPECT_EQ(button.titleForState(platform::ui::StateHighlighted), "Cancel");
  EXPECT_EQ(button.titleForState(platform::ui::StateSelected), "Got it");
  EXPECT_EQ(button.titleForState(platform::ui::StateDisabled), "no_such_key_here");
}

}  // namespace
