// The entry sheet and what changes the list: deleting, importing, file notifications, renames,
// and the notice of songs imported automatically.
#include <sys/mount.h>
#include <sys/stat.h>

#include <optional>

#include "FilesScreenSupport.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/foundation/utils/BWMediaUtils.h"
#include "fixtures/MediaFiles.h"
#include "fixtures/TmpfsMount.h"
#include "platform/locale/LocalizedFormat.h"

namespace files_test {
namespace {

using Sheet = FilesScreen;

// Keeps the order of `keys`, so a comparison with a sheet's titles checks the order of the
// commands as well as their presence.
std::vector<std::string> titlesOf(const std::vector<const char*>& keys) {
  std::vector<std::string> out;
  for (const char* key : keys) out.push_back(BWLocalizedString(key));
  return out;
}

// One sheet is opened per kind of entry, and its whole title list is compared, so a command too
// many fails as surely as a missing one.
TEST_F(Sheet, EachEntryOffersItsCommands) {
  // A video the photo library takes (media type 3), told by its content.
  ASSERT_TRUE(testing_support::makeSplitVideo(absolute(stored("movie.MP4"))));
  file("fake.mp4");  // no video inside: offered to the music list and the videos only
  file("picture.jpg");
  file("notes.txt");
  folder("docs");
  show();
  struct Case {
    std::string name;
    std::vector<const char*> keys;
  } cases[] = {
      {"movie.MP4",
       {"open", "open_in", "delete", "import", "import_system", "import_my_music", "cancel"}},
      {"fake.mp4", {"open", "open_in", "delete", "import_system", "import_my_music", "cancel"}},
      {"picture.jpg", {"open", "open_in", "delete", "import", "cancel"}},
      {"notes.txt", {"open", "open_in", "delete", "cancel"}},
      {"docs", {"open", "open_in", "delete", "cancel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(openSheet(c.name), titlesOf(c.keys));
    auto alert = ui::AlertCenter::shared().visible();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), c.name);
    ASSERT_TRUE(alert->cancelIndex());
    // Cancel is the last key of each case: index 6 of the seven for movie.MP4, index 3 of the four
    // for notes.txt.
    EXPECT_EQ(*alert->cancelIndex(), c.keys.size() - 1);
    // Closes the sheet before the next case opens its own, so that visible() cannot return the
    // previous entry's alert.
    EXPECT_TRUE(press("cancel"));
  }
  // "open" on a folder enters it.
  openSheet("docs");
  press("open");
  settleLoad();
  EXPECT_EQ(screen->titleLabel->text(), "docs");
}

TEST_F(Sheet, DeleteRemovesTheRowAndTheFileAndALinkOnlyTheLink) {
  const std::string keep = file("keep.txt");
  const std::string gone = file("gone.txt");
  // Two levels deep, so deleting "tree" has to remove a folder that is not empty.
  const std::string tree = file("tree/inner/deep.txt");
  // A link inside Documents to a file that must survive its link's deletion.
  fs::create_symlink(absolute(keep), absolute(stored("link.txt")));
  show();
  ASSERT_EQ(rows(), (std::vector<std::string>{"tree/", "gone.txt", "keep.txt", "link.txt"}));
  for (const char* name : {"gone.txt", "link.txt", "tree"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(openSheet(name).empty());
    ASSERT_TRUE(press("delete"));
  }
  EXPECT_EQ(rows(), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(table().numberOfRowsInSection(0), 1);
  EXPECT_FALSE(fs::exists(absolute(gone)));
  EXPECT_FALSE(fs::exists(absolute(stored("tree"))));
  // symlink_status looks at the link itself, where exists() would follow it to its target; a link
  // left dangling would be noticed too.
  EXPECT_FALSE(fs::symlink_status(absolute(stored("link.txt"))).type() != fs::file_type::not_found);
  // Fails if deleting link.txt had followed the link and removed its target.
  EXPECT_TRUE(fs::exists(absolute(keep)));
  EXPECT_TRUE(toastTexts().empty());
}

// By the keyboard: the arrows move the table's focus, Menu opens the focused row's sheet and
// Delete deletes the focused row.
TEST_F(Sheet, TheKeyboardReachesTheSheetAndDeletes) {
  file("a.txt");
  file("b.txt");
  show();
  // Ten presses at most: a table that Tab cannot reach fails at the assertion below instead of
  // looping forever.
  for (int i = 0; i < 10 && ui.app().focusedView() != &table(); ++i) ui.pressKey(ui::Key::Tab);
  ASSERT_EQ(ui.app().focusedView(), &table());
  ui.pressKey(ui::Key::Down);
  ASSERT_TRUE(table().focusedRow());
  // The row is asked for, not assumed to be the first or second. Its name is taken now because
  // after the deletion the same index would mean another row, or none.
  const int focused = table().focusedRow()->row;
  const std::string name = rows().at(static_cast<std::size_t>(focused));
  ui.pressKey(ui::Key::Menu);
  ui.settle();
  auto alert = ui::AlertCenter::shared().visible();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), name);
  press("cancel");
  // Pressed without focusing the table again, so the focus has to be back on the same row once the
  // sheet is cancelled.
  ui.pressKey(ui::Key::Delete);
  ui.settle();
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(rowOf(name), -1);
  EXPECT_FALSE(fs::exists(absolute(stored(name))));
}

TEST_F(Sheet, AFailedRemovalListsTheFolderAgainWithAToast) {
  // A folder whose entries cannot be removed: read-only for a user, a read-only file system
  // for root (who removes from a read-only folder anyway).
  const fs::path ro = absolute(folder("ro"));
  // Declared at the test's scope so that the mount outlasts the `if` and is still there for the
  // last check. It stays empty for an ordinary user, and the later steps choose between remount
  // and chmod by that.
  std::optional<testing_support::TmpfsMount> mount;
  if (::geteuid() == 0) {
    mount.emplace(ro, "1m");
    ASSERT_TRUE(mount->mounted()) << mount->error();
  }
  // Written after the mount, which would otherwise hide it, and before the folder turns read-only,
  // when it could no longer be created.
  const std::string stays = file("ro/stays.txt");
  if (mount) {
    ASSERT_EQ(::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  } else {
    ::chmod(ro.c_str(), 0555);
  }
  show();
  ASSERT_TRUE(tapRow("ro"));
  openSheet("stays.txt");
  press("delete");
  settleLoad();
  // Write permission comes back before the checks, whose results do not depend on it, so the
  // folder can be cleaned up afterwards.
  if (!mount) ::chmod(ro.c_str(), 0755);
  EXPECT_EQ(rows(), std::vector<std::string>{"stays.txt"});
  EXPECT_EQ(toastTexts(), std::vector<std::string>{formatted("delete_file_failed", "stays.txt")});
  EXPECT_TRUE(fs::exists(absolute(stays)));
}

// The fixture's importSucceeds and importConsumes decide how each import ends. In the table
// rowStays is the opposite of consumes: kept.mp4 serves two cases because neither import takes it
// away.
TEST_F(Sheet, ImportsByTypeWithTheirToastsAndTheRowGoesWithItsFile) {
  file("movie.mp4");
  file("photo.jpg");
  file("kept.mp4");
  show();
  struct Case {
    std::string name;
    const char* key;
    int type;
    bool succeeds, consumes;
    const char* toast;
    bool rowStays;
  } cases[] = {
      {"photo.jpg", "import", 2, true, true, "import_success", false},
      {"kept.mp4", "import_system", 1, true, false, "import_success", true},
      {"kept.mp4", "import_my_music", 0, false, false, "import_fail_error", true},
      {"movie.mp4", "import_my_music", 0, true, true, "import_success", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.key);
    importSucceeds = c.succeeds;
    importConsumes = c.consumes;
    imports.clear();
    // Clears the previous case's toast and lets three seconds pass; a toast left over would end
    // the wait below at once and be compared in place of the new one.
    ui::Toast::hideAll();
    ui.advance(3);
    ASSERT_FALSE(openSheet(c.name).empty());
    ASSERT_TRUE(press(c.key));
    ASSERT_TRUE(waitFor([&] { return !toastTexts().empty(); }));
    // One import per command, recorded as the type and the stored path: "2 " and the path of
    // photo.jpg in the first case.
    EXPECT_EQ(imports, std::vector<std::string>{std::to_string(c.type) + " " + stored(c.name)});
    EXPECT_EQ(toastTexts(), std::vector<std::string>{formatted(c.toast, c.name)});
    EXPECT_EQ(rowOf(c.name) != -1, c.rowStays);
  }
  EXPECT_EQ(rows(), std::vector<std::string>{"kept.mp4"});
  EXPECT_EQ(table().numberOfRowsInSection(0), 1);
}

using Notifications = FilesScreen;

// The list starts as elsewhere/, b.txt, d.txt and is changed by announcements alone, with no
// loadData() in between.
TEST_F(Notifications, ArrivalsInTheShownFolderTakeTheirSortedPlaceOnce) {
  file("b.txt");
  file("d.txt");
  folder("elsewhere");
  show();
  auto& manager = BWFileManager::defaultManager();
  // A transfer's arrival here, one elsewhere, and one announced twice (a file created while
  // the folder was read is both listed and announced).
  manager.onReceivedFile(file("C.txt"));
  // Belongs to a subfolder, so it must add no row here.
  manager.onReceivedFile(file("elsewhere/x.txt"));
  manager.onReceivedFile(absolute(file("a.txt")));  // absolute form: the same folder
  manager.onReceivedFile(stored("a.txt"));
  manager.onReceivedFile(stored("b.txt"));
  manager.onCreateDir(folder("Folder"));
  manager.onCreateDir(stored("Folder"));
  ui.settle();
  // Two folders and four files: the second announcements of a.txt and Folder, and that of the
  // listed b.txt, add nothing. C.txt falls between b.txt and d.txt because case is ignored.
  EXPECT_EQ(rows(), (std::vector<std::string>{"elsewhere/", "Folder/", "a.txt", "b.txt", "C.txt",
                                              "d.txt"}));
  EXPECT_EQ(table().numberOfRowsInSection(0), 6);
  // The test itself removes nothing from the disk: the rows have to go because of the
  // announcements. The one for elsewhere/x.txt must leave the row of its folder alone.
  manager.onDeleteFile(stored("b.txt"));
  manager.onDeleteDir(stored("Folder"));
  manager.onDeleteFile(stored("elsewhere/x.txt"));
  ui.settle();
  EXPECT_EQ(rows(), (std::vector<std::string>{"elsewhere/", "a.txt", "C.txt", "d.txt"}));
}

// These renames are only announced; the test moves no file, and other/x.txt was never created.
TEST_F(Notifications, RenamesWithinAndOutFollowOnesFromElsewhereWait) {
  file("a.txt");
  file("b.txt");
  folder("sub");
  folder("other");
  show();
  auto& manager = BWFileManager::defaultManager();
  manager.onRenameFileToPath(stored("a.txt"), stored("z.txt"));        // within: moves in the order
  manager.onRenameFileToPath(stored("b.txt"), stored("sub/b.txt"));    // out
  manager.onRenameFileToPath(stored("other/x.txt"), stored("x.txt"));  // in from elsewhere
  manager.onRenameDirToPath(stored("sub"), stored("Sub2"));
  ui.settle();
  // x.txt is absent: a rename from another folder adds no row by itself. Sub2/ follows other/
  // since case is ignored.
  EXPECT_EQ(rows(), (std::vector<std::string>{"other/", "Sub2/", "z.txt"}));
  const auto& data = screen->data();
  // The entries behind the rows must carry the new paths too, not just show the new names.
  EXPECT_EQ(data[1]->filePath(), stored("Sub2"));
  EXPECT_EQ(data[2]->filePath(), stored("z.txt"));
}

TEST_F(Notifications, TheCountOfImportedSongsIsToldOnce) {
  // Starts from a known count, so the two increases make exactly 2. They come before show(), since
  // the notice is given when the screen appears.
  BWUserDefaultUtils::resetCountOfImportFileAsMusic();
  BWUserDefaultUtils::increaseCountOfImportFileAsMusic();
  BWUserDefaultUtils::increaseCountOfImportFileAsMusic();
  show();
  ui.settle();
  auto alert = ui::AlertCenter::shared().visible();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "");
  EXPECT_EQ(alert->message(),
            ui::formatLocalized(BWLocalizedString("alert_count_import_music"), {std::int64_t{2}}));
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0].title, "OK");
  EXPECT_TRUE(ui.pressAlertButton("OK"));
  // Back at zero, which is what keeps the next appearance silent.
  EXPECT_EQ(BWUserDefaultUtils::getCountOfImportFileAsMusic(), 0);
  // Appearing again (back from a screen above it) tells nothing.
  screen->viewDidAppear(false);
  ui.settle();
  EXPECT_FALSE(ui::AlertCenter::shared().visible());
}

}  // namespace
}  // namespace files_test
