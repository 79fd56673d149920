// Tables and grids: cells only for rows on screen, reuse, selection, index jumps, updates,
// swipes; grid frames and selection; the scroll view's drag and deceleration calls.
#include <gtest/gtest.h>

#include "platform/ui/testing/UiTestDriver.h"
#include "platform/ui/view/CollectionView.h"

namespace platform::ui {
namespace {

using testing::UiTestDriver;

// Data source and delegate in one, driven by its public fields and logging into one calls list, so
// table and scroll callbacks can be checked in their order relative to each other. The table is
// not told when a field changes: a test that edits counts must follow with the matching insert or
// delete, or something else that makes the table ask again.
struct Rows : TableViewDataSource, TableViewDelegate {
  std::vector<int> counts{10000};
  std::vector<std::string> index;
  std::vector<std::string> calls;
  bool editable = false;
  EditingStyle style = EditingStyle::Delete;
  // A tap on this row is still logged as willSelect, but the answer is nullopt, so neither
  // didSelect nor a selection follows.
  std::optional<int> vetoRow;
  std::set<int> offScreenAsked;  // rows asked for while off screen
  std::vector<IndexPath> cellsAsked;
  int heightsAsked = 0;
  TableView* table = nullptr;

  int numberOfSectionsInTableView(TableView&) override { return int(counts.size()); }
  int tableViewNumberOfRowsInSection(TableView&, int s) override { return counts[std::size_t(s)]; }
  // The row's rectangle is read back from the table in the middle of the request, so row positions
  // must already be known when cells are asked for. A dequeued cell still carries the text of its
  // former row, which is why the text is set on both paths, new and reused. offScreenAsked keeps
  // the row number without its section.
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath ip) override {
    Rect r = t.rectForRowAtIndexPath(ip);
    if (!r.intersects(t.bounds())) offScreenAsked.insert(ip.row);
    cellsAsked.push_back(ip);
    auto cell = t.dequeueReusableCell("row");
    if (!cell) cell = std::make_shared<TableViewCell>("row");
    cell->textLabel()->setText("Row " + std::to_string(ip.section) + "." + std::to_string(ip.row));
    return cell;
  }
  // The index titles double as section headers. An empty index gives every section an empty title;
  // otherwise index needs one entry per section, as the lookup is not range checked.
  std::string tableViewTitleForHeaderInSection(TableView&, int s) override {
    return index.empty() ? "" : index[std::size_t(s)];
  }
  std::vector<std::string> sectionIndexTitlesForTableView(TableView&) override { return index; }
  bool tableViewCanEditRowAtIndexPath(TableView&, IndexPath) override { return editable; }
  void tableViewCommitEditingStyleForRowAtIndexPath(TableView&, EditingStyle, IndexPath ip) override {
    calls.push_back("commit " + std::to_string(ip.row));
  }
  // One fixed height keeps the expected positions simple, row n of a lone headerless section
  // starting at n * 57, while the counter shows how many rows an update measures again.
  double tableViewHeightForRowAtIndexPath(TableView&, IndexPath) override {
    ++heightsAsked;
    return 57;
  }
  std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&, IndexPath ip) override {
    calls.push_back("willSelect " + std::to_string(ip.row));
    if (vetoRow && *vetoRow == ip.row) return std::nullopt;
    return ip;
  }
  void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath ip) override {
    calls.push_back("didSelect " + std::to_string(ip.row));
  }
  void tableViewDidDeselectRowAtIndexPath(TableView&, IndexPath ip) override {
    calls.push_back("didDeselect " + std::to_string(ip.row));
  }
  EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView&, IndexPath ip) override {
    calls.push_back("editingStyle " + std::to_string(ip.row));
    return style;
  }
  void scrollViewWillBeginDragging(ScrollView&) override { calls.push_back("willBeginDragging"); }
  void scrollViewDidEndDraggingWillDecelerate(ScrollView&, bool d) override {
    calls.push_back(d ? "didEndDragging decelerate" : "didEndDragging");
  }
  void scrollViewWillBeginDecelerating(ScrollView&) override { calls.push_back("willBeginDecelerating"); }
  void scrollViewDidEndDecelerating(ScrollView&) override { calls.push_back("didEndDecelerating"); }
};

