// The picker over real libraries on fixture folders: a selection made by taps on every page
// reaches the next screen as it will be sent; and the picker drawn to PNG files in the build
// tree on each page and with the panel open, at the phone sizes and the tablet's, each
// consistent with its view tree.
#include "PickerTestSupport.h"

#include <set>

#include "app/content/BWContactItem.h"
#include "app/content/BWContentContainer.h"
#include "app/content/BWFileItem.h"
#include "app/content/BWMediaItem.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/picker/BWPickerAssetView.h"
#include "app/screens/picker/BWPickerContactView.h"
#include "app/screens/picker/BWPickerFileView.h"
#include "app/screens/picker/BWPickerMusicView.h"
#include "app/screens/viewers/BWViewPhotoController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/draw/Renderer.h"
#include "screens/WideWindowCheck.h"

namespace picker_test {
namespace {

class RealLibraries : public PickerTest {
 protected:
  explicit RealLibraries(ui::ScreenSpec screen = {}) : PickerTest(screen) {}
  void SetUp() override {
    PickerTest::SetUp();
    platform::UserDefaults::standard().setString("album.name", "Brindlow");
    const platform::Rgba colours[] = {{220, 80, 60, 255},
                                      {60, 160, 90, 255},
                                      {50, 110, 210, 255},
                                      {230, 190, 50, 255},
                                      {150, 80, 190, 255}};
    for (int i = 0; i < 5; ++i)
      writePicture(photos() / "Trip" / ("t" + std::to_string(i) + ".jpg"), colours[i], 64);
    writePicture(photos() / "roll.png", {90, 90, 90, 255}, 64);
    writeText(contacts() / "ann.vcf",
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nTEL:+1 555 "
              "0100\r\nEND:VCARD\r\n");
    writeText(contacts() / "bob.vcf",
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Stone\r\nN:Stone;Bob;;;\r\nTEL:+1 555 "
              "0101\r\nEND:VCARD\r\n");
    BWContactLoader::installItemSources();
    writeText(documents() / BWLastPathComponent(BWUtils::dirOfRemoteStoreRoot()) / "notes.txt",
              "notes");
    useAssets();
    useMusic();
  }
  // Makes the page at the position current by its tab, and waits for it to load.
  void open(std::size_t position) {
    // A tab scrolled out of the strip is scrolled back into it first, as a person would.
    auto tab = picker->typeTabBar()->controls()[position];
    picker->typeTabBar()->scrollView()->scrollRectToVisible(tab->frame(), false);
    ui.settle();
    ASSERT_TRUE(ui.tap(tab.get())) << position;
    ui.advance(0.5);
    waitFor([] { return ui::Toast::visibleToasts().empty(); });
    ui.advance(0.5);
  }
  template <class T>
  std::shared_ptr<T> pageOf(std::size_t position) {
    return std::dynamic_pointer_cast<T>(picker->pickerViews()[position]);
  }
  // The frame drawn is not blank and shows what the tree says: the Next button's colour
  // follows whether it is enabled, the badge's whether it shows.
  void expectConsistent(const std::string& name) {
    ASSERT_TRUE(render(name)) << name;
    const auto& r = ui.renderer();
    std::set<std::uint32_t> colours;
    for (int y = 0; y < r.pixelHeight(); y += 7) {
      for (int x = 0; x < r.pixelWidth(); x += 7) colours.insert(r.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 20u) << name;
    const double scale = ui.app().screen().scale;
    auto pixelAt = [&](ui::View& v, double dx = 0.5) {
      const ui::Rect f = v.convertRectToView(v.bounds(), nullptr);
      return r.pixel(int((f.minX() + f.size.width * dx) * scale), int((f.minY() + 4) * scale));
    };
    const std::uint32_t next = pixelAt(*picker->btnNext(), 0.1);
    const unsigned red = (next >> 16) & 0xff, blue = next & 0xff;
    if (!picker->selectedView()->hidden()) {
      // The panel's dimming lies over the Next button.
      EXPECT_LT(blue, 120u) << name << " " << std::hex << next;
    } else {
      EXPECT_EQ(red < 40 && blue > 180, picker->btnNext()->enabled())
          << name << " " << std::hex << next;
    }
  }
};

TEST_F(RealLibraries, ASelectionFromEveryPageArrivesAsItWillBeSent) {
  showPicker();
  // Documents offers files: the file page first, the photo page where the picker starts.
  ASSERT_TRUE(pageOf<BWPickerFileView>(0));
  EXPECT_EQ(picker->selectedIndex(), 1u);
  waitFor([] { return ui::Toast::visibleToasts().empty(); });
  // Photos: the whole "Trip" album by its header's select-all.
  auto photosPage = pageOf<BWPickerAssetView>(1);
  ASSERT_TRUE(photosPage->groups());
  ASSERT_EQ(photosPage->groups()->size(), 2u);
  auto* trip = dynamic_cast<BWPickerAssetSection*>(ui.findByText("Trip (5)")->superview());
  ASSERT_TRUE(trip);
  ASSERT_TRUE(ui.tap(trip->btnHeader.lock().get()));  // opens the album
  ui.settle();
  trip = dynamic_cast<BWPickerAssetSection*>(ui.findByText("Trip (5)")->superview());
  ASSERT_TRUE(ui.tap(trip->lblButton.lock().get()));
  // The whole album goes as one item, and the badge counts it so, as the sheet and the scan
  // screen do.
  EXPECT_EQ(picker->selectedNumber(), 1);
  // Music: one song of the library.
  open(2);
  auto songs = pageOf<BWPickerMusicView>(2);
  auto& all = *songs->tableViews[0];
  ASSERT_GT(all.numberOfSections(), 0);
  ASSERT_TRUE(ui.tapRow(all, {0, 0}));
  // Contacts: Ann.
  open(4);
  auto people = pageOf<BWPickerContactView>(4);
  ASSERT_TRUE(ui.tapRow(*people->tableView.lock(), {0, 0}));
  // Files: the note in the received folder, one folder down from where the page starts.
  open(0);
  auto filesPage = pageOf<BWPickerFileView>(0);
  auto rowNamed = [&](const std::string& name) {
    for (std::size_t i = 0; i < filesPage->data().size(); ++i) {
      if (filesPage->data()[i]->name() == name) return static_cast<int>(i);
    }
    return -1;
  };
  ASSERT_TRUE(filesPage->folderStack().empty()) << "the top of Documents";
  const int received = rowNamed("Received");
  ASSERT_GE(received, 0);
  ASSERT_TRUE(ui.tapRow(*filesPage->tableView.lock(), {0, received}));
  ASSERT_TRUE(waitFor([&] { return rowNamed("notes.txt") >= 0; }));
  int note = -1;
  for (std::size_t i = 0; i < filesPage->data().size(); ++i) {
    if (filesPage->data()[i]->name() == "notes.txt") note = static_cast<int>(i);
  }
  ASSERT_GE(note, 0);
  ASSERT_TRUE(ui.tapRow(*filesPage->tableView.lock(), {0, note}));
  EXPECT_EQ(picker->selectedNumber(), 4);
  EXPECT_EQ(picker->lblSelectedNumber()->text(), "4");
  ASSERT_TRUE(ui.tap(picker->btnNext().get()));
  ASSERT_TRUE(waitFor([&] { return scan != nullptr; }));
  ui.advance(1);
  ASSERT_EQ(scan->items.size(), 4u);
  auto file = std::dynamic_pointer_cast<BWFileItem>(scan->items[0]);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name(), "notes.txt");
  auto album = std::dynamic_pointer_cast<BWAlbum>(scan->items[1]);
  ASSERT_TRUE(album);
  EXPECT_EQ(album->name(), "Trip");
  EXPECT_EQ(album->itemCount(), 5u);
  auto song = std::dynamic_pointer_cast<BWMediaItem>(scan->items[2]);
  ASSERT_TRUE(song);
  EXPECT_EQ(song->name(), "Apple");
  ASSERT_TRUE(song->filePath());
  EXPECT_TRUE(fs::is_regular_file(BWUtils::absolutePath(*song->filePath())));
  auto contact = std::dynamic_pointer_cast<BWContactItem>(scan->items[3]);
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->telephoneNumber(), "+1 555 0100");
  EXPECT_TRUE(scan->permitContinueSend);
}

// A long press on a photo opens the viewer over the same library at the photo's place among
// all the page's photos, with its select toggle; what is toggled there, on that photo and on
// one swiped to, is the picker's selection once the viewer closes: the badge, the count and
// the photos' own marks.
TEST_F(RealLibraries, ALongPressOpensTheViewerWhoseToggleChangesTheBadge) {
  BWViewPhotoController::registerScene();
  showPicker();
  waitFor([] { return ui::Toast::visibleToasts().empty(); });
  auto photosPage = pageOf<BWPickerAssetView>(1);
  ASSERT_TRUE(photosPage && photosPage->groups());
  auto* trip = dynamic_cast<BWPickerAssetSection*>(ui.findByText("Trip (5)")->superview());
  ASSERT_TRUE(trip);
  ASSERT_TRUE(ui.tap(trip->btnHeader.lock().get()));  // opens the album
  ui.settle();
  auto grid = photosPage->collectionView.lock();
  auto itemAt = [&](int item) {
    auto cell =
        std::dynamic_pointer_cast<BWPickerAssetCell>(grid->cellForItemAtIndexPath({1, item}));
    return cell ? cell->assetItem() : nullptr;
  };
  // Trip's second photo follows the roll's one photo and Trip's first.
  const auto pressed = itemAt(1), next = itemAt(2);
  ASSERT_TRUE(pressed && next);
  BWViewPhotoController* viewer = nullptr;
  auto open = [&] {
    auto cell = std::dynamic_pointer_cast<BWPickerAssetCell>(grid->cellForItemAtIndexPath({1, 1}));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(ui.longPress(cell->imgThumbnail.lock().get()));
    ui.advance(1);
    viewer = dynamic_cast<BWViewPhotoController*>(ui.stack().back());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->currentIndex(), 2);
  };
  auto title = [&] {
    auto* label = dynamic_cast<ui::Label*>(viewer->view()->viewWithOutlet("lblTitle"));
    return label ? label->text() : "<none>";
  };
  auto toggle = [&] {
    return dynamic_cast<ui::Control*>(viewer->view()->viewWithOutlet("btnSelected"));
  };
  auto back = [&] {
    ASSERT_TRUE(ui.tap(viewer->view()->viewWithOutlet("btnBack")));
    ui.advance(1);
    ASSERT_EQ(ui.stack().back(), picker.get());
  };

  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(title(), "(3/6) " + pressed->name().value_or("?"));
  ASSERT_TRUE(toggle());
  EXPECT_FALSE(toggle()->hidden());
  EXPECT_FALSE(toggle()->selected());
  ASSERT_TRUE(ui.tap(toggle()));
  EXPECT_TRUE(toggle()->selected());
  // The toggle follows the page: the next photo is not selected until toggled there.
  ui.drag({300, 300}, {40, 300}, 0.05);
  ui.advance(1);
  EXPECT_EQ(title(), "(4/6) " + next->name().value_or("?"));
  EXPECT_FALSE(toggle()->selected());
  ASSERT_TRUE(ui.tap(toggle()));
  ASSERT_NO_FATAL_FAILURE(back());
  EXPECT_TRUE(pressed->selectedForUi());
  EXPECT_TRUE(next->selectedForUi());
  EXPECT_EQ(picker->selectedNumber(), 2);
  EXPECT_FALSE(picker->lblSelectedNumber()->hidden());
  EXPECT_EQ(picker->lblSelectedNumber()->text(), "2");
  EXPECT_TRUE(picker->btnNext()->enabled());

