// Appearance order of transitions, scenes and interface files, and going back with Escape.
#include <gtest/gtest.h>

#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/Storyboard.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

// Where the screens of the running test write their entries. A Fixture points it at its own log
// and resets it to null when it goes, and Screen::log writes nothing while it is null.
std::vector<std::string>* gLog = nullptr;

// A controller that notes what the framework calls on it, so that a test can compare the order
// with a list. The appearance hooks write one entry each instead of calling the base class; a key
// is noted and then handed on to the base.
struct Screen : ViewController {
  explicit Screen(std::string n) : name(std::move(n)) {}
  std::string name;
  // The keys that reached this screen; they go on up the chain as usual.
  std::vector<Key> keys;
  bool keyDown(Key key, unsigned modifiers) override {
    // Noted before the base class sees it, so a key counts as arrived even when handling it closes
    // this screen.
    keys.push_back(key);
    return ViewController::keyDown(key, modifiers);
  }
  // The segue test registers its transitions under this same string, so the two must stay equal.
  const char* className() const override { return "Screen"; }
  // The name goes last: "willAppear" on screen B becomes "willAppear B". The expected lists in the
  // tests are spelled this way.
  void log(const std::string& what) { if (gLog) gLog->push_back(what + " " + name); }
  void viewDidLoad() override { log("load"); }
  void viewWillAppear(bool) override { log("willAppear"); }
  void viewDidAppear(bool) override { log("didAppear"); }
  void viewWillDisappear(bool) override { log("willDisappear"); }
  void viewDidDisappear(bool) override { log("didDisappear"); }
  // With the identifier "show" on screen A the entry reads "prepare show for A", the name being
  // added by log().
  void prepareForSegue(Segue& s, void*) override { log("prepare " + s.identifier + " for"); }
};

// The tree most tests here start from: a side panel as the root, Menu as its left panel, and a
// navigation stack holding A in the centre. B and C belong to no parent until a test pushes or
// presents them.
struct Fixture {
  UiTestDriver ui;
  std::vector<std::string> log;
  std::shared_ptr<Screen> a = std::make_shared<Screen>("A");
  std::shared_ptr<Screen> b = std::make_shared<Screen>("B");
  std::shared_ptr<Screen> c = std::make_shared<Screen>("C");
  std::shared_ptr<NavigationController> nav;
  std::shared_ptr<SidePanelController> side = std::make_shared<SidePanelController>();
  std::shared_ptr<Screen> menu = std::make_shared<Screen>("Menu");

  Fixture() {
    // Set before the tree is built, because the screens may log as soon as they are attached.
    gLog = &log;
    nav = std::make_shared<NavigationController>(a);
    side->setLeftPanel(menu);
    side->setCenterPanel(nav);
    ui.setRoot(side);
    // Drops what building the tree logged, so a test sees its own steps alone. The side panel case
    // depends on this: it expects "willAppear Menu" with no "load Menu" before it.
    log.clear();
  }
  // Runs before the members are destroyed. The log goes before the driver, which is declared
  // first, so an entry written during the driver's teardown would otherwise land in a destroyed
  // vector.
  ~Fixture() { gLog = nullptr; }
};