// A 320 x 568 table in a window, filled from a Rows that the test can reach. With no setup it has
// one section of 10000 rows.
struct TableFixture {
  UiTestDriver ui;
  std::shared_ptr<Rows> rows = std::make_shared<Rows>();
  std::shared_ptr<TableView> table = std::make_shared<TableView>(Rect{0, 0, 320, 568});
  explicit TableFixture(std::function<void(Rows&)> setup = {}) {
    // Setup runs before the table gets its data source, so the first load already sees the test's
    // counts, titles and flags.
    if (setup) setup(*rows);
    ui.window().addSubview(table);
    table->setDataSource(rows);
    table->setTableDelegate(rows);
    ui.settle();
    // Drops what the first layout logged, so tests compare only their own calls. cellsAsked and
    // heightsAsked are not reset here; tests that count them clear them first.
    rows->calls.clear();
  }
};

TEST(UiTable, TenThousandRowsScrolledEndToEndMakeOnlyTheCellsOnScreen) {
  TableFixture f;
  // 568 / 57 is 9.96, rounded up to 10, plus one is 11. At offset 56, for example, the view spans
  // 56 to 624 and touches rows 0 to 10.
  const std::size_t visible = std::size_t(std::ceil(568.0 / 57)) + 1;  // a partly shown row at each edge
  // Steps of 400 are shorter than the 568-point view, so consecutive positions overlap and no row
  // is skipped. The loop stops at the last multiple of 400 within the range, hence the separate
  // jump to the exact end afterwards.
  for (double y = 0; y <= f.table->maxOffset().y; y += 400) {
    f.table->setContentOffset({0, y});
    f.ui.settle();
  }
  f.table->setContentOffset({0, f.table->maxOffset().y});
  f.ui.settle();
  // At most 13 cells may be created for 10000 rows, which holds only if cells leaving the screen
  // are used again.
  EXPECT_LE(f.table->cellsMade(), visible + 2);
  EXPECT_LE(f.table->visibleCells().size(), visible);
  EXPECT_TRUE(f.rows->offScreenAsked.empty());
  EXPECT_EQ(f.table->cellForRowAtIndexPath({0, 9999})->textContent(), "Row 0.9999");
  EXPECT_EQ(f.table->cellForRowAtIndexPath({0, 0}), nullptr);
}

TEST(UiTable, AHeaderViewScrollsAboveTheRows) {
  TableFixture f;
  // The table has already loaded 10000 rows and no reloadData follows, so the height expected
  // below, 120 + 3 * 57 = 291, also needs the counts to be read again once the header view is set.
  f.rows->counts = {3};
  auto header = std::make_shared<View>(Rect{0, 0, 100, 120});
  f.table->setTableHeaderView(header);
  f.ui.settle();
  // The header is given 100 points wide and comes out as wide as the table; its own height of 120
  // is kept and pushes the rows down.
  EXPECT_EQ(header->frame(), (Rect{0, 0, f.table->bounds().size.width, 120}));
  EXPECT_EQ(f.table->rectForRowAtIndexPath({0, 0}).minY(), 120);
  EXPECT_EQ(f.table->contentSize().height, 120 + 3 * 57);
  // y = 100 lies inside the 120-point header, where there is no row to report.
  EXPECT_EQ(f.table->indexPathForRowAtPoint({10, 100}), std::nullopt);
  f.table->setTableHeaderView(nullptr);
  f.ui.settle();
  EXPECT_EQ(header->superview(), nullptr);
  EXPECT_EQ(f.table->rectForRowAtIndexPath({0, 0}).minY(), 0);
}

