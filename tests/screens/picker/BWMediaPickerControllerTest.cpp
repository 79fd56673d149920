// The media picker screen over stand-in pages: the order of its pages, where it starts, the
// running total and the checkboxes, Next to the scan or the send screen, the selected-items
// panel, clearing on return, Back and memory warnings.
#include "PickerTestSupport.h"

#include <atomic>

#include "app/cloud/BWConfig.h"
#include "app/content/BWContentContainer.h"
#include "app/content/BWMediaItem.h"
#include "app/screens/picker/BWPickerAssetView.h"
#include "app/screens/picker/BWPickerContactView.h"
#include "app/screens/picker/BWPickerFileView.h"
#include "app/screens/picker/BWPickerMusicView.h"
#include "app/screens/transfer/BWPickerContinuation.h"
#include "app/ui/base/BWScreenProfile.h"
#include "platform/dispatch/Clock.h"

namespace picker_test {
namespace {

// A page that lists what the test gives it and notes what the screen asks of it.
class FakePage : public ui::View, public BWBasePickerView {
 public:
  explicit FakePage(std::string nib) : View(ui::Rect{0, 0, 320, 400}), kind(std::move(nib)) {}
  std::string kind;
  std::vector<std::string> calls;
  std::vector<BWContentObjectPtr> selection;
  uint32_t items = 5;
  uint32_t selected = 0;

  void loadData() override { calls.push_back("loadData"); }
  bool isLoaded() const override { return false; }
  void freeResouce() override { calls.push_back("freeResouce"); }
  void selectAll() override { calls.push_back("selectAll"); }
  void deselectAll() override { calls.push_back("deselectAll"); }
  void updateMedia(const BWContentObjectPtr& m) override {
    calls.push_back("updateMedia " + m->name().value_or(""));
  }
  std::vector<BWContentObjectPtr> getSelectedMedias() override { return selection; }
  std::vector<BWContentObjectPtr> getSelectedItems() override { return selection; }
  uint32_t numberOfItems() const override { return items; }
  uint32_t numberOfSelected() const override { return selected; }
  // The page's selection changes by the amount.
  void report(int32_t change) {
    selected = static_cast<uint32_t>(static_cast<int32_t>(selected) + change);
    reportSelectedNumber(change);
  }
};

BWContentItemPtr named(const std::string& name) {
  auto item = std::make_shared<BWContentItem>(5);
  item->setName(name);
  item->setSelectedForUi(true);
  return item;
}

class PickerScreen : public PickerTest {
 protected:
  void SetUp() override {
    PickerTest::SetUp();
    // Stand-in pages in place of the real ones, each knowing which it stands for.
    for (const char* nib : {BWPickerFileView::kNibName, BWPickerAssetView::kNibName,
                            BWPickerMusicView::kNibName, BWPickerContactView::kNibName}) {
      std::string kind = nib;
      ui::Storyboard::shared().registerNib(nib, [this, kind](void*) {
        auto page = std::make_shared<FakePage>(kind);
        pages.push_back(page);
        return std::vector<std::shared_ptr<ui::View>>{page};
      });
    }
  }
  void TearDown() override {
    BWPickerMusicView::setSongExporter(nullptr);
    PickerTest::TearDown();
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& v : picker->pickerViews()) out.push_back(static_cast<FakePage&>(*v).kind);
    return out;
  }
  FakePage& page(std::size_t i) { return static_cast<FakePage&>(*picker->pickerViews()[i]); }
  bool badgeShown() { return !picker->lblSelectedNumber()->hidden(); }

