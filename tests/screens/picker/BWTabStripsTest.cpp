// The tab strips: the scrolling strip with its arrow, the picker's type tab bar with its
// checkboxes, the music pages' button bar and the three-tab media type bar.
#include "PickerTestSupport.h"

#include "app/screens/picker/BWMediaTypeBar.h"
#include "app/screens/picker/BWPickerTabView.h"
#include "app/screens/picker/BWTypeTabBar.h"
#include "app/ui/BWWideWindow.h"

namespace picker_test {
namespace {

// Holds views in a window so that they can be tapped.
class Host : public ui::ViewController {
 public:
  void loadView() override { setView(std::make_shared<ui::View>(ui::Rect{0, 0, 320, 568})); }
};

struct TabEvents : BWTabViewDelegate,
                   BWTypeTabBarDelegate,
                   BWPickerTabViewDelegate,
                   BWMediaTypeBarDelegate {
  std::vector<std::string> heard;
  void tabViewSelected(BWTabView&, uint32_t i) override {
    heard.push_back("tab " + std::to_string(i));
  }
  void typeTabBarSelectedChanged(BWTypeTabBar&, uint32_t i) override {
    heard.push_back("changed " + std::to_string(i));
  }
  void typeTabBarSelectAll(BWTypeTabBar&, uint32_t i) override {
    heard.push_back("all " + std::to_string(i));
  }
  void typeTabBarDeselectAll(BWTypeTabBar&, uint32_t i) override {
    heard.push_back("none " + std::to_string(i));
  }
  void pickerTabViewSelected(uint32_t i) override {
    heard.push_back("picker " + std::to_string(i));
  }
  void mediaTypeBarSelectedChanged(uint32_t i) override {
    heard.push_back("changed " + std::to_string(i));
  }
  void mediaTypeBarSelectAll(uint32_t i) override { heard.push_back("all " + std::to_string(i)); }
  void mediaTypeBarDeselectAll(uint32_t i) override {
    heard.push_back("none " + std::to_string(i));
  }
  std::vector<std::string> take() { return std::exchange(heard, {}); }
};

class TabStrips : public PickerTest {
 protected:
  void SetUp() override {
    PickerTest::SetUp();
    host = std::make_shared<Host>();
    ui.setRoot(host);
    ui.settle();
  }
  // A strip of tabs of the widths, set up in a strip of the width given.
  std::shared_ptr<BWTabView> strip(const std::vector<double>& widths, double width = 320) {
    auto tabs = std::make_shared<BWTabView>(ui::Rect{0, 100, width, 41});
    for (double w : widths)
      tabs->childViews.push_back(std::make_shared<ui::View>(ui::Rect{0, 0, w, 40}));
    tabs->tabViewDelegate = events;
    tabs->setupUi();
    host->view()->addSubview(tabs);
    ui.settle();
    return tabs;
  }
  std::shared_ptr<BWTypeTabBar> typeBar() {
    auto bar = std::make_shared<BWTypeTabBar>(ui::Rect{0, 100, 320, 41});
    bar->titles = {BWLocalizedString("content_type_file"), BWLocalizedString("content_type_photo"),
                   BWLocalizedString("content_type_music")};
    bar->delegate = events;
    bar->setupUi();
    host->view()->addSubview(bar);
    bar->setCurrentIndexAnimated(1, false);
    ui.settle();
    return bar;
  }
  std::shared_ptr<Host> host;
  std::shared_ptr<TabEvents> events = std::make_shared<TabEvents>();
};

TEST_F(TabStrips, SpareWidthIsSharedBetweenTheGapsAndAnIndexWrapsAround) {
  auto tabs = strip({30, 30, 30, 30, 30});
  // 5 x (10 + 30) = 200 of 320: each gap grows by 120 / 5.
  EXPECT_DOUBLE_EQ(tabs->gap(), 34);
  EXPECT_DOUBLE_EQ(tabs->controls()[0]->frame().minX(), 17);
  EXPECT_DOUBLE_EQ(tabs->controls()[1]->frame().minX(), 17 + 30 + 34);
  EXPECT_DOUBLE_EQ(tabs->scrollView()->contentSize().width, 320);
  tabs->setCurrentIndex(7);
  EXPECT_EQ(tabs->currentIndex(), 2u);
  // Only the current tab's own view takes touches.
  for (std::size_t j = 0; j < 5; ++j)
    EXPECT_EQ(tabs->childViews[j]->userInteractionEnabled(), j == 2) << j;
  // The arrow's right edge ends at the tab's centre.
  EXPECT_DOUBLE_EQ(tabs->imgArrow()->frame().maxX(), tabs->controls()[2]->frame().midX());
}

// In a wide window the tabs share the readable column, centred, as the lists below them do:
// not the whole width of a 1920 point window. The strip itself still spans it.
TEST_F(TabStrips, InAWideWindowTheTabsKeepToTheReadableColumn) {
  auto tabs = strip({30, 30, 30, 30, 30}, 1920);
  const BWColumn column = BWReadableColumn(1920);
  // 5 x (10 + 30) = 200 of the column's 640: each gap grows by 440 / 5.
  EXPECT_DOUBLE_EQ(tabs->gap(), 98);
  EXPECT_DOUBLE_EQ(tabs->controls()[0]->frame().minX(), column.x + 49);
  EXPECT_DOUBLE_EQ(tabs->controls()[4]->frame().maxX(), column.maxX() - 49);
  EXPECT_DOUBLE_EQ(tabs->scrollView()->frame().size.width, 1920);
  EXPECT_DOUBLE_EQ(tabs->scrollView()->contentSize().width, 1920);
  tabs->setCurrentIndex(3);
  EXPECT_DOUBLE_EQ(tabs->imgArrow()->frame().maxX(), tabs->controls()[3]->frame().midX());
}

// The picker's five tabs all show whole in the narrowest window's strip and a wider one,
// whichever is current: none cut at the left edge ("Contac" at the right), none hidden past
// the right; the titles keep their size where they fit as they are.
TEST_F(TabStrips, TheTypeBarsFiveTabsAllShowFrom320Points) {
  for (double width : {320.0, 375.0, 500.0, 1918.0}) {
    auto bar = std::make_shared<BWTypeTabBar>(ui::Rect{0, 100, width, 41});
    for (const char* key : {"content_type_file", "content_type_photo", "content_type_music",
                            "content_type_video", "content_type_contact"})
      bar->titles.push_back(BWLocalizedString(key));
    bar->delegate = events;
    bar->setupUi();
    host->view()->addSubview(bar);
    for (uint32_t current : {1u, 4u}) {
      bar->setCurrentIndexAnimated(current, false);
      ui.settle();
      for (const auto& tab : bar->controls()) {
        const ui::Rect r = tab->convertRectToView(tab->bounds(), bar.get());
        EXPECT_GE(r.minX(), -0.5) << width << " current " << current << " tab " << tab->tag();
        EXPECT_LE(r.maxX(), width + 0.5)
            << width << " current " << current << " tab " << tab->tag();
      }
    }
    // Tabs that fit leave nothing to scroll: no scroll indicator over the strip.
    EXPECT_LE(bar->scrollView()->contentSize().width, width) << width;
    const double font = bar->viewPairs()[0].right()->style().font.size;
    if (width >= 500) {
      EXPECT_DOUBLE_EQ(font, BWTypeTabBar::kFontSize);
    }
    EXPECT_GE(font, BWTypeTabBar::kSmallestFontSize) << width;
    bar->removeFromSuperview();
  }
}

TEST_F(TabStrips, AnAnimatedMoveMakesTheTabCurrentOnlyWhenItFinishes) {
  auto tabs = strip({30, 30, 30, 30, 30});
  tabs->setCurrentIndexAnimated(2, true);
  EXPECT_EQ(tabs->currentIndex(), 0u);
  ui.advance(0.3);
  EXPECT_EQ(tabs->currentIndex(), 2u);
  tabs->setCurrentIndexAnimated(3, true);
  ui.advance(0.1);
  tabs->setCurrentIndexAnimated(1, true);  // interrupts the move to 3
  EXPECT_EQ(tabs->currentIndex(), 2u);
  ui.advance(0.3);
  EXPECT_EQ(tabs->currentIndex(), 1u);
}

TEST_F(TabStrips, WideTabsScrollTheCurrentOneToX120OutsideTheDeadZone) {
  auto tabs = strip(std::vector<double>(10, 100));
  auto scroll = tabs->scrollView();
  struct Case {
    uint32_t tab;
    double offset;
  };
  // Tab i's centre lies at 55 + 110 i in the content. Tab 1 at 165 is 45 from 120: scrolled
  // to 45. Tab 2 at 275 - 45 = 230 on screen: 110 more. Tab 0 would need -65: clamped to 0.
  // The last tab cannot come that far: the end of the content.
  const Case cases[] = {{1, 45}, {2, 155}, {0, 0}, {9, 1100 - 320}};
  for (const Case& c : cases) {
    tabs->setCurrentIndexAnimated(c.tab, false);
    ui.advance(0.5);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, c.offset) << c.tab;
  }
  // Within 30 points of x = 120 nothing moves: tab 1 sits at 165 - 30 = 135 on screen.
  scroll->setContentOffset({30, 0}, false);
  tabs->setCurrentIndexAnimated(1, false);
  ui.advance(0.5);
  EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 30);
}

