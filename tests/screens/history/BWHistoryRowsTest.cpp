// The history's rows: what a record row shows, the day heading's lines, and the command panel
// (its commands by record, where it opens, how it closes, when its command runs).
#include "HistoryScreenSupport.h"

#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Window.h"

namespace history_test {
namespace {

using Command = BWHistoryCell::Command;

class HistoryRows : public HistoryScreen {
 protected:
  // The titles of the panel's buttons, top to bottom, and their tags.
  std::vector<std::pair<std::string, int>> panelButtons(BWHistoryCell& cell) {
    std::vector<std::pair<std::string, int>> out;
    auto outside = cell.panelButton();
    if (!outside) return out;
    auto* panel = outside->viewWithOutlet("commandPanel");
    if (!panel) return out;
    for (const auto& view : panel->subviews()) {
      auto* button = dynamic_cast<ui::Button*>(view.get());
      if (button) out.emplace_back(button->outlet(), button->tag());
    }
    return out;
  }
  // A view of the window at the place given, to anchor a panel there.
  std::shared_ptr<ui::View> anchorAt(double y) {
    auto anchor = std::make_shared<ui::View>(ui::Rect{200, y - 15, 30, 30});
    driver.window().addSubview(anchor);
    return anchor;
  }
};

// The commands by record: erase always, view where there is something to open, import for a
// received contact not imported yet.
TEST_F(HistoryRows, CommandsFollowTheRecord) {
  struct Case {
    RecordSpec spec;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {{.contentType = 2}, {"erase_record", "view_photo"}},
      {{.contentType = 1}, {"erase_record", "view_video"}},
      {{.contentType = 0}, {"erase_record", "view_music"}},
      {{.contentType = 5}, {"erase_record", "view_file"}},
      {{.contentType = 3}, {"erase_record", "view_file"}},
      {{.shareType = 1, .contentType = 4}, {"erase_record", "view_contact", "import_contact"}},
      {{.shareType = 1, .contentType = 4, .itemExist = 1}, {"erase_record", "view_contact"}},
      {{.contentType = 4}, {"erase_record", "view_contact"}},
      {{.recordType = 1, .contentType = 2}, {"erase_record", "view_album"}},
      {{.shareType = 1, .recordType = 1, .contentType = 1}, {"erase_record", "view_album"}},
      {{.shareType = 1, .recordType = 1, .contentType = 5}, {"erase_record"}},
      // A sent folder has nowhere to open either: no view command.
      {{.recordType = 1, .contentType = 5}, {"erase_record"}},
      {{.recordType = 1, .contentType = 0}, {"erase_record"}},
  };
  for (const Case& c : cases) {
    BWShareRecordPtr record = addRecord(c.spec);
    // As the history reads it back, with its item or collection.
    BWHistoryPager pager;
    BWHistoryService::Batch batch = pager.nextPage(1);
    ASSERT_EQ(batch.size(), 2u);
    const auto& read = std::get<BWShareRecordPtr>(batch[1]);
    std::vector<std::string> titles;
    for (const Command& command : BWHistoryCell::commandsForRecord(*read))
      titles.push_back(command.titleKey);
    EXPECT_EQ(titles, c.titles) << c.spec.shareType << "/" << c.spec.recordType << "/"
                                << c.spec.contentType;
    ASSERT_TRUE(BWHistoryService::deleteRecord(*read));
  }
  const std::vector<Command> three =
      BWHistoryCell::commandsForRecord(*addRecord({.shareType = 1, .contentType = 4}));
  EXPECT_EQ(three, (std::vector<Command>{{1, "erase_record.png", "erase_record"},
                                         {2, "view_item.png", "view_contact"},
                                         {3, "import_item.png", "import_contact"}}));
}

TEST_F(HistoryRows, TheRowsButtonOpensThePanelWithTheRecordsCommands) {
  addRecord({.shareType = 1, .contentType = 4, .name = "card.vcf"});
  showAndLoad();
  auto cell = cellAt(1);
  ASSERT_TRUE(cell);
  ASSERT_TRUE(driver.tap(cell->actionButton.lock().get()));
  EXPECT_TRUE(cell->bEdit);
  EXPECT_EQ(panelButtons(*cell),
            (std::vector<std::pair<std::string, int>>{
                {"erase_record", 1}, {"view_contact", 2}, {"import_contact", 3}}));
  driver.advance(0.5);
  // Its texts and icons as the user sees them.
  for (const char* key : {"erase_record", "view_contact", "import_contact"}) {
    EXPECT_TRUE(driver.findByText(BWLocalizedString(key))) << key;
  }
  // A second request while it is open changes nothing.
  auto outside = cell->panelButton();
  cell->showEditCommand(cell->actionButton.lock().get());
  EXPECT_EQ(cell->panelButton(), outside);
  EXPECT_EQ(panelButtons(*cell).size(), 3u);
}

// The panel opens below its anchor when its commands, the arrow and the margin fit below the
// anchor's centre (117.5 points for three commands), else above it, on the same picture turned
// upside down; it grows out of the arrow over 0.3 s.
TEST_F(HistoryRows, ThePanelOpensDownwardsOnlyWhenThereIsRoomBelow) {
  addRecord({.shareType = 1, .contentType = 4, .name = "card.vcf"});
  showAndLoad();
  auto cell = cellAt(1);
  ASSERT_TRUE(cell);
  const double height = driver.window().bounds().size.height;
  struct Case {
    double anchorY;
    bool below;
  };
  for (const Case c : {Case{height - 117.5, true}, Case{height - 117, false}, Case{100, true}}) {
    auto anchor = anchorAt(c.anchorY);
    cell->showEditCommand(anchor.get());
    auto background = cell->panelBackground();
    ASSERT_TRUE(background);
    EXPECT_EQ(cell->panelOpensBelow(), c.below) << c.anchorY;
    const ui::Rect open = background->frame();
    EXPECT_EQ(open,
              (ui::Rect{215 - 88.5, c.below ? c.anchorY + 11 : c.anchorY - 2.5 - 90, 127, 99.5}));
    auto* panel = background->viewWithOutlet("commandPanel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->frame(), (ui::Rect{3.5, c.below ? 7.0 : 2.5, 120, 90}));
    // Above, the arrow is at the bottom: the picture is the same one, upside down.
    const auto& art = BWHistoryImageNamed("bg_editor_command")->image();
    const auto& shown = background->image()->image();
    EXPECT_EQ(shown.pixel(177, 1).a == art.pixel(177, 1).a, c.below) << "arrow at the top";
    EXPECT_EQ(shown.pixel(177, art.height() - 2),
              c.below ? art.pixel(177, art.height() - 2) : art.pixel(177, 1));
    cell->action(*cell->panelButton());
    driver.advance(0.5);
    anchor->removeFromSuperview();
  }
  // Without an anchor: at the window's corner.
  cell->showEditCommand(nullptr);
  EXPECT_EQ(cell->panelBackground()->frame().origin.x, -88.5);
  cell->action(*cell->panelButton());
  driver.advance(0.5);
}

// A press outside the panel closes it with no command; a command runs once the panel has
// closed, 0.3 s later; the rows cannot be tapped meanwhile.
TEST_F(HistoryRows, ThePanelClosesOnAPressOutsideAndRunsItsCommandAfterClosing) {
  const std::string file = documentFile("a.pdf");
  addRecord({.contentType = 5, .name = "a.pdf", .filePath = file});
  addRecord({.contentType = 5, .name = "b.pdf", .time = "2024-03-10 11:00:00", .filePath = file});
  showAndLoad();
  auto cell = cellAt(1);
  driver.tap(cell->actionButton.lock().get());
  driver.advance(0.5);
  // A tap on another row reaches the full-window button: the panel closes, nothing opens.
  auto second = cellAt<ui::TableViewCell>(2);
  EXPECT_FALSE(driver.tapPoint(second.get()));  // covered: no row can be tapped
  // (its left end: the panel opened below the first row lies over the second one's right part)
  driver.tapAt(second->convertPointToView({20, second->bounds().midY()}, nullptr));
  driver.settle();
  EXPECT_FALSE(cell->bEdit);
  driver.advance(0.5);
  EXPECT_FALSE(driver.find("commandPanelOutside"));
  EXPECT_TRUE(opener->calls.empty());
  EXPECT_EQ(rows().size(), 3u);
  // Erase: the record stays until the panel has closed.
  driver.tap(cell->actionButton.lock().get());
  driver.advance(0.5);
  ASSERT_TRUE(driver.tap(driver.find("erase_record")));
  driver.advance(0.29);
  driver.settle();
  EXPECT_EQ(rows().size(), 3u);
  driver.advance(0.02);
  driver.settle();
  EXPECT_EQ(rows(), (std::vector<std::string>{"# 2024-03-10", "b.pdf"}));
  EXPECT_FALSE(driver.find("commandPanelOutside"));
  // View: opens what the record stands for.
  driver.tap(cellAt(1)->actionButton.lock().get());
  driver.advance(0.5);
  driver.tap(driver.find("view_file"));
  driver.advance(0.5);
  driver.settle();
  EXPECT_EQ(opener->calls, std::vector<std::string>{"preview " + BWUtils::absolutePath(file)});
}

// The command acts on the record the panel was opened for, even when the row's cell shows
// another record by the time it runs (rows inserted by a batch reuse the cells).
TEST_F(HistoryRows, ACommandActsOnTheRecordItsPanelWasOpenedFor) {
  addRecord({.contentType = 5, .name = "a.pdf"});
  addRecord({.contentType = 5, .name = "b.pdf", .time = "2024-03-10 11:00:00"});
  showAndLoad();
  auto cell = cellAt(1);
  ASSERT_EQ(cell->shareRecord()->name(), "a.pdf");
  driver.tap(cell->actionButton.lock().get());
  driver.advance(0.5);
  auto other = BWHistoryPager::readRecord(
      std::get<BWHistoryController::RecordRow>(screen->histories()[2]).rowId);
  cell->setShareRecord(other);  // as a reuse would
  ASSERT_TRUE(driver.tap(driver.find("erase_record")));
  driver.advance(0.5);
  driver.settle();
  EXPECT_EQ(rows(), (std::vector<std::string>{"# 2024-03-10", "b.pdf"}));
}

TEST_F(HistoryRows, ASwipeOrALongPressOpensThePanelAndNoDeleteButton) {
  addRecord({.contentType = 5, .name = "a.pdf"});
  showAndLoad();
  ASSERT_TRUE(driver.swipeRow(table(), {0, 1}));
  driver.settle();
  auto cell = cellAt(1);
  EXPECT_TRUE(cell->bEdit);
  EXPECT_FALSE(table().swipedRow());
  EXPECT_FALSE(driver.find("deleteConfirmation"));
  cell->action(*cell->panelButton());
  driver.advance(0.5);
  // A swipe on the heading opens nothing.
  driver.swipeRow(table(), {0, 0});
  driver.settle();
  EXPECT_FALSE(driver.find("commandPanelOutside"));
  ASSERT_TRUE(driver.longPress(cell.get()));
  EXPECT_TRUE(cell->bEdit);
  EXPECT_TRUE(opener->calls.empty());  // the long press is no tap
}

TEST_F(HistoryRows, EscapeClosesThePanelFirstThenLeaves) {
  addRecord({.contentType = 5, .name = "a.pdf"});
  showAndLoad();
  auto cell = cellAt(1);
  driver.tap(cell->actionButton.lock().get());
  driver.pressKey(ui::Key::Escape);
  driver.advance(0.5);
  EXPECT_FALSE(cell->bEdit);
  EXPECT_FALSE(driver.find("commandPanelOutside"));
  EXPECT_EQ(driver.stack().size(), 2u);
  driver.pressKey(ui::Key::Escape);
  driver.advance(1);
  EXPECT_EQ(driver.stack().size(), 1u);
}

// What a record row shows: its name (a contact's without extension; what the database or a
// peer gave, made safe to show), the peer, the size, a contact's number or the error in red.
TEST_F(HistoryRows, ARowShowsNameSizeOrErrorAndThePeer) {
  addRecord({.contentType = 5, .name = "report.pdf"});
  addRecord({.shareType = 1,
             .contentType = 5,
             .name = "bad\x1b[2J\xff.txt",
             .status = 3,
             .errorCode = 7,
             .time = "2024-03-10 11:00:00"});
  addRecord({.shareType = 1,
             .contentType = 4,
             .name = "Ann Lee.vcf",
             .time = "2024-03-10 10:00:00",
             .device = "stranger"});
  showAndLoad();
  auto sent = cellAt<BWHistorySendCell>(1);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->lblTitle.lock()->text(), "report.pdf");
  EXPECT_EQ(sent->lblStatus.lock()->text(), "2.0 kB");
  EXPECT_EQ(sent->lblStatus.lock()->style().color, ui::Color::rgb(170, 170, 170));
  EXPECT_EQ(sent->lblUser.lock()->text(), BWLocalizedString("send_to") + " Alice");
  auto failed = cellAt<BWHistoryReceiveCell>(2);
  ASSERT_TRUE(failed);
  const std::string title = failed->lblTitle.lock()->text();
  EXPECT_EQ(title.find('\x1b'), std::string::npos);
  EXPECT_EQ(title.find('\xff'), std::string::npos);
  EXPECT_EQ(failed->lblStatus.lock()->text(), BWLocalizedString("trans_error_NotEnoughSpace"));
  EXPECT_EQ(failed->lblStatus.lock()->style().color, ui::Color::rgb(255, 59, 48));
  EXPECT_EQ(failed->lblUser.lock()->text(), BWLocalizedString("recv_from") + " Alice");
  auto contact = cellAt<BWHistoryReceiveCell>(3);
  EXPECT_EQ(contact->lblTitle.lock()->text(), "Ann Lee");
  // A peer that is not in the user table: the device name its record stored.
  EXPECT_EQ(contact->lblUser.lock()->text(), BWLocalizedString("recv_from") + " Peer stranger");
  EXPECT_TRUE(contact->imgAvatar.lock()->image());
}

// A peer no longer in the user table reads as the record stored its device name, made safe to
// show; "unknown" only when the record stored none.
TEST_F(HistoryRows, APeerOutsideTheUserTableReadsAsItsStoredDeviceName) {
  const struct {
    std::optional<std::string> deviceName;
    std::string shown;
  } cases[] = {
      {"Bob's laptop", "Bob's laptop"},
      {"evil\x1b[2J\u202e", "evil\\x1b[2J\\u202e"},
      {std::nullopt, BWLocalizedString("unknown")},
  };
  for (int i = 0; i < 3; ++i) {  // newest first, so in the list's order
    auto record = addRecord({.shareType = 1,
                             .contentType = 5,
                             .name = "a.pdf",
                             .time = "2024-03-10 1" + std::to_string(2 - i) + ":00:00",
                             .device = "gone"});
    record->setDeviceName(cases[i].deviceName);
    ASSERT_TRUE(BWShareRecordAgent().update(*record));
  }
  showAndLoad();
  for (int i = 0; i < 3; ++i) {
    auto cell = cellAt<BWHistoryReceiveCell>(i + 1);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->lblUser.lock()->text(), BWLocalizedString("recv_from") + " " + cases[i].shown)
        << i;
  }
}

// The heading's two dotted lines end 10 points from the date, one on each side, equally long.
TEST_F(HistoryRows, TheHeadingsLinesAreEquallyLongAndEndTenPointsFromTheDate) {
  addRecord({.contentType = 5, .name = "a.pdf"});
  showAndLoad();
  auto heading = cellAt<BWHistorySection>(0);
  ASSERT_TRUE(heading);
  for (double width : {320.0, 700.0}) {
    heading->setFrame({0, 0, width, 33});
    heading->layoutIfNeeded();
    auto label = heading->lblTitle.lock();
    const double w = label->sizeThatFits({0, 0}).width;
    const ui::Rect left = heading->lineLeft.lock()->frame();
    const ui::Rect right = heading->lingRight.lock()->frame();
    EXPECT_DOUBLE_EQ(left.size.width, right.size.width) << width;
    EXPECT_DOUBLE_EQ(left.maxX(), width / 2 - w / 2 - 10) << width;
    EXPECT_DOUBLE_EQ(right.minX(), width / 2 + w / 2 + 10) << width;
    EXPECT_GT(left.size.width, 50);
  }
  EXPECT_EQ(heading->title(), "2024-03-10");
}

}  // namespace
}  // namespace history_test
