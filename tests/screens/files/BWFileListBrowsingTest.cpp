// The browser walking its folders: the empty store, up to Documents and down again, the order
// of rows, and names and folders that are not what they seem.
#include <sys/stat.h>

#include "FilesScreenSupport.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWMediaUtils.h"
#include "app/screens/picker/BWPickFileCell.h"
#include "fixtures/MediaFiles.h"
#include "platform/locale/LocalizedFormat.h"

namespace files_test {
namespace {

using Browsing = FilesScreen;

TEST_F(Browsing, AnEmptyStoreShowsThePlaceholderAndAnEmptySubFolderAnEmptyTable) {
  show();
  ASSERT_TRUE(screen->noDataView);
  EXPECT_FALSE(screen->noDataView->hidden());
  EXPECT_TRUE(table().hidden());
  EXPECT_EQ(screen->noDataView->text(), BWLocalizedString("no_data_my_file"));
  EXPECT_EQ(screen->titleLabel->text(), BWLastPathComponent(received));

  folder("empty");
  screen->loadData();
  settleLoad();
  ASSERT_EQ(rows(), std::vector<std::string>{"empty/"});
  EXPECT_TRUE(screen->noDataView->hidden());
  tapRow("empty");
  EXPECT_EQ(screen->titleLabel->text(), "empty");
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(table().hidden());
  EXPECT_TRUE(screen->noDataView->hidden());
}

TEST_F(Browsing, UpFromTheStoreReachesDocumentsWhereUpIsDisabled) {
  file("a.txt");
  show();
  EXPECT_TRUE(screen->upButton->enabled());
  ui.tap(screen->upButton.get());
  settleLoad();
  EXPECT_TRUE(screen->folderStack().empty());
  EXPECT_EQ(screen->titleLabel->text(), BWLocalizedString("file_manager"));
  EXPECT_FALSE(screen->upButton->enabled());
  // The store is a folder of Documents; an empty Documents would show an empty table too.
  EXPECT_NE(rowOf(BWLastPathComponent(received)), -1);
  EXPECT_TRUE(screen->noDataView->hidden());
  screen->upFolder();  // nothing above Documents
  EXPECT_TRUE(screen->folderStack().empty());
  ASSERT_TRUE(tapRow(BWLastPathComponent(received)));
  EXPECT_TRUE(screen->upButton->enabled());
  EXPECT_EQ(rows(), std::vector<std::string>{"a.txt"});
}

TEST_F(Browsing, FoldersComeFirstThenNamesWithoutRegardToCase) {
  for (const char* name : {"b.txt", "A.txt", "c.jpg", "_x.pdf", "a2.txt"}) file(name);
  for (const char* name : {"zeta", "Alpha", "beta"}) folder(name);
  show();
  EXPECT_EQ(rows(), (std::vector<std::string>{"Alpha/", "beta/", "zeta/", "_x.pdf", "A.txt",
                                              "a2.txt", "b.txt", "c.jpg"}));
  // The previews follow the rows' order, files only.
  ASSERT_EQ(screen->previews().size(), 5u);
  EXPECT_EQ(screen->previews().front(), absolute(stored("_x.pdf")));
  EXPECT_EQ(table().numberOfRowsInSection(0), 8);
}

// Names from peers are shown escaped; a folder that cannot be read lists nothing and says so;
// a link out of Documents is not listed at all.
TEST_F(Browsing, HostileNamesAndFoldersChangeNothingElse) {
  file("bad\x1b[31mred.txt");
  file("evil\xE2\x80\xAEtxt.exe");
  const fs::path outside = mHome.path() / "outside";
  fs::create_directories(outside);
  testing_support::writeText(outside / "secret.txt", "secret");
  fs::create_symlink(outside, absolute(stored("way-out")));
  fs::create_symlink(outside / "secret.txt", absolute(stored("secret-link.txt")));
  show();
  EXPECT_EQ(rowOf("way-out"), -1);
  EXPECT_EQ(rowOf("secret-link.txt"), -1);
  for (const char* name : {"bad\x1b[31mred.txt", "evil\xE2\x80\xAEtxt.exe"}) {
    auto cell = std::dynamic_pointer_cast<BWPickFileCell>(cellOf(name));
    ASSERT_TRUE(cell) << name;
    const std::string shown = cell->lblTitle.lock()->text();
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xE2\x80\xAE"), std::string::npos) << shown;
  }

  if (::geteuid() != 0) {  // root reads every folder
    const std::string locked = folder("locked");
    file("locked/inside.txt");
    ::chmod(absolute(locked).c_str(), 0);
    screen->loadData();
    settleLoad();
    ASSERT_TRUE(tapRow("locked"));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(toastTexts(), std::vector<std::string>{BWLocalizedString("folder_unreadable")});
    ::chmod(absolute(locked).c_str(), 0755);
  }
}

// Thousands of entries list with types from their names: no file is opened to type it (a
// real video among them is typed as its name says, not as its content would).
TEST_F(Browsing, ALargeFolderIsTypedByNames) {
  const fs::path big = absolute(folder("big"));
  for (int i = 0; i < 3000; ++i) {
    testing_support::writeText(big / ("pic" + std::to_string(i) + ".jpg"), "");
  }
  ASSERT_TRUE(testing_support::makeSplitVideo(big / "real.mp4"));
  show();
  ASSERT_TRUE(tapRow("big"));
  ASSERT_EQ(screen->data().size(), 3001u);
  int images = 0;
  for (const auto& entry : screen->data()) {
    auto item = std::dynamic_pointer_cast<BWFileItem>(entry);
    ASSERT_TRUE(item);
    images += item->type() == BWMediaType::Image;
  }
  EXPECT_EQ(images, 3000);
  auto video = std::dynamic_pointer_cast<BWFileItem>(screen->data().at(rowOf("real.mp4")));
  EXPECT_EQ(video->type(), BWMediaType::Unknown);
  // Only the rows on screen have cells.
  EXPECT_LT(table().cellsMade(), 40u);
}

}  // namespace
}  // namespace files_test