TEST_F(TabStrips, AStripWithoutTabsTakesAnIndexWithoutFailing) {
  auto tabs = strip({});
  tabs->setCurrentIndexAnimated(3, true);
  ui.advance(0.5);
  EXPECT_EQ(tabs->currentIndex(), 0u);
  auto buttons = std::make_shared<BWPickerTabView>(ui::Rect{0, 0, 300, 30});
  buttons->setupUi();
  host->view()->addSubview(buttons);
  buttons->setSelectedIndex(2);
  ui.settle();
  EXPECT_TRUE(buttons->buttons().empty());
}

TEST_F(TabStrips, TypeBarCheckboxesActOnlyOnTheCurrentTab) {
  auto bar = typeBar();
  ASSERT_EQ(bar->viewPairs().size(), 3u);
  // The file tab has no checkbox.
  EXPECT_FALSE(bar->viewPairs()[0].left());
  bar->setCheckedWithIndex(true, 0);
  EXPECT_FALSE(bar->isCheckedWithIndex(0));
  auto box1 = bar->viewPairs()[1].left();
  auto box2 = bar->viewPairs()[2].left();
  EXPECT_FALSE(box1->hidden());
  EXPECT_TRUE(box2->hidden());
  ASSERT_TRUE(ui.tap(box1.get()));
  EXPECT_TRUE(bar->isCheckedWithIndex(1));
  ASSERT_TRUE(ui.tap(box1.get()));
  EXPECT_FALSE(bar->isCheckedWithIndex(1));
  EXPECT_EQ(events->take(), (std::vector<std::string>{"all 1", "none 1"}));
  // Another tab's checkbox does nothing, even when reached.
  bar->handleCheckBoxClick(*box2);
  EXPECT_FALSE(bar->isCheckedWithIndex(2));
  EXPECT_TRUE(events->take().empty());
}