TEST(UiTable, SelectionModesVetoAndReload) {
  {
    TableFixture f([](Rows& r) { r.counts = {20}; });
    ASSERT_TRUE(f.ui.tapRow(*f.table, {0, 1}));
    ASSERT_TRUE(f.ui.tapRow(*f.table, {0, 2}));
    // With single selection the old row is let go only after the new one has passed willSelect,
    // and before didSelect reports it. A veto can therefore still leave the old selection in
    // place.
    EXPECT_EQ(f.rows->calls, (std::vector<std::string>{"willSelect 1", "didSelect 1", "willSelect 2",
                                                       "didDeselect 1", "didSelect 2"}));
    EXPECT_EQ(f.table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 2}}));
    EXPECT_TRUE(f.table->cellForRowAtIndexPath({0, 2})->selected());
    f.table->reloadData();  // reload drops the selection
    f.ui.settle();
    EXPECT_TRUE(f.table->indexPathsForSelectedRows().empty());
    EXPECT_FALSE(f.table->cellForRowAtIndexPath({0, 2})->selected());
  }
  {
    TableFixture f([](Rows& r) { r.counts = {20}; r.vetoRow = 3; });
    f.table->allowsMultipleSelection = true;
    f.ui.tapRow(*f.table, {0, 1});
    f.ui.tapRow(*f.table, {0, 2});
    f.ui.tapRow(*f.table, {0, 3});  // vetoed
    f.ui.tapRow(*f.table, {0, 1});  // second tap deselects
    // Rows 1 and 2 are selected together, 3 is refused without disturbing them, and the second tap
    // on 1 removes it, leaving 2.
    EXPECT_EQ(f.table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 2}}));
    EXPECT_EQ(f.rows->calls.back(), "didDeselect 1");
  }
}

TEST(UiTable, IndexTitlesJumpToTheirSection) {
  TableFixture f([](Rows& r) {
    r.counts = {30, 30, 30};
    r.index = {"A", "B", "C"};
  });
  View* bar = f.ui.find("sectionIndex");
  ASSERT_NE(bar, nullptr);
  // Converted to a null view to get the coordinates that tapAt takes, since the bar's own bounds
  // start at its own origin.
  Rect br = bar->convertRectToView(bar->bounds(), nullptr);
  // Three titles share the bar's height equally, so the third covers 4/6 to 6/6 of it and 5/6 is
  // its middle.
  f.ui.tapAt({br.midX(), br.minY() + br.size.height * 5 / 6});  // "C"
  EXPECT_DOUBLE_EQ(f.table->contentOffset().y, f.table->rectForHeaderInSection(2).minY());
  f.table->jumpToSectionIndex(1);
  EXPECT_DOUBLE_EQ(f.table->contentOffset().y, f.table->rectForHeaderInSection(1).minY());

  // Headers stay at the top while their section scrolls under them, and the next one pushes
  // them away.
  f.table->setContentOffset({0, f.table->rectForHeaderInSection(1).minY() + 500});
  f.ui.settle();
  View* title = f.ui.findByText("B");
  ASSERT_NE(title, nullptr);
  // The label's superview is the header, whose frame is in content coordinates. Its top equal to
  // the content offset means it sits at the upper edge of the view.
  EXPECT_DOUBLE_EQ(title->superview()->frame().minY(), f.table->contentOffset().y);
  const double sectionEnd = f.table->rectForHeaderInSection(2).minY();
  // Only 10 points of section 1 remain in view, so the header is now placed by its bottom edge, at
  // the start of section 2, and no longer by its top.
  f.table->setContentOffset({0, sectionEnd - 10});
  f.ui.settle();
  EXPECT_DOUBLE_EQ(f.ui.findByText("B")->superview()->frame().maxY(), sectionEnd);
}

