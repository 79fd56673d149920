// The file page over a Documents folder of the test's own: where it starts, walking down and
// up, the folder list, the order of entries, picking and select-all, picks that follow renames
// and deletions, removal from the panel, and names and folders that are not what they seem.
#include "PickerTestSupport.h"

#include <sys/stat.h>

#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/screens/picker/BWPickerFileView.h"

namespace picker_test {
namespace {

class PageHost : public ui::ViewController {
 public:
  void loadView() override { setView(std::make_shared<ui::View>(ui::Rect{0, 0, 320, 568})); }
};

struct Counter : BWBasePickerViewDelegate {
  std::vector<int32_t> changes;
  void pickerViewSelectedNumber(BWBasePickerView&, int32_t change) override {
    changes.push_back(change);
  }
  std::vector<int32_t> take() { return std::exchange(changes, {}); }
};

class FilePage : public PickerTest {
 protected:
  void SetUp() override {
    PickerTest::SetUp();
    useFiles();
    received = BWUtils::dirOfRemoteStoreRoot();
    host = std::make_shared<PageHost>();
    ui.setRoot(host);
    ui.settle();
  }
  fs::path absolute(const std::string& stored) const { return BWUtils::absolutePath(stored); }
  std::string stored(const std::string& below) const { return received + "/" + below; }
  void file(const std::string& below) { writeText(absolute(stored(below)), "bytes"); }
  // The page, opened where it starts (the top of Documents) and then, unless asked not to,
  // walked into the received-files folder as a user would.
  std::shared_ptr<BWPickerFileView> page(bool intoReceived = true) {
    auto views = ui::Storyboard::shared().loadNibNamed(BWPickerFileView::kNibName, nullptr);
    auto made = std::dynamic_pointer_cast<BWPickerFileView>(views.at(0));
    made->setupUi();
    made->delegate = counter;
    made->setFrame(host->view()->bounds());
    host->view()->addSubview(made);
    made->loadData();
    settleLoad();
    if (intoReceived) {
      EXPECT_TRUE(tapRow(*made, "Received"));
    }
    return made;
  }
  void settleLoad() {
    waitFor([] { return ui::Toast::visibleToasts().empty(); });
  }
  std::vector<std::string> names(const BWPickerFileView& p) const {
    std::vector<std::string> out;
    for (const auto& e : p.data()) out.push_back(e->name().value_or(""));
    return out;
  }
  std::string title(const BWPickerFileView& p) const {
    return p.folderButton.lock()->currentTitle();
  }
  int row(const BWPickerFileView& p, const std::string& name) const {
    for (std::size_t i = 0; i < p.data().size(); ++i) {
      if (p.data()[i]->name() == name) return static_cast<int>(i);
    }
    return -1;
  }
  bool tapRow(BWPickerFileView& p, const std::string& name) {
    const int r = row(p, name);
    if (r < 0) return false;
    auto table = p.tableView.lock();
    table->scrollToRowAtIndexPath({0, r}, ui::ScrollPosition::Middle, false);
    ui.settle();
    const bool tapped = ui.tapRow(*table, {0, r});
    settleLoad();
    return tapped;
  }

