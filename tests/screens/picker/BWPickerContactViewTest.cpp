// The contact page over an address book of the test's own: sections and counts, select-all,
// an address book that may not be read, removal from the panel, reused rows and cards that do
// not parse.
#include "PickerTestSupport.h"

#include "app/foundation/utils/BWUtils.h"
#include "app/screens/picker/BWPickerContactView.h"
#include "platform/contacts/VCard.h"

namespace picker_test {
namespace {

// Drives the contact page over vCard files written to a contacts folder and checks what it shows
// and what it reports. A test prepares that folder first and then calls page(), which loads the
// view from its nib, puts it on the host's view and loads the data. Selection changes reach the
// fixture's one Counter as signed numbers, and the tests compare them with the page's totals and
// the table's rows. The host only supplies a 320 by 568 view for the page to fill.
class PageHost : public ui::ViewController {
 public:
  void loadView() override { setView(std::make_shared<ui::View>(ui::Rect{0, 0, 320, 568})); }
};

struct Counter : BWBasePickerViewDelegate {
  std::vector<int32_t> changes;
  void pickerViewSelectedNumber(BWBasePickerView&, int32_t change) override {
    changes.push_back(change);
  }
  // Hands over the reports gathered so far and leaves the list empty, so the next expectation sees
  // only what later steps caused.
  std::vector<int32_t> take() { return std::exchange(changes, {}); }
};

class ContactPage : public PickerTest {
 protected:
  void SetUp() override {
    PickerTest::SetUp();
    BWContactLoader::installItemSources();
    host = std::make_shared<PageHost>();
    ui.setRoot(host);
    ui.settle();
  }
  // A card of the name and number, with a picture when asked.
  void card(const std::string& file, const std::string& name, const std::string& tel,
            bool picture = false) {
    // The whole name goes into the first of N's five parts and the other four stay empty; FN
    // carries the same text.
    std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nN:" + name +
                       ";;;;\r\nTEL:" + tel + "\r\n";
    if (picture) {
      const auto png = *platform::Image::solid(8, 8, {200, 30, 30, 255}).encodePng();
      text += "PHOTO;ENCODING=b;TYPE=PNG:" +
              platform::contacts::encodeBase64(png.data(), png.size(), false) + "\r\n";
    }
    writeText(contacts() / file, text + "END:VCARD\r\n");
  }
  std::shared_ptr<BWPickerContactView> page() {
    auto views = ui::Storyboard::shared().loadNibNamed(BWPickerContactView::kNibName, nullptr);
    auto made = std::dynamic_pointer_cast<BWPickerContactView>(views.at(0));
    // Delegate and frame are set before loadData, so a report made while loading would be counted
    // and the rows are laid out in the final size.
    made->delegate = counter;
    made->setFrame(host->view()->bounds());
    host->view()->addSubview(made);
    made->loadData();
    waitFor([] { return ui::Toast::visibleToasts().empty(); });
    return made;
  }
  std::shared_ptr<PageHost> host;
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

TEST_F(ContactPage, SelectAllCountsOnlyTheContactsNotTickedYet) {
  for (int i = 0; i < 120; ++i) {
    char name[32];
    // The letter cycles through A to F, giving six sections of twenty: i = 7 becomes "B Person
    // 007" and lands in section 1.
    std::snprintf(name, sizeof name, "%c Person %03d", 'A' + i % 6, i);
    card("p" + std::to_string(i) + ".vcf", name, "+1 555 " + std::to_string(1000 + i));
  }
  writeText(contacts() / "broken.vcf",
            "BEGIN:VCARD\r\nthis is not a card\x01\xff");  // read as nothing
  auto p = page();
  EXPECT_EQ(p->numberOfItems(), 120u);
  ASSERT_EQ(p->groups().size(), 6u);
  auto table = p->tableView.lock();
  EXPECT_FALSE(table->hidden());
  EXPECT_TRUE(p->noDataView()->hidden());
  EXPECT_EQ(table->sectionIndexTitles(), (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
  auto header = std::dynamic_pointer_cast<BWPickMediaSectionView>(
      p->tableViewViewForHeaderInSection(*table, 0));
  EXPECT_EQ(header->lblTitle.lock()->text(), "A (20)");
  EXPECT_FALSE(header->showSelectAll());
  // Twenty ticked by taps, one report each.
  for (int r = 0; r < 20; ++r) table->selectRowByUser({1, r});
  // Parentheses matter here: this is twenty ones, whereas braces would make the two numbers 20 and
  // 1.
  EXPECT_EQ(counter->take(), std::vector<int32_t>(20, 1));
  p->selectAll();
  // One report for the whole step, holding only the difference: 120 contacts less the 20 already
  // ticked.
  EXPECT_EQ(counter->take(), std::vector<int32_t>{100});
  EXPECT_EQ(p->numberOfSelected(), 120u);
  EXPECT_EQ(p->getSelectedItems().size(), 120u);
  p->deselectAll();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{-120});
  p->deselectAll();
  // With nothing left to clear, a report of 0 is still sent.
  EXPECT_EQ(counter->take(), std::vector<int32_t>{0});
}

TEST_F(ContactPage, ARemovalFromThePanelDeselectsTheRow) {
  card("a.vcf", "Ann", "1");
  card("b.vcf", "Bob", "2");
  auto p = page();
  auto table = p->tableView.lock();
  // Ann and Bob fall under different letters, so Bob is the first row of section 1.
  table->selectRowByUser({1, 0});
  counter->take();
  auto bob = p->contactAt({1, 0});
  ASSERT_EQ(bob->name(), "Bob");
  // This changes the mark on the item alone; the count and the table's row follow when updateMedia
  // is called.
  bob->setSelectedForUi(false);  // as the panel does
  p->updateMedia(bob);
  EXPECT_EQ(counter->take(), std::vector<int32_t>{-1});
  EXPECT_TRUE(table->indexPathsForSelectedRows().empty());
  EXPECT_EQ(p->numberOfSelected(), 0u);
  auto other = std::make_shared<BWContactItem>();  // not this page's
  p->updateMedia(other);
  EXPECT_TRUE(counter->take().empty());
}

// Refused: one alert and the placeholder with the same text; a second visit asks nothing.
TEST_F(ContactPage, AnAddressBookThatMayNotBeReadSaysSoOnce) {
  writeText(mHome.path() / "plain", "x");
  // A path below a regular file cannot be opened as a folder, so reading fails whatever rights the
  // user running the test has.
  BWContactLoader::setContactsFolder(mHome.path() / "plain" / "contacts");
  auto p = page();
  ASSERT_EQ(ui.alerts().size(), 1u);
  EXPECT_EQ(ui.alerts()[0]->message(), BWLocalizedString("contact_denied"));
  ASSERT_TRUE(ui.pressAlertButton(BWLocalizedString("known")));
  EXPECT_EQ(p->noDataView()->text(), BWLocalizedString("contact_denied"));
  EXPECT_FALSE(p->noDataView()->hidden());
  EXPECT_TRUE(p->tableView.lock()->hidden());
  // A refusal counts as loaded too, and the second loadData below raises no new alert.
  EXPECT_TRUE(p->isLoaded());
  p->loadData();
  ui.settle();
  EXPECT_TRUE(ui.alerts().empty());
  EXPECT_FALSE(p->noDataView()->hidden());
}

TEST_F(ContactPage, AnEmptyAddressBookShowsThePlaceholderWithoutAlert) {
  // The folder exists but holds no cards, which sets this case apart from a refused one: no alert,
  // and a placeholder without text.
  fs::create_directories(contacts());
  auto p = page();
  EXPECT_TRUE(ui.alerts().empty());
  EXPECT_FALSE(p->noDataView()->hidden());
  EXPECT_EQ(p->noDataView()->text(), "");
  EXPECT_TRUE(p->tableView.lock()->hidden());
}

// Scrolling reuses rows: a contact without picture shows the contact icon, never the picture
// of the contact its row showed before; a name keeps no file extension.
TEST_F(ContactPage, ReusedRowsNeverShowAnotherContactsPicture) {
  for (int i = 0; i < 40; ++i) {
    char name[32];
    // Two digits keep name order equal to number order, so row 7 is "Person 07" and the row number
    // alone tells which contacts have a picture: 0 to 14.
    std::snprintf(name, sizeof name, "Person %02d", i);
    card("c" + std::to_string(i) + ".vcf", name, "+1 555 01" + std::to_string(i), i < 15);
  }
  auto p = page();
  auto table = p->tableView.lock();
  // Taken after the first layout, so the check at the end counts only the cells that scrolling
  // added.
  const std::size_t made = table->cellsMade();
  for (int r = 0; r < 40; r += 5) {
    table->scrollToRowAtIndexPath({0, r}, ui::ScrollPosition::Top, false);
    ui.settle();
    for (const auto& ip : table->indexPathsForVisibleRows()) {
      auto cell = std::dynamic_pointer_cast<BWPickerContactCell>(table->cellForRowAtIndexPath(ip));
      ASSERT_TRUE(cell);
      const bool hasPicture = ip.row < 15;
      EXPECT_EQ(cell->imgAvatar.lock()->imageName(), hasPicture ? "contact" : "ic_content_contact")
          << ip.row;
      EXPECT_EQ(cell->lblName.lock()->text().rfind("Person ", 0), 0u);
    }
  }
  EXPECT_LT(table->cellsMade(), made + 20);  // rows were reused, not made anew
}

}  // namespace
}  // namespace picker_test