TEST(UiTable, SwipeAsksTheEditingStyleAndDeletesThroughTheButton) {
  TableFixture f([](Rows& r) { r.counts = {20}; r.editable = true; });
  ASSERT_TRUE(f.ui.swipeRow(*f.table, {0, 4}));
  // The swipe itself only asks for the style and reveals the button; the commit comes from tapping
  // that button. Rows merely logs the commit, so the table still has 20 rows afterwards.
  EXPECT_EQ(f.rows->calls, std::vector<std::string>{"editingStyle 4"});
  ASSERT_EQ(f.table->swipedRow(), (IndexPath{0, 4}));
  ASSERT_TRUE(f.ui.tap("deleteConfirmation"));
  EXPECT_EQ(f.rows->calls.back(), "commit 4");

  f.rows->style = EditingStyle::None;  // no delete button for rows that say so
  f.rows->calls.clear();
  f.ui.swipeRow(*f.table, {0, 5});
  EXPECT_FALSE(f.table->swipedRow());
}

TEST(UiTable, UpdatesMoveTheSelectionWithTheRows) {
  TableFixture f([](Rows& r) { r.counts = {20}; });
  f.table->selectRowAtIndexPath({0, 5}, false, ScrollPosition::None);
  // The data source changes first, because the table compares its new count with the old one plus
  // the inserted rows: 20 + 1 = 21. The insert above row 5 moves the selection to 6; deleting rows
  // 0 and 1 then takes it to 4, with 21 - 2 = 19 rows left.
  f.rows->counts = {21};
  f.table->insertRowsAtIndexPaths({{0, 0}});
  EXPECT_EQ(f.table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 6}}));
  f.rows->counts = {19};
  f.table->beginUpdates();
  f.table->deleteRowsAtIndexPaths({{0, 0}, {0, 1}});
  f.table->endUpdates();
  EXPECT_EQ(f.table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 4}}));
  EXPECT_EQ(f.table->numberOfRowsInSection(0), 19);
}

// Rows added to or taken from a long list cost the rows after the change: the rows before it
// keep their cells and heights, and later sections move by the change.
TEST(UiTable, RowUpdatesLayOutOnlyFromTheFirstChangedRow) {
  TableFixture f([](Rows& r) { r.counts = {20000, 30}; });
  // Neither section has a title, so headers take no height and section 1 starts right at 20000 *
  // 57.
  const double sectionTop = f.table->rectForRowAtIndexPath({1, 0}).minY();
  const auto firstCell = f.table->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(firstCell);
  // Runs one change with the counters at zero. The new counts go in before the change, which the
  // table checks against them, and the settle comes last so that requests made during layout are
  // counted too.
  auto update = [&](std::vector<int> counts, auto change) {
    f.rows->counts = std::move(counts);
    f.rows->heightsAsked = 0;
    f.rows->cellsAsked.clear();
    change();
    f.ui.settle();
  };

  std::vector<IndexPath> added;
  // Appended after the last row of section 0, far below the screen: 100 new heights are needed,
  // but no cell.
  for (int r = 20000; r < 20100; ++r) added.push_back({0, r});
  update({20100, 30}, [&] { f.table->insertRowsAtIndexPaths(added); });
  EXPECT_EQ(f.rows->heightsAsked, 100);
  EXPECT_TRUE(f.rows->cellsAsked.empty());
  EXPECT_EQ(f.table->cellForRowAtIndexPath({0, 0}), firstCell);
  EXPECT_DOUBLE_EQ(f.table->rectForRowAtIndexPath({1, 0}).minY(), sectionTop + 100 * 57);
  EXPECT_DOUBLE_EQ(f.table->contentSize().height, (20100 + 30) * 57.0);

  // A row inserted on screen: the rows from it on are asked again, those above keep theirs.
  update({20101, 30}, [&] { f.table->insertRowsAtIndexPaths({{0, 3}}); });
  // Rows 3 to 20100 of section 0 are measured again, 20098 in all. Rows 0 to 2 and the 30 rows of
  // section 1 are not.
  EXPECT_EQ(f.rows->heightsAsked, 20101 - 3);
  EXPECT_EQ(f.table->cellForRowAtIndexPath({0, 0}), firstCell);
  ASSERT_FALSE(f.rows->cellsAsked.empty());
  EXPECT_EQ(*std::min_element(f.rows->cellsAsked.begin(), f.rows->cellsAsked.end()),
            (IndexPath{0, 3}));
  EXPECT_DOUBLE_EQ(f.table->contentSize().height, (20101 + 30) * 57.0);

  // Rows deleted from the second section leave the first one as it was.
  update({20101, 28}, [&] { f.table->deleteRowsAtIndexPaths({{1, 0}, {1, 1}}); });
  // The deletion starts at row 0 of section 1, so all 28 rows left there are measured again, and
  // none of the 20101 above them.
  EXPECT_EQ(f.rows->heightsAsked, 28);
  EXPECT_TRUE(f.rows->cellsAsked.empty());
  EXPECT_DOUBLE_EQ(f.table->rectForRowAtIndexPath({1, 27}).maxY(), (20101 + 28) * 57.0);
  EXPECT_DOUBLE_EQ(f.table->contentSize().height, (20101 + 28) * 57.0);
}