  std::string received;
  std::shared_ptr<PageHost> host;
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

TEST_F(FilePage, StartsAtTheTopOfDocumentsAndWalksUpAndDown) {
  file("b.txt");
  file("A.txt");
  file(".hidden");
  fs::create_directories(absolute(stored("zeta/inner")));
  fs::create_directories(absolute(stored("Alpha")));
  writeText(documents() / "kept.pdf", "%PDF");
  auto p = page(false);
  EXPECT_TRUE(p->folderStack().empty());
  EXPECT_EQ(title(*p), BWLocalizedString("explore_file"));
  EXPECT_EQ(names(*p), (std::vector<std::string>{"Received", "kept.pdf"}));
  EXPECT_FALSE(p->folderView.lock()->hidden());
  ASSERT_TRUE(tapRow(*p, "Received"));
  EXPECT_EQ(title(*p), "Received");
  // Folders first, then files, names compared without case; hidden names never show.
  EXPECT_EQ(names(*p), (std::vector<std::string>{"Alpha", "zeta", "A.txt", "b.txt"}));
  EXPECT_FALSE(p->folderView.lock()->hidden());
  EXPECT_DOUBLE_EQ(p->tableView.lock()->frame().minY(), BWPickerFileView::kFolderBarHeight);
  // Down into a folder, then into the one inside it.
  ASSERT_TRUE(tapRow(*p, "zeta"));
  EXPECT_EQ(title(*p), "zeta");
  ASSERT_TRUE(tapRow(*p, "inner"));
  EXPECT_EQ(p->folderStack().size(), 3u);
  EXPECT_TRUE(p->data().empty());
  EXPECT_FALSE(p->noDataView()->hidden());  // an empty folder shows the placeholder
  EXPECT_EQ(p->noDataView()->text(), "");
  // The folder list: Documents on top, then the stack but the current folder, indented.
  p->folderClicked();
  auto list = p->selectView();
  ASSERT_TRUE(list);
  ui.settle();
  ASSERT_EQ(list->numberOfRowsInSection(0), 3);
  std::vector<std::string> rows;
  std::vector<double> lefts;
  for (int r = 0; r < 3; ++r) {
    auto cell = list->cellForRowAtIndexPath({0, r});
    rows.push_back(cell->textLabel()->text());
    lefts.push_back(cell->textLabel()->frame().minX());
  }
  EXPECT_EQ(rows,
            (std::vector<std::string>{BWLocalizedString("explore_file"), "Received", "zeta"}));
  EXPECT_LT(lefts[0], lefts[1]);
  EXPECT_LT(lefts[1], lefts[2]);
  EXPECT_DOUBLE_EQ(list->frame().size.height, 3 * list->rowHeight);
  EXPECT_FALSE(list->scrollEnabled);
  // A row of the list goes back to that folder.
  ASSERT_TRUE(ui.tapRow(*list, {0, 1}));
  settleLoad();
  EXPECT_FALSE(p->selectView());
  EXPECT_EQ(p->folderStack().size(), 1u);
  EXPECT_EQ(title(*p), "Received");
  // Up to Documents, titled "explore_file"; from there neither the list nor up do anything.
  p->upFolder();
  settleLoad();
  EXPECT_TRUE(p->folderStack().empty());
  EXPECT_EQ(title(*p), BWLocalizedString("explore_file"));
  EXPECT_EQ(names(*p), (std::vector<std::string>{"Received", "kept.pdf"}));
  p->folderClicked();
  EXPECT_FALSE(p->selectView());
  p->upFolder();
  settleLoad();
  EXPECT_EQ(title(*p), BWLocalizedString("explore_file"));
}

TEST_F(FilePage, ADeepStackListsFiveRowsThatScroll) {
  fs::create_directories(absolute(stored("a/b/c/d/e")));
  auto p = page();
  for (const char* name : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(tapRow(*p, name)) << name;
  ASSERT_EQ(p->folderStack().size(), 6u);
  p->folderClicked();
  auto list = p->selectView();
  ASSERT_TRUE(list);
  EXPECT_DOUBLE_EQ(list->frame().size.height, 5 * list->rowHeight);
  EXPECT_TRUE(list->scrollEnabled);
  p->folderClicked();
  EXPECT_FALSE(p->selectView());
}

// The bar holds the way up to Documents: it shows also over a received folder without
// sub-folders.
TEST_F(FilePage, TheFolderBarAlwaysOffersTheWayUp) {
  file("only.txt");
  writeText(documents() / "uploaded.pdf", "%PDF");
  auto p = page();
  EXPECT_FALSE(p->folderView.lock()->hidden());
  EXPECT_DOUBLE_EQ(p->tableView.lock()->frame().minY(), BWPickerFileView::kFolderBarHeight);
  ASSERT_TRUE(ui.tap(p->upButton.lock().get()));
  settleLoad();
  EXPECT_EQ(names(*p), (std::vector<std::string>{"Received", "uploaded.pdf"}));
}

TEST_F(FilePage, PicksSelectAllAndDeselectAll) {
  fs::create_directories(absolute(stored("folder")));
  for (const char* name : {"a.txt", "b.txt", "c.txt", "folder/x.txt"}) file(name);
  auto p = page();
  ASSERT_TRUE(tapRow(*p, "b.txt"));
  EXPECT_EQ(counter->take(), std::vector<int32_t>{1});
  ASSERT_TRUE(tapRow(*p, "b.txt"));
  ASSERT_TRUE(tapRow(*p, "c.txt"));
  EXPECT_EQ(counter->take(), (std::vector<int32_t>{-1, 1}));
  // Select all adds only the files not picked yet; folders are not picked.
  p->selectAll();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{2});
  ASSERT_TRUE(tapRow(*p, "folder"));
  ASSERT_TRUE(tapRow(*p, "x.txt"));
  counter->take();
  // Handed over in picking order, each a new file item of its path.
  std::vector<std::string> paths;
  for (const auto& item : p->getSelectedItems()) paths.push_back(item->filePath().value_or(""));
  EXPECT_EQ(paths, (std::vector<std::string>{stored("c.txt"), stored("a.txt"), stored("b.txt"),
                                             stored("folder/x.txt")}));
  // Deselect all counts every pick, of every folder.
  p->deselectAll();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{-4});
  EXPECT_TRUE(p->getSelectedItems().empty());
  // In a folder of folders only, select all picks nothing and says so.
  p->upFolder();
  settleLoad();
  p->upFolder();
  settleLoad();
  p->selectAll();
  EXPECT_EQ(counter->take(), std::vector<int32_t>{0});
}

TEST_F(FilePage, PicksFollowDeletionsAndRenamesOfTheirFolder) {
  for (const char* name :
       {"album/one.txt", "album/deep/two.txt", "album/deep/three.txt", "keep.txt"})
    file(name);
  auto p = page();
  // Picked in their folders: the page lists one folder at a time, the picks stay.
  for (const char* name : {"album", "one.txt", "deep", "two.txt", "three.txt"})
    ASSERT_TRUE(tapRow(*p, name)) << name;
  p->upFolder();
  settleLoad();
  p->upFolder();
  settleLoad();
  ASSERT_TRUE(tapRow(*p, "keep.txt"));
  counter->take();
  // A rename of the folder keeps the three picked under their new paths, and says nothing.
  BWFileManager::defaultManager().onRenameDirToPath(stored("album"), stored("trip"));
  ui.settle();  // announced on the main loop
  EXPECT_TRUE(counter->take().empty());
  EXPECT_EQ(p->selected(),
            (std::vector<std::string>{stored("trip/one.txt"), stored("trip/deep/two.txt"),
                                      stored("trip/deep/three.txt"), stored("keep.txt")}));
  // Its deletion drops all three at once.
  BWFileManager::defaultManager().onDeleteDir(stored("trip"));
  ui.settle();  // announced on the main loop
  EXPECT_EQ(counter->take(), std::vector<int32_t>{-3});
  // A file renamed follows; one deleted is dropped.
  BWFileManager::defaultManager().onRenameFileToPath(stored("keep.txt"), stored("kept.txt"));
  ui.settle();  // announced on the main loop
  EXPECT_EQ(p->selected(), std::vector<std::string>{stored("kept.txt")});
  BWFileManager::defaultManager().onDeleteFile(stored("kept.txt"));
  ui.settle();  // announced on the main loop
  EXPECT_EQ(counter->take(), std::vector<int32_t>{-1});
}

TEST_F(FilePage, TheListFollowsChangesOfTheShownFolderOnly) {
  file("a.txt");
  fs::create_directories(absolute(stored("other")));
  auto p = page();
  file("b.txt");
  BWFileManager::defaultManager().onReceivedFile(stored("b.txt"));
  ui.settle();  // announced on the main loop
  fs::create_directories(absolute(stored("new")));
  BWFileManager::defaultManager().onCreateDir(stored("new"));
  ui.settle();  // announced on the main loop
  file("other/c.txt");
  BWFileManager::defaultManager().onReceivedFile(stored("other/c.txt"));
  ui.settle();  // announced on the main loop
  EXPECT_EQ(names(*p), (std::vector<std::string>{"new", "other", "a.txt", "b.txt"}));
  BWFileManager::defaultManager().onRenameFileToPath(stored("a.txt"), stored("z.txt"));
  ui.settle();  // announced on the main loop
  BWFileManager::defaultManager().onRenameDirToPath(stored("new"), stored("Newer"));
  ui.settle();  // announced on the main loop
  EXPECT_EQ(names(*p), (std::vector<std::string>{"Newer", "other", "b.txt", "z.txt"}));
  BWFileManager::defaultManager().onRenameFileToPath(stored("b.txt"), stored("other/b.txt"));
  ui.settle();  // announced on the main loop
  EXPECT_EQ(names(*p), (std::vector<std::string>{"Newer", "other", "z.txt"}));
}

// Removed in the panel while its folder is not shown: unpicked, and clear when shown again.
TEST_F(FilePage, ARemovalFromThePanelUnpicks) {
  fs::create_directories(absolute(stored("sub")));
  file("a.txt");
  auto p = page();
  ASSERT_TRUE(tapRow(*p, "a.txt"));
  ASSERT_TRUE(tapRow(*p, "sub"));
  counter->take();
  p->updateMedia(BWFileItem::initWithFilePath(stored("a.txt")));
  EXPECT_EQ(counter->take(), std::vector<int32_t>{-1});
  p->upFolder();
  settleLoad();
  auto cell = std::dynamic_pointer_cast<BWPickFileCell>(
      p->tableView.lock()->cellForRowAtIndexPath({0, row(*p, "a.txt")}));
  ASSERT_TRUE(cell);
  EXPECT_FALSE(cell->btnRadio.lock()->selected());
  p->updateMedia(BWFileItem::initWithFilePath(stored("a.txt")));  // not picked: nothing
  EXPECT_TRUE(counter->take().empty());
}

// Names with controls and bad bytes are shown escaped or left out; a folder that cannot be
// read or a link that loops lists as empty; nothing else changes.
TEST_F(FilePage, NamesAndFoldersThatAreNotWhatTheySeem) {
  file(
      "ring\x07"
      "\xe2\x80\xae"
      "bell.txt");
  file("bad\xff.txt");
  fs::create_directories(absolute(stored("locked")));
  file("locked/secret.txt");
  ::chmod(absolute(stored("locked")).c_str(), 0);
  fs::create_symlink(absolute(stored("loop")), absolute(stored("loop")));
  auto p = page();
  const int r = row(*p,
                    "ring\x07"
                    "\xe2\x80\xae"
                    "bell.txt");
  ASSERT_GE(r, 0);
  auto cell =
      std::dynamic_pointer_cast<BWPickFileCell>(p->tableView.lock()->cellForRowAtIndexPath({0, r}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->lblTitle.lock()->text(), "ring\\x07\\u202ebell.txt");
  EXPECT_EQ(row(*p, "bad\xff.txt"), -1);
  const bool root = ::geteuid() == 0;  // root reads a folder of mode 0 all the same
  ASSERT_TRUE(tapRow(*p, "locked"));
  EXPECT_EQ(p->data().empty(), !root);
  ::chmod(absolute(stored("locked")).c_str(), 0700);
}

}  // namespace
}  // namespace picker_test