// Each case runs in a fresh Fixture and is compared twice: right after the action, and once the
// transition's time has passed. Whole lists are compared, so an extra, missing or swapped entry
// fails. Replacing the stack with B and C, for example, expects "load C" and nothing from B, which
// is covered from the start.
TEST(UiController, AppearanceOrderOfEveryTransition) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> before;  // not logged
    std::function<void(Fixture&)> act;
    // An unanimated change puts its whole sequence here and leaves atEnd empty, which also proves
    // that nothing is told a second time later. An animated one has just the "will" half here, and
    // the "did" half follows in atEnd.
    std::vector<std::string> atStart;      // before time moves
    std::vector<std::string> atEnd;        // after the transition's duration
  } cases[] = {
      {"push unanimated", {}, [](Fixture& f) { f.nav->pushViewController(f.b, false); },
       {"load B", "willDisappear A", "willAppear B", "didDisappear A", "didAppear B"}, {}},
      {"push animated", {}, [](Fixture& f) { f.nav->pushViewController(f.b, true); },
       {"load B", "willDisappear A", "willAppear B"}, {"didDisappear A", "didAppear B"}},
      {"pop animated", [](Fixture& f) { f.nav->pushViewController(f.b, false); },
       [](Fixture& f) { f.nav->popViewController(true); },
       {"willDisappear B", "willAppear A"}, {"didDisappear B", "didAppear A"}},
      {"pop-to skips the middle screen",
       [](Fixture& f) { f.nav->pushViewController(f.b, false); f.nav->pushViewController(f.c, false); },
       [](Fixture& f) { f.nav->popToViewController(f.a.get(), false); },
       {"willDisappear C", "willAppear A", "didDisappear C", "didAppear A"}, {}},
      {"pop-to-root", [](Fixture& f) { f.nav->pushViewController(f.b, false); },
       [](Fixture& f) { f.nav->popToRootViewController(false); },
       {"willDisappear B", "willAppear A", "didDisappear B", "didAppear A"}, {}},
      {"replacing the stack", {},
       [](Fixture& f) { f.nav->setViewControllers({f.b, f.c}, false); },
       {"load C", "willDisappear A", "willAppear C", "didDisappear A", "didAppear C"}, {}},
      {"present covers the screen", {},
       [](Fixture& f) { f.a->presentViewController(f.b, true); },
       {"load B", "willDisappear A", "willAppear B"}, {"didDisappear A", "didAppear B"}},
      {"dismiss uncovers it", [](Fixture& f) { f.a->presentViewController(f.b, false); },
       [](Fixture& f) { f.b->dismissViewController(false); },
       {"willDisappear B", "willAppear A", "didDisappear B", "didAppear A"}, {}},
      {"side panel: the menu appears and goes, the centre hears nothing", {},
       [](Fixture& f) { f.side->toggleLeftPanel(); f.side->toggleLeftPanel(); },
       {"willAppear Menu", "didAppear Menu", "willDisappear Menu", "didDisappear Menu"}, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.before) {
      c.before(f);
      // Lets the preparing step finish before the log is emptied, so that late entries of its own
      // are not taken for the action's.
      f.ui.advance(1);
      f.log.clear();
    }
    c.act(f);
    EXPECT_EQ(f.log, c.atStart) << c.name;
    f.log.clear();
    // The extra 0.05 carries the clock past the end of the transition rather than exactly onto it.
    f.ui.advance(kTransitionDuration + 0.05);
    EXPECT_EQ(f.log, c.atEnd) << c.name;
  }
}

TEST(UiController, PushDuringATransitionWaitsForItsEnd) {
  Fixture f;
  f.nav->pushViewController(f.b, true);
  f.nav->pushViewController(f.c, true);
  // A and B: the second push is held back while the first still runs, so C is not in the stack
  // yet.
  EXPECT_EQ(f.nav->viewControllers().size(), 2u);
  // The two transitions run one after the other, so the time is twice the duration and a little
  // more.
  f.ui.advance(2 * kTransitionDuration + 0.1);
  EXPECT_EQ(f.ui.stack(), (std::vector<ViewController*>{f.a.get(), f.b.get(), f.c.get()}));
}

TEST(UiController, SeguePreparesBeforeTheDestinationLoads) {
  Fixture f;
  auto& board = Storyboard::shared();
  // The board is shared by the whole process, so scenes left by another test have to go before
  // these are registered.
  board.clear();
  board.registerScene("detail", [] { return std::make_shared<Screen>("D"); });
  board.registerScene("main", [] { return std::make_shared<Screen>("M"); });
  board.registerTransition("Screen", "show", "detail", SegueKind::Push);
  board.registerTransition("Screen", "ask", "detail", SegueKind::Modal);
  // Unlike the other two kinds, this one looks for a screen whose sceneId is "main" in the stack.
  board.registerTransition("Screen", "go_main", "main", SegueKind::ReturnToExisting);

  ASSERT_TRUE(f.a->performSegueWithIdentifier("show", nullptr));
  // The preparing screen is told first, so it can still hand data to the destination before that
  // one's view loads.
  EXPECT_EQ(f.log.at(0), "prepare show for A");
  EXPECT_EQ(f.log.at(1), "load D");
  f.ui.advance(1);
  ASSERT_EQ(f.ui.stack().size(), 2u);

  ASSERT_TRUE(f.a->performSegueWithIdentifier("ask", nullptr));
  f.ui.advance(1);
  ASSERT_NE(f.ui.presented(), nullptr);
  // The scene's factory sets no id, so the board itself must have marked the new screen with the
  // scene it came from.
  EXPECT_EQ(f.ui.presented()->sceneId, "detail");
  f.ui.presented()->dismissViewController(false);
  f.ui.settle();

  // Returning to a screen of the scene: the one already in the stack, not a new one.
  f.a->sceneId = "main";
  // This is D, pushed by the first segue, with A beneath it. Going to "main" has to pop D and end
  // on the same A object; a new screen M from the factory would fail the pointer comparison.
  auto* top = f.ui.stack().back();
  ASSERT_TRUE(top->performSegueWithIdentifier("go_main", nullptr));
  f.ui.advance(1);
  EXPECT_EQ(f.ui.stack(), std::vector<ViewController*>{f.a.get()});
  // An identifier that was never registered is answered with false.
  EXPECT_FALSE(f.a->performSegueWithIdentifier("unknown", nullptr));
  board.clear();
}