  // Opened again, the viewer shows the photo selected; toggled off, it leaves the selection.
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_TRUE(toggle()->selected());
  ASSERT_TRUE(ui.tap(toggle()));
  ASSERT_NO_FATAL_FAILURE(back());
  EXPECT_FALSE(pressed->selectedForUi());
  EXPECT_TRUE(next->selectedForUi());
  EXPECT_EQ(picker->selectedNumber(), 1);
  EXPECT_EQ(picker->lblSelectedNumber()->text(), "1");
}

struct RenderSize {
  const char* name;
  ui::ScreenSpec spec;
};
void PrintTo(const RenderSize& size, std::ostream* out) { *out << size.name; }

class Renders : public RealLibraries, public ::testing::WithParamInterface<RenderSize> {
 protected:
  Renders() : RealLibraries(GetParam().spec) {}
  // A grid 1920 points wide has 24 columns of 78-point cells 2 points apart, what is left of a
  // column split between its sides: more columns, not wider gaps.
  void expectWideGrid(BWPickerAssetView& page) {
    // Every album open, as a click on its heading opens it.
    for (const auto& group : *page.groups()) group->setExtended(true);
    page.reloadData();
    ui.settle();
    const ui::CollectionView& grid = *page.collectionView.lock();
    const double width = grid.bounds().size.width;
    ASSERT_EQ(width, 1920);
    const int columns = 24;
    for (int section = 0; section < grid.numberOfSections(); ++section) {
      if (grid.numberOfItemsInSection(section) < 2) continue;
      const ui::Rect first = grid.frameForItemAtIndexPath({section, 0});
      const ui::Rect second = grid.frameForItemAtIndexPath({section, 1});
      EXPECT_EQ(first.size, (ui::Size{78, 78}));
      EXPECT_DOUBLE_EQ(second.minX() - first.maxX(), 2);
      EXPECT_DOUBLE_EQ(first.minX(), (width - columns * 78 - (columns - 1) * 2) / 2);
      return;
    }
    ADD_FAILURE() << "no section of two photos or more";
  }
  // The lists of the page at the position keep to the readable column, as the history's and
  // the files' do; so do the bottom bar's buttons and the Selected sheet.
  void expectWideLists(std::size_t position) {
    const double width = GetParam().spec.width;
    std::vector<ui::View*> lists;
    if (auto page = pageOf<BWPickerMusicView>(position)) {
      for (const auto& table : page->tableViews) lists.push_back(table.get());
      lists.push_back(page->tabView.lock().get());  // All songs, Albums, Artists over them
    }
    if (auto page = pageOf<BWPickerContactView>(position))
      lists.push_back(page->tableView.lock().get());
    if (auto page = pageOf<BWPickerFileView>(position))
      lists.push_back(page->tableView.lock().get());
    for (ui::View* list : lists) {
      EXPECT_TRUE(screen_gallery::keepsToReadableColumn(list, width)) << "page " << position;
    }
    ui::View* buttons[] = {picker->btnNext().get(), ui.find("btnSelected")};
    const ui::Rect next = buttons[0]->convertRectToView(buttons[0]->bounds(), nullptr);
    const ui::Rect selected = buttons[1]->convertRectToView(buttons[1]->bounds(), nullptr);
    EXPECT_LE(next.maxX() - selected.minX(), kBWReadableWidth) << "the bar's buttons";
  }
};