// Rows that an insert or a delete only moves keep their cells at their new places (with their
// selection): the data source is asked for the rows new on screen, not for every row below.
TEST(UiTable, RowsMovedByAnUpdateKeepTheirCells) {
  struct Case {
    const char* what;
    std::vector<int> deleted, inserted;  // old numbering, new numbering
    std::map<int, int> moves;            // old row -> new row, of the rows on screen (0-9)
    std::vector<int> asked;              // the rows the data source is asked for
  };
  // In the second case, deleting old row 5 and inserting new row 2 moves old 2 to 3 and 4 to 5,
  // while old 6 loses one place and gains one, staying at 6. The last case lists its inserts out
  // of order, 7 before 0: old 5 becomes 6, new row 7 comes next, and old 7 ends at 9.
  const std::vector<Case> cases{
      {"one row deleted", {3}, {}, {{0, 0}, {2, 2}, {4, 3}, {9, 8}}, {9}},
      {"a row inserted and one deleted", {5}, {2}, {{1, 1}, {2, 3}, {4, 5}, {6, 6}, {9, 9}}, {2}},
      {"the first two deleted", {0, 1}, {}, {{2, 0}, {5, 3}, {9, 7}}, {8, 9}},
      {"two inserted on screen", {}, {7, 0}, {{0, 1}, {5, 6}, {7, 9}}, {0, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableFixture f([](Rows& r) { r.counts = {100}; });
    // Holding the cells keeps them alive, so a matching pointer later means the same cell and not
    // a new one at a reused address.
    std::map<int, std::shared_ptr<TableViewCell>> before;
    for (const auto& [from, to] : c.moves) before[from] = f.table->cellForRowAtIndexPath({0, from});
    // Selects the highest old row listed in moves, 9 or, in the last case, 7. The loop below
    // expects that cell, and no other listed one, to be selected at its new place.
    f.table->selectRowAtIndexPath({0, c.moves.rbegin()->first}, false, ScrollPosition::None);
    f.rows->counts = {100 - int(c.deleted.size()) + int(c.inserted.size())};
    f.rows->cellsAsked.clear();
    // The count already reflects both changes, so a delete checked by itself would disagree: in
    // the second case 99 rows against 100. Grouping puts the check off until endUpdates.
    f.table->beginUpdates();
    std::vector<IndexPath> deleted, inserted;
    for (int r : c.deleted) deleted.push_back({0, r});
    for (int r : c.inserted) inserted.push_back({0, r});
    if (!deleted.empty()) f.table->deleteRowsAtIndexPaths(deleted);
    if (!inserted.empty()) f.table->insertRowsAtIndexPaths(inserted);
    f.table->endUpdates();
    f.ui.settle();
    for (const auto& [from, to] : c.moves) {
      ASSERT_TRUE(before[from]);
      EXPECT_EQ(f.table->cellForRowAtIndexPath({0, to}), before[from]) << from << " -> " << to;
      EXPECT_EQ(before[from]->selected(), from == c.moves.rbegin()->first) << from;
      EXPECT_DOUBLE_EQ(before[from]->frame().minY(), to * 57.0) << from;
    }
    std::vector<int> asked;
    for (const IndexPath& ip : f.rows->cellsAsked) asked.push_back(ip.row);
    // Sorted because the order in which the table asks for cells is not part of what is tested.
    // Duplicates stay, so a row asked for twice would fail.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(UiTableDeathTest, UpdateThatDisagreesWithTheDataSourceFails) {
  // This style runs the test binary again for each death check, so the failing update happens in a
  // fresh child process and this one carries on.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TableFixture f([](Rows& r) { r.counts = {20}; });
        f.table->insertRowsAtIndexPaths({{0, 0}});  // the data source still says 20
      },
      "table update disagrees");
  // More rows deleted than the section had: no count the data source gives can agree.
  EXPECT_DEATH(
      {
        TableFixture f([](Rows& r) { r.counts = {1}; });
        f.rows->counts = {0};
        f.table->deleteRowsAtIndexPaths({{0, 0}, {0, 1}});
      },
      "table update disagrees");
}

TEST(UiScroll, DragEndsWithAndWithoutDecelerationInThePlatformOrder) {
  TableFixture f;
  // The finger covers 200 points in 0.1 seconds and lifts while moving. No time is advanced before
  // the first check, so the list ends at willBeginDecelerating; the end call arrives during the 5
  // seconds that follow.
  f.ui.drag({160, 400}, {160, 200}, 0.1, 10);  // fast flick
  std::vector<std::string> expected{"willBeginDragging", "didEndDragging decelerate",
                                    "willBeginDecelerating"};
  EXPECT_EQ(f.rows->calls, expected);
  EXPECT_TRUE(f.table->isDecelerating());
  const double afterDrag = f.table->contentOffset().y;
  f.ui.advance(5);
  EXPECT_GT(f.table->contentOffset().y, afterDrag);
  expected.push_back("didEndDecelerating");
  EXPECT_EQ(f.rows->calls, expected);

  f.rows->calls.clear();
  // The 0.3 second rest leaves no speed when the finger lifts, so the decelerate flag is false and
  // neither deceleration call follows.
  f.ui.drag({160, 400}, {160, 300}, 0.5, 10, 0.3);  // rests before lifting
  EXPECT_EQ(f.rows->calls, (std::vector<std::string>{"willBeginDragging", "didEndDragging"}));
  EXPECT_FALSE(f.table->isDecelerating());
}

TEST(UiScroll, WheelScrollsTheViewUnderThePointerWithinItsContent) {
  TableFixture f([](Rows& r) { r.counts = {20}; });
  // The wheel acts at once, with no settling needed before the offset is read. Twenty rows make
  // 1140 points of content, so 120 fits, while the 100000 below stops at the largest offset.
  f.ui.app().wheel({100, 100}, 0, 120);
  EXPECT_DOUBLE_EQ(f.table->contentOffset().y, 120);
  f.ui.app().wheel({100, 100}, 0, 100000);
  EXPECT_DOUBLE_EQ(f.table->contentOffset().y, f.table->maxOffset().y);
}

// Two sections of count items each. refused and the logged calls use the item number alone, so
// item 2 is refused in both sections.
struct Items : CollectionViewDataSource, CollectionViewDelegate {
  int count = 100;
  std::set<int> refused;
  std::vector<std::string> calls;
  int numberOfSectionsInCollectionView(CollectionView&) override { return 2; }
  int collectionViewNumberOfItemsInSection(CollectionView&, int) override { return count; }
  std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView& g, IndexPath ip) override {
    // The grid supplies the cell, so a test must register "photo" before the grid asks for items.
    // The same goes for "header" below, needed only where the layout gives headers a size.
    return g.dequeueReusableCell("photo", ip);
  }
  std::shared_ptr<CollectionReusableView> collectionViewViewForSupplementaryElementOfKindAtIndexPath(
      CollectionView& g, const std::string& kind, IndexPath ip) override {
    return g.dequeueReusableSupplementaryView(kind, "header", ip);
  }
  bool collectionViewShouldSelectItemAtIndexPath(CollectionView&, IndexPath ip) override {
    return !refused.count(ip.row);
  }
  void collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath ip) override {
    calls.push_back("select " + std::to_string(ip.row));
  }
  void collectionViewDidDeselectItemAtIndexPath(CollectionView&, IndexPath ip) override {
    calls.push_back("deselect " + std::to_string(ip.row));
  }
};