TEST(UiController, InterfaceFilesPreferTheTabletVariantAndAwakeAfterWiring) {
  struct Awake : View {
    bool* woke;
    explicit Awake(bool* w) : woke(w) {}
    void awakeFromNib() override { *woke = true; }
  };
  // Both variants are registered in both passes and the same plain name is loaded, so the screen
  // the driver was made with is what decides which factory runs.
  for (bool tablet : {false, true}) {
    UiTestDriver ui(tablet ? ScreenSpec::tabletScreen() : ScreenSpec::phone());
    auto& board = Storyboard::shared();
    board.clear();
    bool woke = false;
    std::string built;
    std::shared_ptr<View> outlet;
    board.registerNib("Cell", [&](void*) {
      built = "phone";
      auto v = std::make_shared<Awake>(&woke);
      outlet = v;
      return std::vector<std::shared_ptr<View>>{v};
    });
    board.registerNib("Cell_ipad", [&](void*) {
      built = "tablet";
      return std::vector<std::shared_ptr<View>>{std::make_shared<Awake>(&woke)};
    });
    auto views = board.loadNibNamed("Cell", nullptr);
    EXPECT_EQ(built, tablet ? "tablet" : "phone");
    EXPECT_EQ(views.size(), 1u);
    // The factories leave the flag false, so it can be true only if loading called awakeFromNib on
    // the view it got back.
    EXPECT_TRUE(woke);
    // The factories hold references to this pass's local variables, so they must leave the shared
    // board before those variables end.
    board.clear();
  }
}

TEST(UiController, EscapeClosesAlertThenSidePanelThenGoesBack) {
  // Three layers are stacked up here, B over A, the open menu, and an alert on top; each Escape
  // below must take away exactly one.
  Fixture f;
  f.nav->pushViewController(f.b, false);
  f.side->showLeftPanel(false);
  bool cancelled = false;
  auto alert = std::make_shared<Alert>("Title", "Message");
  alert->addAction({"OK", AlertActionStyle::Default, {}});
  alert->addAction({"Cancel", AlertActionStyle::Cancel, [&] { cancelled = true; }});
  alert->show();

  f.ui.pressKey(Key::Escape);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(f.ui.alerts().empty());
  // State 2 is the left panel open and 1 the centre alone. The alert used up the key, so the menu
  // has not moved.
  EXPECT_EQ(f.side->state(), 2);

  f.ui.pressKey(Key::Escape);
  EXPECT_EQ(f.side->state(), 1);
  EXPECT_EQ(f.ui.stack().size(), 2u);

  f.ui.pressKey(Key::Escape);
  // Going back gets time to finish before the stack is read.
  f.ui.advance(1);
  EXPECT_EQ(f.ui.stack(), std::vector<ViewController*>{f.a.get()});
}

// A screen the open menu presented covers it: Escape goes back on that screen first, not on
// the menu hidden under it.
TEST(UiController, EscapeReachesAScreenTheMenuPresentedBeforeTheMenu) {
  Fixture f;
  f.side->showLeftPanel(false);
  f.menu->presentViewController(f.c, false);
  f.ui.advance(1);
  ASSERT_EQ(f.menu->presentedViewController(), f.c);

  f.ui.pressKey(Key::Escape);
  f.ui.advance(1);
  EXPECT_EQ(f.menu->presentedViewController(), nullptr);
  // The first Escape was spent on C, so the menu is still open and needs a second one.
  EXPECT_EQ(f.side->state(), 2);

  f.ui.pressKey(Key::Escape);
  EXPECT_EQ(f.side->state(), 1);
}

// Shown: neither the view nor any view around it is hidden, and it is in the window.
bool shownInWindow(const std::shared_ptr<View>& v, const Window& w) {
  // Climbs from the view to its ancestors. The hidden check comes before the window check, so a
  // hidden window counts as not showing its views. A null view, or one whose chain ends before
  // reaching the window, gives false.
  for (const View* p = v.get(); p; p = p->superview()) {
    if (p->hidden()) return false;
    if (p == &w) return true;
  }
  return false;
}