TEST_F(TabStrips, TypeBarTabChangeMovesTheArrowAndShowsTheCheckboxes) {
  auto bar = typeBar();
  auto box1 = bar->viewPairs()[1].left();
  auto box2 = bar->viewPairs()[2].left();
  ASSERT_TRUE(ui.tap(box1.get()));  // checked on the current tab
  events->take();
  ASSERT_TRUE(ui.tap(bar->controls()[2].get()));
  EXPECT_EQ(events->take(), (std::vector<std::string>{"changed 2"}));
  EXPECT_EQ(bar->currentIndex(), 1u);  // until the arrow arrives
  ui.advance(0.3);
  EXPECT_EQ(bar->currentIndex(), 2u);
  EXPECT_FALSE(box2->hidden());
  EXPECT_EQ(box2->imageForState(ui::StateSelected)->name(), "ic_cbx_selected");
  // A checked checkbox stays visible on the tab left behind, marked as done.
  EXPECT_FALSE(box1->hidden());
  EXPECT_EQ(box1->imageForState(ui::StateSelected)->name(), "ic_cbx_right");
  EXPECT_TRUE(bar->viewPairs()[2].right()->highlighted());
  EXPECT_FALSE(bar->viewPairs()[1].right()->highlighted());
  // Unchecked, the checkbox of a tab left behind hides.
  ASSERT_TRUE(ui.tap(bar->controls()[1].get()));
  ui.advance(0.3);
  EXPECT_TRUE(box2->hidden());
}