TEST(UiGrid, FlowLayoutFramesForPhotoItems) {
  UiTestDriver ui;
  FlowLayout layout;
  layout.itemSize = {78, 78};
  layout.minimumLineSpacing = 2;
  layout.minimumInteritemSpacing = 2;
  layout.headerReferenceSize = {320, 44};
  auto grid = std::make_shared<CollectionView>(Rect{0, 0, 320, 568}, layout);
  auto items = std::make_shared<Items>();
  items->count = 10;
  grid->registerCell("photo", [] { return std::make_shared<CollectionViewCell>(); });
  grid->registerSupplementaryView(kCollectionElementKindSectionHeader, "header",
                                  [] { return std::make_shared<CollectionReusableView>(); });
  ui.window().addSubview(grid);
  grid->setDataSource(items);
  grid->setCollectionDelegate(items);
  ui.settle();
  // Four items a line; the 8 points left are shared by the three gaps.
  const double step = 78 + 8.0 / 3 + 2;
  // Lines are 78 + 2 = 80 apart below the 44-point header: 44, 124, 204. Item 9 is the second on
  // the short last line and keeps the same gap as the full lines. A section is 44 + 3 * 78 + 2 * 2
  // = 282 high, which is where section 1 begins.
  struct Case { IndexPath ip; Rect frame; } cases[] = {
      {{0, 0}, {0, 44, 78, 78}},
      {{0, 1}, {step - 2, 44, 78, 78}},
      {{0, 3}, {242, 44, 78, 78}},
      {{0, 4}, {0, 124, 78, 78}},
      {{0, 9}, {step - 2, 204, 78, 78}},
      {{1, 0}, {0, 282 + 44, 78, 78}},
  };
  for (const auto& c : cases) {
    Rect f = grid->frameForItemAtIndexPath(c.ip);
    EXPECT_NEAR(f.minX(), c.frame.minX(), 1e-9) << c.ip.section << "." << c.ip.row;
    EXPECT_NEAR(f.minY(), c.frame.minY(), 1e-9) << c.ip.section << "." << c.ip.row;
  }
  EXPECT_EQ(grid->frameForHeaderInSection(1), (Rect{0, 282, 320, 44}));
  ASSERT_NE(grid->cellForItemAtIndexPath({0, 5}), nullptr);
  EXPECT_EQ(grid->indexPathForCell(grid->cellForItemAtIndexPath({0, 5}).get()), (IndexPath{0, 5}));
}