// A screen opened over a screen the menu presented goes over that screen, whether the menu is
// open under it or not; Escape closes only the new screen, and closing both shows exactly
// what was there before.
TEST(UiController, AScreenOverAMenuPresentedScreenClosesBackToIt) {
  for (const bool menuOpen : {true, false}) {
    SCOPED_TRACE(menuOpen ? "menu open" : "menu closed");
    Fixture f;
    if (menuOpen) f.side->showLeftPanel(false);
    EXPECT_EQ(topPresentedViewController(f.side.get()), nullptr);
    // The menu presents in both passes, even when its panel is closed.
    f.menu->presentViewController(f.c, true);
    f.ui.advance(1);
    ASSERT_EQ(topPresentedViewController(f.side.get()), f.c.get());
    // B is presented by whatever is on top, here C, and not by the menu again. This builds the
    // chain Menu, C, B that the steps below take apart from the end.
    topPresentedViewController(f.side.get())->presentViewController(f.b, true);
    f.ui.advance(1);
    ASSERT_EQ(f.c->presentedViewController(), f.b);
    EXPECT_EQ(topPresentedViewController(f.side.get()), f.b.get());

    f.ui.pressKey(Key::Escape);
    f.ui.advance(1);
    EXPECT_EQ(f.c->presentedViewController(), nullptr);
    EXPECT_EQ(f.menu->presentedViewController(), f.c);
    EXPECT_TRUE(shownInWindow(f.c->view(), f.ui.window()));
    EXPECT_EQ(f.side->state(), menuOpen ? 2 : 1);

    f.c->dismissViewController(true);
    f.ui.advance(1);
    EXPECT_EQ(topPresentedViewController(f.side.get()), nullptr);
    EXPECT_TRUE(shownInWindow(f.side->view(), f.ui.window()));
    EXPECT_TRUE(shownInWindow(f.a->view(), f.ui.window()));
    // Closing the last screen must neither open a closed menu nor close an open one.
    EXPECT_EQ(shownInWindow(f.menu->view(), f.ui.window()), menuOpen);
  }
}

// The front screen is the one shown on top, whoever presented it and whether the menu is open
// under it or not: keys that no focused view takes go to it, and only to it.
TEST(UiController, TheFrontScreenIsTheOneShownOnTop) {
  using Member = std::shared_ptr<Screen> Fixture::*;
  struct Case {
    const char* name;
    bool menuOpen;
    std::function<void(Fixture&)> arrange;
    // A pointer to a member rather than a screen, because the table is built before the Fixture of
    // each case exists.
    Member front;
  } cases[] = {
      {"nothing presented, menu closed", false, {}, &Fixture::a},
      {"nothing presented, menu open", true, {}, &Fixture::menu},
      {"a pushed screen", false, [](Fixture& f) { f.nav->pushViewController(f.b, false); },
       &Fixture::b},
      {"the centre presented, menu closed", false,
       [](Fixture& f) { f.a->presentViewController(f.c, false); }, &Fixture::c},
      {"the centre presented, menu open", true,
       [](Fixture& f) { f.a->presentViewController(f.c, false); }, &Fixture::c},
      {"the menu presented, menu open", true,
       [](Fixture& f) { f.menu->presentViewController(f.c, false); }, &Fixture::c},
      {"the menu presented, menu closed", false,
       [](Fixture& f) { f.menu->presentViewController(f.c, false); }, &Fixture::c},
      {"over a screen the menu presented, menu closed", false,
       [](Fixture& f) {
         f.menu->presentViewController(f.c, false);
         f.c->presentViewController(f.b, false);
       },
       &Fixture::b},
      {"the centre presents over a screen the menu presented", true,
       [](Fixture& f) {
         f.menu->presentViewController(f.c, false);
         // A presents although C already covers it; B, the later one, must be in front.
         f.a->presentViewController(f.b, false);
       },
       &Fixture::b},
      {"a stack the menu presented shows its top", false,
       [](Fixture& f) {
         auto stack = std::make_shared<NavigationController>(f.b);
         f.menu->presentViewController(stack, false);
         // Pushed after the stack was presented: the front screen must be C, neither the
         // navigation controller nor its first screen B.
         stack->pushViewController(f.c, false);
       },
       &Fixture::c},
      {"dismissed, the open menu again", true,
       [](Fixture& f) {
         f.menu->presentViewController(f.c, false);
         f.c->dismissViewController(false);
       },
       &Fixture::menu},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    if (k.menuOpen) f.side->showLeftPanel(false);
    if (k.arrange) k.arrange(f);
    f.ui.settle();
    ASSERT_EQ(f.side->state(), k.menuOpen ? 2 : 1);
    // The dot in k.front binds tighter than .*, so this reads the member of f that the case names.
    const std::shared_ptr<Screen>& front = f.*k.front;
    EXPECT_EQ(frontViewController(f.side.get()), front.get());
    EXPECT_TRUE(shownInWindow(front->view(), f.ui.window()));

    // Return goes first because Escape may close the front screen, and a key sent after that could
    // rightly go elsewhere.
    f.ui.pressKey(Key::Return);
    f.ui.pressKey(Key::Escape);
    const std::vector<Key> pressed{Key::Return, Key::Escape};
    // Looks at all four screens of the Fixture: the front one must hold both keys in order, the
    // others none, so a key passed to a second screen fails too.
    for (Member m : {&Fixture::a, &Fixture::b, &Fixture::c, &Fixture::menu}) {
      const Screen& s = *(f.*m);
      EXPECT_EQ(s.keys, m == k.front ? pressed : std::vector<Key>{}) << s.name;
    }
  }
  EXPECT_EQ(frontViewController(nullptr), nullptr);
}

