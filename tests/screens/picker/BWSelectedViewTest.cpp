// The selected-items panel: its rows, its count and size line, removing one entry and
// emptying it.
#include "PickerTestSupport.h"

#include "app/content/BWContactItem.h"
#include "app/content/BWContentContainer.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/text/BWString.h"
#include "app/screens/picker/BWSelectedView.h"
#include "platform/locale/LocalizedFormat.h"

namespace picker_test {
namespace {

// Each test loads the panel from its nib into a plain host view, fills it through
// setSelectedMedias, and reads back what it shows from its labels, cells and, for colour, drawn
// pixels. Taps on its buttons go through the UI harness, and the delegate calls they cause are
// recorded in PanelEvents. The items are built in memory with their selected flag already set, so
// a test can tell whether an action cleared that flag or left it alone.
class Host : public ui::ViewController {
 public:
  void loadView() override { setView(std::make_shared<ui::View>(ui::Rect{0, 0, 320, 568})); }
};

// Keeps removals as a list, not a flag, so a test can see both which object was reported and
// whether it was reported more than once.
struct PanelEvents : BWSelectedViewDelegate {
  std::vector<BWContentObjectPtr> removed;
  int emptied = 0;
  void selectedViewRemovedMedia(BWSelectedView&, const BWContentObjectPtr& m) override {
    removed.push_back(m);
  }
  void selectedViewEmpty(BWSelectedView&) override { ++emptied; }
};

// The item starts out selected, as a picked one would be; without that, checking that a removal
// clears the flag would pass for nothing.
BWContentItemPtr item(int32_t type, const std::string& name, uint64_t size) {
  auto made = std::make_shared<BWContentItem>(type);
  made->setName(name);
  made->setFileSize(size);
  made->setSelectedForUi(true);
  return made;
}

class SelectedPanel : public PickerTest {
 protected:
  void SetUp() override {
    PickerTest::SetUp();
    host = std::make_shared<Host>();
    ui.setRoot(host);
    auto views = ui::Storyboard::shared().loadNibNamed(BWSelectedView::kNibName, nullptr);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use panel
    // without a null check.
    ASSERT_EQ(views.size(), 1u);
    panel = std::dynamic_pointer_cast<BWSelectedView>(views.front());
    ASSERT_TRUE(panel);
    panel->setFrame({10, 60, 300, 440});
    panel->delegate = events;
    host->view()->addSubview(panel);
    ui.settle();
  }
  std::string line() const { return panel->lblInformation.lock()->text(); }
  int rows() const { return panel->tableView.lock()->numberOfRowsInSection(0); }
  // Settles first so that the table has laid out its rows after the latest change. The result is
  // null when there is no such row or its cell is of another class, hence the ASSERT_TRUE in tests
  // that use it.
  std::shared_ptr<BWSelectedCell> cell(int row) {
    ui.settle();
    return std::dynamic_pointer_cast<BWSelectedCell>(
        panel->tableView.lock()->cellForRowAtIndexPath({0, row}));
  }
  std::shared_ptr<Host> host;
  std::shared_ptr<BWSelectedView> panel;
  std::shared_ptr<PanelEvents> events = std::make_shared<PanelEvents>();
};

TEST_F(SelectedPanel, CountAndSizeLine) {
  // No list at all and an empty list must look the same: no rows and a blank line, not a count of
  // zero.
  for (auto list : {std::optional<std::vector<BWContentObjectPtr>>{},
                    std::optional(std::vector<BWContentObjectPtr>{})}) {
    panel->setSelectedMedias(list);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(line(), "");
  }
  auto song = std::make_shared<BWMediaItem>();
  song->setName(std::string("Night"));
  song->setFileSize(120600);
  panel->setSelectedMedias(
      std::vector<BWContentObjectPtr>{item(2, "a.jpg", 1048576), item(2, "b.jpg", 1048576), song});
  EXPECT_EQ(rows(), 3);
  // A song counts with its own size, as its row and the screens after the picker show it.
  EXPECT_EQ(line(), platform::ui::formatLocalized(
                        BWLocalizedString("selected_media_status"),
                        {std::int64_t(3), BWString::stringOfFileSize(2097152 + 120600)}));
  // The expected line above is built with stringOfFileSize itself, so this pins the actual text:
  // 2217752 bytes is 2.2 in decimal megabytes, where binary ones would give 2.1.
  EXPECT_EQ(BWString::stringOfFileSize(2097152 + 120600), "2.2 MB");
  EXPECT_EQ(cell(2)->lblStatus.lock()->text(), "120.6 kB");
  // An album counts with its members' size.
  auto album = std::make_shared<BWAlbum>(2);
  album->setName(std::string("Trip"));
  album->setItemCount(2);
  album->setFileSize(2097152);
  panel->setSelectedMedias(std::vector<BWContentObjectPtr>{album, item(2, "c.jpg", 1048576)});
  // The album is one entry however many photos it holds, so the count is 2, while the size is
  // 2097152 + 1048576 = 3145728 bytes, or 3.1 MB.
  EXPECT_EQ(line(), platform::ui::formatLocalized(BWLocalizedString("selected_media_status"),
                                                  {std::int64_t(2), std::string("3.1 MB")}));
  // One item reads in the singular where the language has one; Chinese has no other form.
  for (const auto& [language, text] :
       {std::pair{"en", "1 item, 1.0 MB"}, std::pair{"zh-Hans", "1 项，1.0 MB"}}) {
    // The language outlives the panel, so it has to be reset after the loop. The check inside is
    // an EXPECT, which lets the reset run even when a text differs.
    BWSetStringsLanguage(language);
    panel->setSelectedMedias(std::vector<BWContentObjectPtr>{item(2, "c.jpg", 1048576)});
    EXPECT_EQ(line(), text) << language;
  }
  BWSetStringsLanguage("");  // the preferred language again
}

TEST_F(SelectedPanel, RowsShowNameSizeAndTheIconOfTheirKind) {
  auto song = std::make_shared<BWMediaItem>();
  song->setName(std::string("Night\x1b[2J"));  // a tag with a control sequence
  song->setFileSize(4096);
  auto contact = std::make_shared<BWContactItem>();
  contact->setName(std::string("Ann"));
  auto album = std::make_shared<BWAlbum>(2);
  album->setName(std::string("Trip"));
  album->setItemCount(2);
  panel->setSelectedMedias(std::vector<BWContentObjectPtr>{song, contact, item(1, "clip.mp4", 2048),
                                                           item(5, "a.txt", 10), album});
  struct Row {
    const char* image;
    std::string title;
    std::string status;
  };
  // The escape byte must come out as the four visible characters \x1b. The contact has no size set
  // and reads "0 bytes", whereas the album, also without one, has a blank status and carries its
  // member count in the title.
  const Row expected[] = {{"ic_content_music", "Night\\x1b[2J", "4.1 kB"},
                          {"ic_content_contact", "Ann", "0 bytes"},
                          {"ic_content_video", "clip.mp4", "2.0 kB"},
                          {"ico_document_large", "a.txt", "10 bytes"},
                          {"thumbnail", "Trip(2)", ""}};
  for (int r = 0; r < 5; ++r) {
    auto c = cell(r);
    ASSERT_TRUE(c) << r;
    EXPECT_EQ(c->imgThumbnail.lock()->imageName(), expected[r].image) << r;
    EXPECT_EQ(c->lblTitle.lock()->text(), expected[r].title) << r;
    EXPECT_EQ(c->lblStatus.lock()->text(), expected[r].status) << r;
  }
}

TEST_F(SelectedPanel, RemovingAnAlbumClearsItsPhotosOnceAndEmptyingLeavesTheFlags) {
  auto first = item(2, "a.jpg", 1), second = item(2, "b.jpg", 1), other = item(2, "c.jpg", 1);
  auto album = std::make_shared<BWAlbum>(2);
  album->setName(std::string("Trip"));
  album->setItemCount(2);
  // Members are given separately from the item count; it is through them that the removal below
  // reaches the two photos' flags.
  album->contentItems() = {first, second};
  panel->setSelectedMedias(std::vector<BWContentObjectPtr>{album, other});
  auto row = cell(0);
  ASSERT_TRUE(row);
  ASSERT_TRUE(ui.tap(row->btnRemove.lock().get()));
  ui.settle();
  EXPECT_FALSE(first->selectedForUi());
  EXPECT_FALSE(second->selectedForUi());
  EXPECT_TRUE(other->selectedForUi());
  // One call naming the album itself, not one for each photo in it.
  ASSERT_EQ(events->removed.size(), 1u);
  EXPECT_EQ(events->removed[0], album);
  EXPECT_EQ(rows(), 1);
  // The last row goes too: an empty list, an empty line, the panel still there.
  row = cell(0);
  // The row was fetched again because c.jpg has moved up to row 0 in the album's place.
  ASSERT_TRUE(ui.tap(row->btnRemove.lock().get()));
  ui.settle();
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(line(), "");
  EXPECT_FALSE(panel->hidden());
  // Emptying tells the delegate once and leaves the flags to it.
  auto kept = item(2, "d.jpg", 1);
  panel->setSelectedMedias(std::vector<BWContentObjectPtr>{kept});
  ASSERT_TRUE(ui.tap(panel->btnEmpty.lock().get()));
  EXPECT_EQ(events->emptied, 1);
  EXPECT_TRUE(kept->selectedForUi());
  EXPECT_EQ(rows(), 0);
}

// Empty and a row's minus only take items out of the selection (nothing is deleted): neither
// wears the red of an action that destroys something.
TEST_F(SelectedPanel, TakingOutOfTheSelectionIsNotRed) {
  panel->setSelectedMedias(
      std::vector<BWContentObjectPtr>{item(2, "a.jpg", 1024), item(5, "b.txt", 10)});
  ui.settle();
  // The pixels read below come from this drawing, so it has to succeed before any colour is
  // checked.
  ASSERT_TRUE(render("selected-panel"));
  const auto& r = ui.renderer();
  const double scale = ui.app().screen().scale;
  // Counts reddish pixels inside a view. Frames are in points and the renderer is addressed in
  // pixels, so the window rectangle is multiplied by the screen scale.
  auto redPixels = [&](const ui::View& v) {
    const ui::Rect f = v.convertRectToView(v.bounds(), nullptr);
    int red = 0;
    for (int y = int(f.minY() * scale); y < int(f.maxY() * scale); ++y) {
      for (int x = int(f.minX() * scale); x < int(f.maxX() * scale); ++x) {
        const std::uint32_t p = r.pixel(x, y);
        const unsigned pr = (p >> 16) & 0xff, pg = (p >> 8) & 0xff, pb = p & 0xff;
        // Red must be bright and lead both other channels by more than 60: (220, 80, 60) counts,
        // while an amber (230, 190, 50) does not since 190 + 60 exceeds 230. Greys never count,
        // their channels being equal.
        if (pr > 150 && pg + 60 < pr && pb + 60 < pr) ++red;
      }
    }
    return red;
  };
  EXPECT_EQ(redPixels(*panel->btnEmpty.lock()), 0) << "Empty";
  auto row = cell(0);
  ASSERT_TRUE(row && row->btnRemove.lock());
  EXPECT_EQ(redPixels(*row->btnRemove.lock()), 0) << "a row's minus";
}

}  // namespace
}  // namespace picker_test