TEST_P(Renders, EveryPageAndThePanel) {
  const std::string size = GetParam().name;
  showPicker();
  for (std::size_t position : {1u, 2u, 3u, 4u, 0u}) {
    open(position);
    if (position == 1) {
      pageOf<BWPickerAssetView>(1)->selectAll();
      if (size == "1920x1080") expectWideGrid(*pageOf<BWPickerAssetView>(1));
    }
    if (position == 2) ui.tapRow(*pageOf<BWPickerMusicView>(2)->tableViews[0], {0, 0});
    if (position == 4) ui.tapRow(*pageOf<BWPickerContactView>(4)->tableView.lock(), {1, 0});
    if (GetParam().spec.width > 1000) expectWideLists(position);
    const std::string kind = picker->typeTabBar()->viewPairs()[position].right()->text();
    expectConsistent("picker-" + size + "-" + std::to_string(position) + "-" + kind);
  }
  ASSERT_TRUE(ui.tap("btnSelected"));
  ui.advance(0.5);
  ASSERT_FALSE(picker->selectedView()->hidden());
  EXPECT_EQ(picker->selectedView()->selectedMedias()->size(), 4u);  // two albums, a song, Bob
  EXPECT_TRUE(
      screen_gallery::keepsToReadableColumn(picker->selectedView().get(), GetParam().spec.width));
  expectConsistent("picker-" + size + "-panel");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Renders,
    ::testing::Values(RenderSize{"320x480", ui::ScreenSpec{320, 480, 2, false}},
                      RenderSize{"375x667", ui::ScreenSpec::phone47()},
                      RenderSize{"768x1024", ui::ScreenSpec::tabletScreen()},
                      RenderSize{"1366x768", ui::ScreenSpec::desktop(1366, 768, 1)},
                      RenderSize{"1920x1080", ui::ScreenSpec{1920, 1080, 1, false}}),
    [](const auto& param) {
      std::string name = param.param.name;
      return name.replace(name.find('x'), 1, "_");
    });

