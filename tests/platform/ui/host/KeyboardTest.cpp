// The keyboard: Tab and Shift+Tab move a visible focus over what can take it (in reading
// order, never to what is hidden, disabled, off screen or covered), Space and Return act as a
// tap, an alert keeps the focus and takes Return and Escape, a table's rows move under the
// arrows, Ctrl+W closes the top screen and Ctrl+Q ends the program.
#include <gtest/gtest.h>

#include "platform/ui/controls/Alert.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/testing/NumberedRows.h"
#include "platform/ui/testing/UiTestDriver.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

std::shared_ptr<Button> button(Rect f, const std::string& outlet, std::vector<std::string>& log) {
  auto b = std::make_shared<Button>(f);
  b->setOutlet(outlet);
  b->setTitle(outlet);
  b->addAction(TouchUpInside, [&log, outlet](Control&) { log.push_back("tap " + outlet); });
  return b;
}

// Added out of reading order on purpose: the order follows the screen, not the tree.
class FormScreen : public ViewController {
 public:
  explicit FormScreen(std::vector<std::string>& log) : mLog(log) {}
  const char* className() const override { return "FormScreen"; }
  void viewDidLoad() override {
    View& v = *view();
    v.addSubview(button({200, 10, 100, 40}, "right", mLog));
    v.addSubview(button({10, 12, 100, 40}, "left", mLog));  // same row, a little lower
    auto field = std::make_shared<TextField>(Rect{10, 70, 300, 36});
    field->setOutlet("field");
    v.addSubview(field);
    auto sw = std::make_shared<Switch>(Rect{10, 120, 51, 31});
    sw->setOutlet("switch");
    sw->addAction(ValueChanged, [this](Control& c) {
      mLog.push_back(std::string("switch ") + (static_cast<Switch&>(c).isOn() ? "on" : "off"));
    });
    v.addSubview(sw);
    auto disabled = button({10, 170, 100, 40}, "disabled", mLog);
    disabled->setEnabled(false);
    v.addSubview(disabled);
    auto hidden = button({120, 170, 100, 40}, "hidden", mLog);
    hidden->setHidden(true);
    v.addSubview(hidden);
    v.addSubview(button({10, 2000, 100, 40}, "offScreen", mLog));
    auto covered = button({10, 230, 100, 40}, "covered", mLog);
    v.addSubview(covered);
    auto cover = std::make_shared<View>(Rect{0, 220, 320, 60});
    cover->setBackgroundColor(Color::white());
    v.addSubview(cover);
    v.addSubview(button({10, 300, 100, 40}, "bottom", mLog));
  }

 private:
  std::vector<std::string>& mLog;
};

struct Fixture {
  std::vector<std::string> log;
  UiTestDriver ui;
  std::shared_ptr<NavigationController> nav;
  Fixture() {
    nav = std::make_shared<NavigationController>(std::make_shared<FormScreen>(log));
    nav->setNavigationBarHidden(true);
    ui.setRoot(nav);
  }
  std::string focused() {
    View* f = ui.app().focusedView();
    return f ? f->outlet() : "";
  }
};

TEST(Keyboard, TabMovesAVisibleFocusInReadingOrderOverWhatCanTakeIt) {
  Fixture f;
  EXPECT_EQ(f.focused(), "");
  std::vector<std::string> order;
  for (int i = 0; i < 6; ++i) {
    f.ui.pressKey(Key::Tab);
    order.push_back(f.focused());
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"left", "right", "field", "switch", "bottom", "left"}));
  EXPECT_TRUE(f.ui.app().focusRingVisible());
  EXPECT_NE(f.ui.dump().find("outlet=left text=\"left\" frame=20,24,200,80 focused"),
            std::string::npos)
      << f.ui.dump();
  // Backward, round the start.
  f.ui.pressKey(Key::Tab, ModShift);
  EXPECT_EQ(f.focused(), "bottom");
  f.ui.pressKey(Key::Tab, ModShift);
  EXPECT_EQ(f.focused(), "switch");
  // A press elsewhere takes the ring away (and the focus, from anything but a text field).
  f.ui.tapAt({300, 500});
  EXPECT_FALSE(f.ui.app().focusRingVisible());
  EXPECT_EQ(f.focused(), "");
}

TEST(Keyboard, SpaceAndReturnActAsATap) {
  Fixture f;
  f.ui.pressKey(Key::Tab);  // left
  f.ui.pressKey(Key::Space);
  f.ui.pressKey(Key::Tab);  // right
  f.ui.pressKey(Key::Return);
  f.ui.pressKey(Key::Tab);
  f.ui.pressKey(Key::Tab);  // switch
  f.ui.pressKey(Key::Space);
  f.ui.pressKey(Key::Return);
  EXPECT_EQ(f.log, (std::vector<std::string>{"tap left", "tap right", "switch on", "switch off"}));
}