TEST_F(TabStrips, PickerTabViewTellsItsDelegateOfEveryChange) {
  auto buttons = std::make_shared<BWPickerTabView>(ui::Rect{10, 100, 300, 30});
  buttons->titles = {"A", "B", "C"};
  buttons->delegate = events;
  buttons->setupUi();
  host->view()->addSubview(buttons);
  ui.settle();
  buttons->setSelectedIndex(0);
  EXPECT_TRUE(events->take().empty());
  buttons->setSelectedIndex(2);
  EXPECT_EQ(events->take(), (std::vector<std::string>{"picker 2"}));
  EXPECT_DOUBLE_EQ(buttons->backgroundView()->frame().minX(), 200);
  EXPECT_TRUE(buttons->buttons()[2]->selected());
  EXPECT_FALSE(buttons->buttons()[0]->selected());
  ASSERT_TRUE(ui.tap(buttons->buttons()[1].get()));
  EXPECT_TRUE(events->take().empty());  // the background slides first
  ui.advance(0.35);
  EXPECT_EQ(events->take(), (std::vector<std::string>{"picker 1"}));
  // A new width lays the buttons out again.
  buttons->setFrame({10, 100, 600, 30});
  ui.settle();
  EXPECT_DOUBLE_EQ(buttons->buttons()[2]->frame().minX(), 400);
  EXPECT_DOUBLE_EQ(buttons->backgroundView()->frame().minX(), 200);
}

TEST_F(TabStrips, MediaTypeBarStartsOnTabZeroAndMovesItsArrow112PerTab) {
  auto views = ui::Storyboard::shared().loadNibNamed(BWMediaTypeBar::kNibName, nullptr);
  ASSERT_EQ(views.size(), 1u);
  auto bar = std::dynamic_pointer_cast<BWMediaTypeBar>(views.front());
  ASSERT_TRUE(bar);
  bar->delegate = events;
  host->view()->addSubview(bar);
  ui.settle();
  EXPECT_EQ(bar->selectedIndex(), 0u);
  const double x0 = bar->imgArrow.lock()->center().x;
  EXPECT_EQ(bar->titleButtons[1]->currentTitle(), BWLocalizedString("picker_tab_1"));
  EXPECT_TRUE(bar->titleButtons[0]->selected());
  ASSERT_TRUE(ui.tap(bar->titleButtons[2].get()));
  ui.advance(0.35);
  EXPECT_DOUBLE_EQ(bar->imgArrow.lock()->center().x, x0 + 224);
  EXPECT_EQ(events->take(), (std::vector<std::string>{"changed 2"}));
  bar->clickCheckbox(*bar->checkboxes[0]);  // not the current tab
  EXPECT_FALSE(bar->isCheckedWithIndex(0));
  bar->clickCheckbox(*bar->checkboxes[2]);
  bar->clickCheckbox(*bar->checkboxes[2]);
  EXPECT_EQ(events->take(), (std::vector<std::string>{"all 2", "none 2"}));
  bar->setCheckedWithIndex(true, 1);
  bar->deselectAll();
  EXPECT_FALSE(bar->isCheckedWithIndex(1));
}

}  // namespace
}  // namespace picker_test