// Lines aligned each their own way: the minimum spacing kept, the line put at the left, in
// the middle or at the right; the last line may be aligned apart from the others. Taps find
// the items where they are drawn.
TEST(UiGrid, RowAlignmentPlacesEachLine) {
  UiTestDriver ui;
  struct Case {
    RowAlignment common, last;
    std::vector<double> firstLine;  // x of items 0..4
    std::vector<double> lastLine;   // x of items 5..7
  };
  // 8 items of 50 with gaps of 10 in 320 points: five a line (290 points, 30 left over).
  const std::vector<Case> cases = {
      {RowAlignment::Center, RowAlignment::Left, {15, 75, 135, 195, 255}, {0, 60, 120}},
      {RowAlignment::Left, RowAlignment::Center, {0, 60, 120, 180, 240}, {75, 135, 195}},
      {RowAlignment::Right, RowAlignment::Right, {30, 90, 150, 210, 270}, {150, 210, 270}},
      {RowAlignment::Justify, RowAlignment::Justify, {0, 67.5, 135, 202.5, 270}, {0, 67.5, 135}},
  };
  for (const auto& c : cases) {
    FlowLayout layout;
    layout.itemSize = {50, 50};
    layout.minimumInteritemSpacing = 10;
    layout.minimumLineSpacing = 10;
    layout.commonRowAlignment = c.common;
    layout.lastRowAlignment = c.last;
    auto grid = std::make_shared<CollectionView>(Rect{0, 0, 320, 200}, layout);
    auto items = std::make_shared<Items>();
    items->count = 8;
    grid->registerCell("photo", [] { return std::make_shared<CollectionViewCell>(); });
    ui.window().addSubview(grid);
    grid->setDataSource(items);
    grid->setCollectionDelegate(items);
    ui.settle();
    for (int i = 0; i < 8; ++i) {
      const double x = i < 5 ? c.firstLine[std::size_t(i)] : c.lastLine[std::size_t(i - 5)];
      const Rect f = grid->frameForItemAtIndexPath({0, i});
      EXPECT_DOUBLE_EQ(f.origin.x, x) << int(c.common) << "/" << int(c.last) << " item " << i;
      EXPECT_DOUBLE_EQ(f.origin.y, i < 5 ? 0 : 60);
      // x + 25 and y + 25 is the middle of a 50-point item, so the lookup by point has to follow
      // the aligned positions.
      EXPECT_EQ(grid->indexPathForItemAtPoint({x + 25, f.origin.y + 25}), (IndexPath{0, i}));
    }
    // The window is shared by all cases; without this the grids would pile up in it.
    grid->removeFromSuperview();
  }
}