// The keyboard reaches the photos in the picker: Tab brings the focus ring round to the photo
// grid, the arrows move it over the cells and Space selects the one it is on.
class KeyboardSizes : public RealLibraries, public ::testing::WithParamInterface<ui::ScreenSpec> {
 protected:
  KeyboardSizes() : RealLibraries(GetParam()) {}
};

TEST_P(KeyboardSizes, TabReachesThePhotoCellsAndSpaceSelectsOne) {
  showPicker();
  waitFor([] { return ui::Toast::visibleToasts().empty(); });
  auto photosPage = pageOf<BWPickerAssetView>(1);
  ASSERT_TRUE(photosPage && photosPage->groups());
  auto grid = photosPage->collectionView.lock();
  std::vector<std::string> visited;
  bool reached = false;
  for (int i = 0; i < 40 && !reached; ++i) {
    ui.pressKey(ui::Key::Tab);
    ui::View* focused = ui.app().focusedView();
    visited.push_back(focused ? std::string(focused->className()) + ":" + focused->outlet() : "-");
    reached = focused == grid.get();
  }
  std::string order;
  for (const auto& v : visited) order += v + " ";
  ASSERT_TRUE(reached) << order;
  // No camera here: the grid's first place is the photo itself.
  ui.pressKey(ui::Key::Space);
  ui.settle();
  EXPECT_EQ(picker->selectedNumber(), 1);
}

INSTANTIATE_TEST_SUITE_P(Picker, KeyboardSizes,
                         ::testing::Values(ui::ScreenSpec{320, 480, 2, false},
                                           ui::ScreenSpec::phone47(),
                                           ui::ScreenSpec::desktop(1024, 700, 1)));

}  // namespace
}  // namespace picker_test