TEST(Keyboard, AnAlertKeepsTheFocusAndTakesReturnAndEscape) {
  struct Case {
    std::vector<std::pair<std::string, AlertActionStyle>> buttons;
    Key key;
    const char* pressed;  // "" for none
  } cases[] = {
      {{{"Cancel", AlertActionStyle::Cancel}, {"OK", AlertActionStyle::Default}},
       Key::Return,
       "OK"},
      {{{"Cancel", AlertActionStyle::Cancel}, {"OK", AlertActionStyle::Default}},
       Key::Escape,
       "Cancel"},
      {{{"Delete", AlertActionStyle::Destructive}, {"Keep", AlertActionStyle::Cancel}},
       Key::Return,
       "Delete"},
      {{{"OK", AlertActionStyle::Cancel}}, Key::Return, "OK"},
      {{{"Yes", AlertActionStyle::Default}, {"No", AlertActionStyle::Default}}, Key::Return, "No"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.ui.pressKey(Key::Tab);  // the screen's first button has the focus under the alert
    std::vector<std::string> pressed;
    auto alert = std::make_shared<Alert>("Title", "Message");
    for (auto& [title, style] : c.buttons) {
      alert->addAction({title, style, [&pressed, t = title] { pressed.push_back(t); }});
    }
    alert->show();
    f.ui.settle();
    // Nothing under the alert has the focus or hears the keys.
    EXPECT_EQ(f.focused(), "");
    f.ui.pressKey(c.key);
    EXPECT_EQ(pressed, std::vector<std::string>{c.pressed}) << c.pressed;
    EXPECT_TRUE(f.log.empty());
    EXPECT_FALSE(alert->isVisible());
  }
  // Tab goes round the alert's buttons only; Space presses the focused one.
  Fixture f;
  std::vector<std::string> pressed;
  auto alert = std::make_shared<Alert>("Title", "Message");
  alert->addAction({"Cancel", AlertActionStyle::Cancel, [&] { pressed.push_back("Cancel"); }});
  alert->addAction({"OK", AlertActionStyle::Default, [&] { pressed.push_back("OK"); }});
  alert->show();
  f.ui.settle();
  f.ui.pressKey(Key::Tab);
  EXPECT_EQ(f.focused(), "alertButton0");
  f.ui.pressKey(Key::Tab);
  f.ui.pressKey(Key::Tab);
  EXPECT_EQ(f.focused(), "alertButton0");
  f.ui.pressKey(Key::Return);  // on the focused button, not the preferred one
  EXPECT_EQ(pressed, std::vector<std::string>{"Cancel"});
}

TEST(Keyboard, CtrlWClosesTheTopScreenAndCtrlQEndsTheProgram) {
  Fixture f;
  f.nav->pushViewController(std::make_shared<ViewController>(), false);
  f.ui.settle();
  ASSERT_EQ(f.nav->viewControllers().size(), 2u);
  f.ui.pressKey(Key::W, ModCtrl);
  f.ui.advance(1);
  EXPECT_EQ(f.nav->viewControllers().size(), 1u);
  int quits = 0;
  f.ui.app().setQuitHandler([&] { ++quits; });
  f.ui.pressKey(Key::Q, ModCtrl);
  EXPECT_EQ(quits, 1);
  f.ui.pressKey(Key::Q);  // a plain q is typed text, not a command
  EXPECT_EQ(quits, 1);
}

TEST(Keyboard, ArrowsAndPagesMoveATablesRowAndScrollIt) {
  UiTestDriver ui;
  auto rows = std::make_shared<testing::NumberedRows>(100);
  auto table = std::make_shared<TableView>(Rect{0, 0, 320, 440});  // ten rows of 44 points
  table->setOutlet("table");
  table->setDataSource(rows);
  table->setTableDelegate(rows);
  ui.window().addSubview(table);
  ui.settle();
  ui.pressKey(Key::Tab);
  ASSERT_EQ(ui.app().focusedView(), table.get());
  EXPECT_EQ(table->focusedRow(), (IndexPath{0, 0}));
  struct Step {
    Key key;
    int row;
  } steps[] = {{Key::Down, 1},     {Key::Down, 2},      {Key::Up, 1},    {Key::PageDown, 10},
               {Key::End, 99},     {Key::Down, 99},     {Key::Home, 0},  {Key::Up, 0},
               {Key::PageDown, 9}, {Key::PageDown, 18}, {Key::PageUp, 9}};
  for (const Step& s : steps) {
    ui.pressKey(s.key);
    ASSERT_EQ(table->focusedRow(), (IndexPath{0, s.row})) << s.row;
    // The row is on screen, and the ring around it.
    const Rect r = table->rectForRowAtIndexPath({0, s.row});
    EXPECT_GE(r.minY(), table->contentOffset().y - 0.5) << s.row;
    EXPECT_LE(r.maxY(), table->contentOffset().y + 440.5) << s.row;
    EXPECT_EQ(table->focusRingRect().center().y, r.midY()) << s.row;
  }
  ui.pressKey(Key::Return);
  ui.pressKey(Key::Down);
  ui.pressKey(Key::Space);
  EXPECT_EQ(rows->selected, (std::vector<int>{9, 10}));
  // Nothing focused: the keys scroll the screen's content.
  ui.tapAt({300, 470});
  ASSERT_EQ(ui.app().focusedView(), nullptr);
}

}  // namespace
}  // namespace platform::ui