// A modal screen closed while its entrance still runs: its presenter ends shown, whoever
// presented it, and every screen ends with its appearance finished.
TEST(UiController, ClosingDuringTheEntranceLeavesThePresenterShown) {
  struct Case {
    const char* name;
    bool fromMenu;
    bool byEscape;
  } cases[] = {
      {"root, Escape", false, true},
      {"root, dismiss", false, false},
      {"menu, Escape", true, true},
      {"menu, dismiss", true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    f.side->showLeftPanel(false);
    // The cast gives both branches one type; Screen and SidePanelController are unrelated classes,
    // and the conditional would not compile without it.
    ViewController& presenter = k.fromMenu ? static_cast<ViewController&>(*f.menu) : *f.side;
    presenter.presentViewController(f.c, true);
    // A third of the way in, so the entrance is still running when the closing is asked for.
    f.ui.advance(kTransitionDuration / 3);
    ASSERT_EQ(presenter.presentedViewController(), f.c);
    if (k.byEscape) {
      f.ui.pressKey(Key::Escape);
    } else {
      f.c->dismissViewController(true);
    }
    f.ui.advance(1);
    EXPECT_EQ(presenter.presentedViewController(), nullptr);
    // The closed screen's view must be out of the tree altogether, not merely hidden.
    EXPECT_EQ(f.c->view()->superview(), nullptr);
    EXPECT_TRUE(shownInWindow(presenter.view(), f.ui.window()));
    EXPECT_TRUE(shownInWindow(f.a->view(), f.ui.window()));
    EXPECT_TRUE(presenter.isAppearing());
    EXPECT_FALSE(f.c->isAppearing());
    // It can be presented again, and then covers its presenter as usual.
    presenter.presentViewController(f.c, false);
    f.ui.settle();
    // Once nothing moves any more, a covered presenter is hidden. An entrance cut short earlier
    // must not have upset this.
    EXPECT_TRUE(presenter.view()->hidden());
    f.c->dismissViewController(false);
    // Checked without moving time on: an unanimated dismissal uncovers the presenter at once.
    EXPECT_TRUE(shownInWindow(presenter.view(), f.ui.window()));
  }
}

TEST(UiController, SidePanelOpensBySwipeOnlyWhenAllowedAndIsFoundFromInside) {
  Fixture f;
  // The search starts at A, which sits inside the navigation stack, so it has to climb through
  // more than one parent.
  EXPECT_EQ(sidePanelOf(f.a.get()), f.side.get());
  f.side->allowLeftSwipe = false;
  // A drag of 230 points to the right from near the left edge. The same drag is repeated below
  // with the permission on, so the flag is the one difference between the two results.
  f.ui.drag({20, 300}, {250, 300});
  f.ui.advance(0.5);
  EXPECT_EQ(f.side->state(), 1);
  f.side->allowLeftSwipe = true;
  f.ui.drag({20, 300}, {250, 300});
  f.ui.advance(0.5);
  EXPECT_EQ(f.side->state(), 2);
  // A tap on the centre strip that still shows closes it instead of reaching the screen.
  f.ui.tapAt({300, 300});
  f.ui.advance(0.5);
  EXPECT_EQ(f.side->state(), 1);
}

TEST(UiController, MemoryWarningReachesEveryScreen) {
  struct Warned : Screen {
    using Screen::Screen;
    int warnings = 0;
    void didReceiveMemoryWarning() override { ++warnings; }
  };
  Fixture f;
  auto w = std::make_shared<Warned>("W");
  f.nav->pushViewController(w, false);
  f.ui.app().memoryWarning();
  // Exactly one: the warning passes down through the side panel and the navigation stack, and must
  // not arrive twice.
  EXPECT_EQ(w->warnings, 1);
}

}  // namespace
}  // namespace platform::ui