  std::vector<std::shared_ptr<FakePage>> pages;
};

TEST_F(PickerScreen, TheFilePageIsFirstOnlyWhenDocumentsOffersAVisibleEntry) {
  struct Case {
    std::vector<std::string> entries;  // a trailing "/" makes a folder
    bool filesFirst;
  };
  const Case cases[] = {
      {{}, false}, {{".hidden"}, false}, {{".hidden", "a.txt"}, true}, {{"folder/"}, true}};
  for (const Case& c : cases) {
    fs::remove_all(documents());
    fs::create_directories(documents());
    for (const auto& e : c.entries) {
      if (e.back() == '/') {
        fs::create_directories(documents() / e);
      } else {
        writeText(documents() / e, "x");
      }
    }
    pages.clear();
    showPicker();
    const std::string file = BWPickerFileView::kNibName, asset = BWPickerAssetView::kNibName,
                      songs = BWPickerMusicView::kNibName, contact = BWPickerContactView::kNibName;
    const std::vector<std::string> others{asset, songs, asset, contact};
    std::vector<std::string> expected = others;
    expected.insert(c.filesFirst ? expected.begin() : expected.end(), file);
    EXPECT_EQ(kinds(), expected) << c.entries.size();
    std::vector<std::string> titles;
    for (const auto& pair : picker->typeTabBar()->viewPairs())
      titles.push_back(pair.right()->text());
    EXPECT_EQ(titles.front(),
              BWLocalizedString(c.filesFirst ? "content_type_file" : "content_type_photo"));
    EXPECT_EQ(titles.back(),
              BWLocalizedString(c.filesFirst ? "content_type_contact" : "content_type_file"));
    ui.setRoot(nullptr);
    ui.settle();
  }
}

// Under a phone's 20-point status bar the banner sits below it; with none (the desktop) it
// starts at the window's top, and the tabs follow right under it.
TEST_F(PickerScreen, TheBannerLeavesRoomForAStatusBarOnlyWhereThereIsOne) {
  for (const double status : {0.0, 20.0}) {
    SCOPED_TRACE("status bar " + std::to_string(status));
    BWScreenProfile::setStatusBarHeight(status);
    showPicker();
    const double w = picker->view()->bounds().size.width;
    EXPECT_EQ(picker->banner()->frame(), (ui::Rect{0, status, w, 44}));
    EXPECT_EQ(picker->typeTabBar()->frame().minY(), status + 44);
    picker->clickBack();
    ui.advance(1);
  }
  BWScreenProfile::setStatusBarHeight(0);
}

TEST_F(PickerScreen, StartsAtTheStoredPlaceAndStoresWhereItWasLeft) {
  // First visit: position 1, loaded.
  showPicker();
  EXPECT_EQ(picker->selectedIndex(), 1u);
  EXPECT_EQ(picker->typeTabBar()->currentIndex(), 1u);
  EXPECT_EQ(page(1).calls, std::vector<std::string>{"loadData"});
  EXPECT_TRUE(page(0).calls.empty());
  // A tab changes the page, loads it, and leaving stores its position.
  ASSERT_TRUE(ui.tap(picker->typeTabBar()->controls()[3].get()));
  ui.advance(0.5);
  EXPECT_EQ(picker->selectedIndex(), 3u);
  EXPECT_EQ(page(3).calls, std::vector<std::string>{"loadData"});
  EXPECT_DOUBLE_EQ(picker->scrollView()->contentOffset().x,
                   3 * picker->scrollView()->bounds().size.width);
  picker->clickBack();
  ui.advance(1);
  EXPECT_EQ(BWConfig::defaultConfig()->pickerIndex(), 3u);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(ui.stack().size(), 1u);
  // A stored position that is no page of the screen starts at 1.
  BWConfig::defaultConfig()->setPickerIndex(7);
  showPicker();
  EXPECT_EQ(picker->selectedIndex(), 1u);
  EXPECT_EQ(picker->typeTabBar()->currentIndex(), 1u);
}

TEST_F(PickerScreen, TheTotalCountsWhatThePagesHoldSelected) {
  showPicker();
  EXPECT_FALSE(badgeShown());
  EXPECT_FALSE(picker->btnNext()->enabled());
  // A page's selection becomes `count` items, and it reports the change.
  auto pick = [&](std::size_t index, uint32_t count) {
    FakePage& p = page(index);
    const auto change = static_cast<int32_t>(count) - static_cast<int32_t>(p.selected);
    p.selection.clear();
    for (uint32_t i = 0; i < count; ++i) p.selection.push_back(named("item" + std::to_string(i)));
    p.report(change);
  };
  page(1).items = 3;
  pick(1, 3);
  EXPECT_TRUE(badgeShown());
  EXPECT_EQ(picker->lblSelectedNumber()->text(), "3");
  EXPECT_TRUE(picker->btnNext()->enabled());
  EXPECT_TRUE(picker->typeTabBar()->isCheckedWithIndex(1));  // all 3 of 3
  pick(2, 1);  // another page's change leaves page 1's checkbox alone
  EXPECT_EQ(picker->lblSelectedNumber()->text(), "4");
  EXPECT_TRUE(picker->typeTabBar()->isCheckedWithIndex(1));
  EXPECT_FALSE(picker->typeTabBar()->isCheckedWithIndex(2));  // 1 of 5
  pick(1, 2);
  EXPECT_FALSE(picker->typeTabBar()->isCheckedWithIndex(1));
  // A page whose reported changes do not add up to what it holds (a photo ticked in two
  // groups reports twice, a wholly picked album goes as one item): the badge counts what
  // the Selected sheet lists and Next sends.
  page(1).selection.push_back(named("twice"));
  page(1).report(+2);
  EXPECT_EQ(picker->lblSelectedNumber()->text(), "4");
  pick(2, 0);
  pick(1, 0);
  EXPECT_FALSE(badgeShown());
  EXPECT_FALSE(picker->btnNext()->enabled());
  EXPECT_FALSE(picker->typeTabBar()->isCheckedWithIndex(1));
  // The tab bar's checkbox asks the current page to select and deselect all.
  ASSERT_TRUE(ui.tap(picker->typeTabBar()->viewPairs()[1].left().get()));
  ASSERT_TRUE(ui.tap(picker->typeTabBar()->viewPairs()[1].left().get()));
  EXPECT_EQ(page(1).calls, (std::vector<std::string>{"loadData", "selectAll", "deselectAll"}));
}

TEST_F(PickerScreen, NextGoesToTheScanScreenOrToTheRunningSend) {
  auto album = std::make_shared<BWAlbum>(2);
  album->setName(std::string("Trip"));
  showPicker();
  page(0).selection = {album};
  page(3).selection = {named("b"), named("c")};
  page(0).report(+2);
  ASSERT_TRUE(ui.tap(picker->btnNext().get()));
  ui.advance(1);
  ASSERT_TRUE(scan);
  EXPECT_EQ(ui.stack().back(), scan.get());
  EXPECT_EQ(scan->items.size(), 3u);  // in page order, the album as one entry
  EXPECT_EQ(scan->items[0], album);
  EXPECT_EQ(scan->items[2]->name(), "c");
  EXPECT_TRUE(scan->permitContinueSend);
  EXPECT_TRUE(ui.toasts().empty());  // the busy indicator went
  // Back from a running send to add more, told as the send screen tells it (it finds the
  // picker in its stack by class): cleared on appearing, then Next goes on to the send.
  auto receiver = std::make_shared<BWUserInfo>();
  receiver->setUserName("Bob");
  auto* continuation =
      dynamic_cast<BWPickerContinuation*>(static_cast<ui::ViewController*>(picker.get()));
  ASSERT_TRUE(continuation);
  continuation->setContinueUser(receiver);
  continuation->setNeedClearSelected(true);
  nav->popToViewController(picker.get(), false);
  ui.settle();
  EXPECT_FALSE(picker->needClearSelected);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(page(i).calls.back(), "deselectAll") << i;
  page(3).report(+1);
  ASSERT_TRUE(ui.tap(picker->btnNext().get()));
  ui.advance(1);
  ASSERT_TRUE(send);
  EXPECT_EQ(ui.stack().back(), send.get());
  EXPECT_EQ(send->receiver, receiver);
  EXPECT_TRUE(send->permitContinueSend);
}

// Every song failed to export: no scan screen with an empty list, but the picker again, Next
// enabled and a message.
TEST_F(PickerScreen, NothingLeftToSendKeepsThePicker) {
  std::atomic<int> exports{0};
  BWPickerMusicView::setSongExporter([&](const BWMediaItem&, const std::function<bool()>&) {
    ++exports;
    return std::optional<std::string>();
  });
  auto song = std::make_shared<BWMediaItem>();
  song->setContentId(std::string("i.music.sys.77"));
  song->setName(std::string("Night"));
  showPicker();
  page(2).selection = {song};
  page(2).report(+1);
  ASSERT_TRUE(ui.tap(picker->btnNext().get()));
  ui.advance(1);
  EXPECT_EQ(exports.load(), 1);
  EXPECT_FALSE(scan);
  EXPECT_EQ(ui.stack().back(), picker.get());
  EXPECT_TRUE(picker->btnNext()->enabled());
  ASSERT_EQ(ui.toasts().size(), 1u);
  EXPECT_EQ(ui.toasts()[0]->text(), BWLocalizedString("picker_nothing_to_send"));
  EXPECT_FALSE(ui.toasts()[0]->activityIndicator()->isAnimating());
}

// An export that does not end within the setting's bound counts as failed: Next ends.
TEST_F(PickerScreen, ASongExportIsBoundedInTime) {
  BWConfig::defaultConfig()->setMusicExportTimeout(5);
  std::atomic<bool> started{false};
  BWPickerMusicView::setSongExporter([&](const BWMediaItem&, const std::function<bool()>& stop) {
    started = true;
    testing_support::waitUntil(stop, testing_support::kPollLimit, {}, std::chrono::milliseconds(1));
    return std::optional<std::string>();
  });
  auto song = std::make_shared<BWMediaItem>();
  song->setContentId(std::string("i.music.sys.78"));
  showPicker();
  page(2).selection = {song, named("kept")};
  page(2).report(+2);
  picker->clickNext();
  EXPECT_FALSE(picker->btnNext()->enabled());
  ASSERT_TRUE(testing_support::waitUntil([&] { return started.load(); }));
  // The export's clock is the dispatcher's: past the bound, the export gives up.
  std::static_pointer_cast<platform::dispatch::VirtualClock>(ui.dispatcher().clock())
      ->advance(std::chrono::milliseconds(5001));
  ASSERT_TRUE(waitFor([&] { return scan != nullptr; }));
  ASSERT_EQ(scan->items.size(), 1u);
  EXPECT_EQ(scan->items[0]->name(), "kept");
  // No bound at all is not a bound: refused, the one set stays.
  EXPECT_FALSE(BWConfig::defaultConfig()->setMusicExportTimeout(0));
  EXPECT_EQ(BWConfig::defaultConfig()->musicExportTimeout(), 5u);
  ASSERT_TRUE(BWConfig::defaultConfig()->setMusicExportTimeout(BWConfig::kDefaultMusicExportTimeout));
}

TEST_F(PickerScreen, ThePanelListsTheSelectionAndPassesRemovalsOn) {
  showPicker();
  page(4).selection = {named("d")};
  page(0).selection = {named("a")};
  page(0).report(+1);
  page(4).report(+1);
  auto panel = picker->selectedView();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(ui.tap("btnSelected"));
  EXPECT_TRUE(panel->hidden());  // it appears when its fade completes
  ui.advance(0.3);
  EXPECT_FALSE(panel->hidden());
  ASSERT_TRUE(panel->selectedMedias());
  ASSERT_EQ(panel->selectedMedias()->size(), 2u);
  EXPECT_EQ((*panel->selectedMedias())[0]->name(), "a");  // page order
  auto row = std::dynamic_pointer_cast<BWSelectedCell>(
      panel->tableView.lock()->cellForRowAtIndexPath({0, 1}));
  ASSERT_TRUE(row);
  ASSERT_TRUE(ui.tap(row->btnRemove.lock().get()));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(page(i).calls.back(), "updateMedia d") << i;
  // Emptying clears every page and the checkboxes; the panel stays open.
  picker->typeTabBar()->setCheckedWithIndex(true, 1);
  ASSERT_TRUE(ui.tap(panel->btnEmpty.lock().get()));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(page(i).calls.back(), "deselectAll") << i;
  EXPECT_FALSE(picker->typeTabBar()->isCheckedWithIndex(1));
  EXPECT_FALSE(panel->hidden());
  // A tap on the dimming control (in the margin above the panel) closes it.
  ui.tapAt({160, panel->frame().minY() - 5});
  ui.advance(0.3);
  EXPECT_TRUE(panel->hidden());
  EXPECT_FALSE(panel->selectedMedias());
}

TEST_F(PickerScreen, MemoryWarningsReachEveryPage) {
  showPicker();
  ui.app().memoryWarning();
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(page(i).calls.back(), "freeResouce") << i;
}

TEST_F(PickerScreen, ADragBetweenPagesSettlesOnTheNearestOne) {
  showPicker();
  const auto scroll = picker->scrollView();
  const ui::Rect f = scroll->convertRectToView(scroll->bounds(), nullptr);
  ui.drag({f.midX() + 100, f.midY()}, {f.midX() - 120, f.midY()}, 0.4, 10, 0.2);
  ui.advance(2);
  EXPECT_EQ(picker->selectedIndex(), 2u);
  EXPECT_EQ(picker->typeTabBar()->currentIndex(), 2u);
  EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 2 * scroll->bounds().size.width);
  EXPECT_EQ(page(2).calls, std::vector<std::string>{"loadData"});
}

}  // namespace
}  // namespace picker_test