TEST(UiGrid, ShouldSelectNoKeepsTheItemUnselectedAndMultipleSelectionToggles) {
  UiTestDriver ui;
  FlowLayout layout;
  layout.itemSize = {78, 78};
  layout.minimumLineSpacing = layout.minimumInteritemSpacing = 2;
  auto grid = std::make_shared<CollectionView>(Rect{0, 0, 320, 568}, layout);
  grid->allowsMultipleSelection = true;
  auto items = std::make_shared<Items>();
  items->refused = {2};
  grid->registerCell("photo", [] { return std::make_shared<CollectionViewCell>(); });
  ui.window().addSubview(grid);
  grid->setDataSource(items);
  grid->setCollectionDelegate(items);
  ui.settle();
  ASSERT_TRUE(ui.tapItem(*grid, {0, 1}));
  // tapItem returns true for the refused item as well: the result tells that the tap was made, not
  // that anything was selected.
  ASSERT_TRUE(ui.tapItem(*grid, {0, 2}));
  ASSERT_TRUE(ui.tapItem(*grid, {0, 3}));
  ASSERT_TRUE(ui.tapItem(*grid, {0, 1}));
  // Item 1 is selected and then toggled off, 2 is refused, so 3 is left. The refusal logs neither
  // a select nor a deselect.
  EXPECT_EQ(grid->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 3}}));
  EXPECT_FALSE(grid->cellForItemAtIndexPath({0, 2})->selected());
  EXPECT_EQ(items->calls, (std::vector<std::string>{"select 1", "select 3", "deselect 1"}));
  grid->selectItemAtIndexPath({0, 7}, false, ScrollPosition::None);  // by code: no calls
  EXPECT_EQ(items->calls.size(), 3u);
  grid->reloadData();
  EXPECT_TRUE(grid->indexPathsForSelectedItems().empty());
}

}  // namespace
}  // namespace platform::ui
