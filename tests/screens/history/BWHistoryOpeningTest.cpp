// The history screen opening records: taps, the viewers (stand-ins until their screens come),
// the desktop's preview or another application, contacts and their import, bad records.
#include "HistoryScreenSupport.h"

#include "app/content/BWMediaItem.h"
#include "app/media/BWMusicPlayList.h"
#include "app/screens/viewers/BWVideoFileOpener.h"
#include "app/screens/viewers/mvMoviePlayerController.h"
#include "app/ui/desktop/BWDesktopFileOpener.h"
#include "fixtures/VCardFixtures.h"
#include "screens/ContactCardSupport.h"

namespace history_test {
namespace {

class HistoryOpening : public HistoryScreen {
 protected:
  // The top of the navigation stack, as the given class.
  template <class T>
  T* top() {
    driver.advance(1);
    return dynamic_cast<T*>(nav->topViewController());
  }
  std::string absolute(const std::string& stored) { return BWUtils::absolutePath(stored); }
};

TEST_F(HistoryOpening, HeadingsAndTheLoadingRowOpenNothing) {
  addRecord({.contentType = 5, .name = "a.pdf", .filePath = documentFile("a.pdf")});
  afterFirstBatch = [&] {
    // The loading row, while it shows.
    EXPECT_FALSE(screen->tableViewWillSelectRowAtIndexPath(table(), {0, 2}));
  };
  showAndLoad();
  EXPECT_TRUE(tapRow(0));  // the heading
  driver.advance(1);
  EXPECT_TRUE(opener->calls.empty());
  EXPECT_TRUE(toastTexts().empty());
  EXPECT_EQ(nav->topViewController(), screen.get());
  // A tap never leaves a row selected.
  tapRow(1);
  EXPECT_FALSE(table().indexPathForSelectedRow());
  EXPECT_EQ(opener->calls, std::vector<std::string>{"preview " + absolute(documentFile("a.pdf"))});
}

// A received record opens only once it arrived whole; a sent one whatever its status.
TEST_F(HistoryOpening, AReceivedRecordThatDidNotArriveCannotBeOpened) {
  const std::string file = documentFile("a.pdf");
  addRecord({.shareType = 1,
             .contentType = 5,
             .name = "failed.pdf",
             .status = 3,
             .errorCode = 6,
             .filePath = file});
  addRecord({.shareType = 1,
             .contentType = 5,
             .name = "cut.pdf",
             .status = 1,
             .time = "2024-03-10 11:00:00",
             .filePath = file});
  addRecord({.contentType = 5,
             .name = "sent.pdf",
             .status = 3,
             .errorCode = 6,
             .time = "2024-03-10 10:00:00",
             .filePath = file});
  showAndLoad();
  // Said as what it is, by its name: not a file no program takes.
  const std::string names[] = {"", "failed.pdf", "cut.pdf"};
  for (int row : {1, 2}) {
    tapRow(row);
    EXPECT_EQ(toastTexts(), std::vector<std::string>{BWNotReceivedText(names[row])}) << row;
    dismissToasts();
  }
  EXPECT_TRUE(opener->calls.empty());
  tapRow(3);
  EXPECT_EQ(opener->calls, std::vector<std::string>{"preview " + absolute(file)});
  // The command panel's view command applies the same rule.
  screen->viewItem(*cellAt(1));
  EXPECT_EQ(toastTexts(), std::vector<std::string>{BWNotReceivedText("failed.pdf")});
}

// Texts in any encoding go to the desktop's program as they are: opening never writes to them.
TEST_F(HistoryOpening, TextsAreOpenedAsTheyAre) {
  const std::string texts[] = {"UTF-8 notes\n", "\xC4\xE3\xBA\xC3", std::string("\xFF\xFEh\0", 4)};
  const std::string files[] = {documentFile("a.txt", texts[0]), documentFile("b.txt", texts[1]),
                               documentFile("c.txt", texts[2])};
  for (int i = 0; i < 3; ++i) {
    addRecord({.shareType = 1,
               .contentType = 5,
               .name = fs::path(files[i]).filename().string(),
               .time = "2024-03-10 1" + std::to_string(i) + ":00:00",
               .filePath = files[i]});
  }
  showAndLoad();
  for (int row = 1; row <= 3; ++row) tapRow(row);
  ASSERT_EQ(opener->calls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(testing_support::readText(absolute(files[i])), texts[i]) << files[i];
  }
}

// The photo viewer pages through every photo of the loaded list, sent ones (with an error
// too) and received ones without an error, from the tapped one.
TEST_F(HistoryOpening, APhotoOpensTheViewerAtItsPlaceAmongThePhotos) {
  registerViewers();
  addRecord({.name = "p1.jpg", .time = "2024-03-10 12:00:00"});
  addRecord({.shareType = 1,
             .name = "failed.jpg",
             .status = 3,
             .errorCode = 6,
             .time = "2024-03-10 11:50:00"});
  addRecord({.contentType = 5, .name = "doc.pdf", .time = "2024-03-10 11:40:00"});
  addRecord(
      {.name = "sent-failed.jpg", .status = 3, .errorCode = 6, .time = "2024-03-10 11:30:00"});
  addRecord({.shareType = 1, .name = "p2.jpg", .time = "2024-03-09 11:20:00"});
  addRecord({.name = "p3.jpg", .time = "2024-03-09 11:10:00"});
  showAndLoad();
  ASSERT_EQ(rows(),
            (std::vector<std::string>{"# 2024-03-10", "p1.jpg", "failed.jpg", "doc.pdf",
                                      "sent-failed.jpg", "# 2024-03-09", "p2.jpg", "p3.jpg"}));
  tapRow(7);
  auto* viewer = top<PhotoViewerStandIn>();
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->currentIndex, 3);
  auto source = viewer->datasource.lock();
  ASSERT_TRUE(source);
  EXPECT_EQ(source, screen->photoDatasource());  // the screen keeps it: the viewer holds it weakly
  EXPECT_FALSE(source->viewPhotoControllerCanSelectd());
  std::vector<std::string> titles;
  for (uint32_t i = 0; i < source->viewPhotoControllerNumberOfPhoto(); ++i) {
    titles.push_back(source->viewPhotoControllerTitleForIndex(i));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"p1.jpg", "sent-failed.jpg", "p2.jpg", "p3.jpg"}));
  // A photo whose file has gone leaves its page empty.
  EXPECT_FALSE(source->viewPhotoControllerImageForIndex(0));
  EXPECT_FALSE(source->viewPhotoControllerImageForIndex(99));
}

TEST_F(HistoryOpening, PhotosAndSongsWithAnErrorDoNotOpen) {
  registerViewers();
  addRecord({.name = "sent-failed.jpg", .status = 3, .errorCode = 6});
  addRecord({.contentType = 0,
             .name = "song.mp3",
             .status = 3,
             .errorCode = 8,
             .time = "2024-03-10 11:00:00"});
  showAndLoad();
  for (int row : {1, 2}) {
    tapRow(row);
    EXPECT_TRUE(toastShows("not_open")) << row;
    dismissToasts();
  }
  EXPECT_EQ(nav->topViewController(), screen.get());
}

TEST_F(HistoryOpening, ASongPlaysOnItsOwnInThePlayer) {
  registerViewers();
  addRecord(
      {.shareType = 1, .contentType = 0, .name = "song.mp3", .filePath = documentFile("song.mp3")});
  showAndLoad();
  tapRow(1);
  auto* player = top<MusicPlayerStandIn>();
  ASSERT_TRUE(player);
  ASSERT_TRUE(player->list);
  EXPECT_EQ(player->list->size(), 1u);
  EXPECT_EQ(player->list->cycleMode(), 2);
  EXPECT_TRUE(player->autoPlay);
}

TEST_F(HistoryOpening, AnAlbumOfPhotosOrVideosOpensTheGridOtherCollectionsNothing) {
  registerViewers();
  addRecord({.recordType = 1, .contentType = 2, .name = "Holiday"});
  addRecord({.recordType = 1, .contentType = 1, .name = "Clips", .time = "2024-03-10 11:00:00"});
  addRecord({.recordType = 1, .contentType = 5, .name = "Folder", .time = "2024-03-10 10:00:00"});
  showAndLoad();
  tapRow(1);
  auto* grid = top<AlbumGridStandIn>();
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->albumName, "Holiday");
  EXPECT_TRUE(grid->showImage);
  EXPECT_FALSE(grid->showVideo);
  nav->popViewController(false);
  driver.settle();
  tapRow(2);
  grid = top<AlbumGridStandIn>();
  ASSERT_TRUE(grid);
  EXPECT_FALSE(grid->showImage);
  EXPECT_TRUE(grid->showVideo);
  nav->popViewController(false);
  driver.settle();
  tapRow(3);
  EXPECT_EQ(top<ui::ViewController>(), screen.get());
  EXPECT_TRUE(toastTexts().empty());
}

// Until the viewers' screens exist, a photo, a song or an album opens as its file or folder.
TEST_F(HistoryOpening, WithoutTheViewersRecordsOpenInThePreviewOrAnotherApplication) {
  const std::string photo = documentFile("p.jpg");
  const std::string song = documentFile("s.mp3");
  const std::string album = documentFile("Album/one.jpg");
  addRecord({.shareType = 1, .name = "p.jpg", .filePath = photo});
  addRecord({.shareType = 1,
             .contentType = 0,
             .name = "s.mp3",
             .time = "2024-03-10 11:00:00",
             .filePath = song});
  addRecord({.shareType = 1,
             .recordType = 1,
             .contentType = 2,
             .name = "Album",
             .time = "2024-03-10 10:00:00",
             .filePath = std::string(BWUtils::kDocumentBase) + "/Album"});
  showAndLoad();
  for (int row : {1, 2, 3}) tapRow(row);
  EXPECT_EQ(opener->calls, (std::vector<std::string>{
                               "preview " + absolute(photo), "preview " + absolute(song),
                               "preview " + (mHome.path() / "Documents" / "Album").string()}));
  (void)album;
}

// A video in the library plays; one that is only a file is previewed or handed over; one that
// can be neither says so, as a file does.
TEST_F(HistoryOpening, VideosPlayOrOpenAndSayWhenTheyCannot) {
  const std::string clip = documentFile("clip.mp4");
  addRecord({.shareType = 1, .contentType = 1, .name = "clip.mp4", .filePath = clip});
  addRecord({.shareType = 1,
             .contentType = 1,
             .name = "saved.mp4",
             .time = "2024-03-10 13:00:00",
             .filePath = clip,
             .itemExist = 1});
  addRecord({.shareType = 1,
             .contentType = 1,
             .name = "gone.mp4",
             .time = "2024-03-10 11:00:00",
             .filePath = std::string(BWUtils::kDocumentBase) + "/gone.mp4"});
  addRecord({.shareType = 1,
             .contentType = 5,
             .name = "gone.pdf",
             .time = "2024-03-10 10:00:00",
             .filePath = std::string(BWUtils::kDocumentBase) + "/gone.pdf"});
  showAndLoad();
  tapRow(1);  // in the store: played
  tapRow(2);  // a file: previewed
  EXPECT_EQ(opener->calls,
            (std::vector<std::string>{"play " + absolute(clip), "preview " + absolute(clip)}));
  opener->calls.clear();
  opener->previewable = false;
  opener->handsOver = false;
  tapRow(2);
  EXPECT_EQ(opener->calls, std::vector<std::string>{"open " + absolute(clip)});
  // The file is there and no program takes it: the toast names it.
  EXPECT_EQ(toastTexts(), std::vector<std::string>{BWNoProgramOpensText(absolute(clip))});
  dismissToasts();
  for (int row : {3, 4}) {  // files that have gone: said so, by their names
    tapRow(row);
    EXPECT_EQ(toastTexts(),
              std::vector<std::string>{BWFileGoneText(row == 3 ? "gone.mp4" : "gone.pdf")})
        << row;
    dismissToasts();
  }
}

// With the application's opener, a video plays in the built-in player whether it is in the
// library (played) or only a file (previewed), presented over the history.
TEST_F(HistoryOpening, VideosOpenTheBuiltInPlayer) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  BWUtils::setFileOpener(std::make_shared<BWVideoFileOpener>(opener));
  const std::string clip = documentFile("clip.mp4", "no picture in here");
  addRecord({.shareType = 1, .contentType = 1, .name = "clip.mp4", .filePath = clip});
  addRecord({.shareType = 1,
             .contentType = 1,
             .name = "saved.mp4",
             .time = "2024-03-10 13:00:00",
             .filePath = clip,
             .itemExist = 1});
  showAndLoad();
  for (int row : {1, 2}) {
    tapRow(row);
    driver.advance(0.5);
    auto* player = dynamic_cast<mvMoviePlayerController*>(driver.presented());
    ASSERT_TRUE(player) << row;
    EXPECT_EQ(player->player()->path(), absolute(clip));
    player->doneDidTouch();
    driver.advance(0.5);
    for (int i = 0; i < 5 && !driver.alerts().empty(); ++i) driver.pressAlertButton("Close");
  }
  EXPECT_TRUE(opener->calls.empty());
}

// Records whose path leads out of its folder, names a file of another home, an asset the
// library no longer has, or whose item row has gone: a toast, nothing opened.
TEST_F(HistoryOpening, RecordsWhoseFileIsGoneOrOutOfReachOpenNothing) {
  testing_support::writeText(mHome.path() / "secret.txt", "x");
  addRecord({.shareType = 1,
             .contentType = 5,
             .name = "escape.txt",
             .filePath = std::string(BWUtils::kDocumentBase) + "/../secret.txt"});
  addRecord({.shareType = 1,
             .contentType = 5,
             .name = "none.txt",
             .time = "2024-03-10 11:00:00",
             .withContent = false});
  addRecord({.shareType = 1,
             .contentType = 5,
             .name = "old.txt",
             .time = "2024-03-10 10:00:00",
             .filePath = "/home/somebody-else/.local/share/brindlow/Documents/old.txt"});
  addRecord({.contentType = 2,
             .name = "IMG_1.JPG",
             .time = "2024-03-10 09:00:00",
             .filePath = "assets-library://asset/asset.JPG?id=GONE&ext=JPG",
             .itemExist = 1});
  showAndLoad();
  // Each is no longer here as far as the person can tell, and said so by the record's name; a
  // record whose item row went with its name can only say it cannot be opened.
  const std::vector<std::string> said[] = {
      {BWFileGoneText("escape.txt")},
      {BWLocalizedString("not_open")},
      {BWFileGoneText("old.txt")},
      {BWFileGoneText("IMG_1.JPG")},
  };
  for (int row : {1, 2, 3, 4}) {
    tapRow(row);
    EXPECT_EQ(toastTexts(), said[row - 1]) << row;
    dismissToasts();
  }
  EXPECT_TRUE(opener->calls.empty());
}

// Contacts: a sent one shows the card of the contact that was sent, a received one once
// imported its own; before, a tap asks to import it.
TEST_F(HistoryOpening, AReceivedContactIsImportedFromItsRowThenOpensItsCard) {
  const std::string card = documentFile("Received/contact/card.vcf", testing_support::kGoogleCard);
  addRecord({.shareType = 1, .contentType = 4, .name = "Bob Stone.vcf", .filePath = card});
  showAndLoad();
  ASSERT_EQ(BWHistoryCell::commandsForRecord(*cellAt(1)->shareRecord()).size(), 3u);
  tapRow(1);
  ASSERT_EQ(driver.alerts().size(), 1u);
  EXPECT_EQ(driver.alerts()[0]->message(), BWLocalizedString("confirm_import_contact"));
  EXPECT_EQ(driver.alerts()[0]->title(), BWUtils::systemDisplayName());
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("ok")));
  driver.settle();
  EXPECT_TRUE(toastShows("toast_import_contact_success"));
  EXPECT_FALSE(fs::exists(absolute(card)));
  auto people = BWContactLoader::allContactItems(nullptr);
  ASSERT_TRUE(people && people->size() == 1u);
  const int32_t id = std::stoi(*people->front()->contentId());
  // The same row, without a reload: its card, and two commands.
  EXPECT_EQ(BWHistoryCell::commandsForRecord(*cellAt(1)->shareRecord()).size(), 2u);
  tapRow(1);
  EXPECT_EQ(contactsViewed, std::vector<int32_t>{id});
  EXPECT_TRUE(driver.alerts().empty());
}

TEST_F(HistoryOpening, ContactCardsFollowTheirRecordIds) {
  const std::string id = contact_card_test::importAnnLee(mHome.path());
  ASSERT_FALSE(id.empty());
  // Sent: the card of the contact that was sent (its content id); received and imported: its
  // own (its path); ids that are no number, or name no contact, show nothing.
  addRecord({.contentType = 4, .name = "Ann.vcf", .contentId = id});
  addRecord({.shareType = 1,
             .contentType = 4,
             .name = "imported.vcf",
             .time = "2024-03-10 11:00:00",
             .filePath = id,
             .itemExist = 1});
  addRecord({.shareType = 1,
             .contentType = 4,
             .name = "word.vcf",
             .time = "2024-03-10 10:00:00",
             .filePath = "12 apples",
             .itemExist = 1});
  addRecord({.shareType = 1,
             .contentType = 4,
             .name = "gone.vcf",
             .time = "2024-03-10 09:00:00",
             .filePath = "4711",
             .itemExist = 1});
  showAndLoad();
  tapRow(1);
  tapRow(2);
  EXPECT_EQ(contactsViewed, (std::vector<int32_t>{std::stoi(id), std::stoi(id)}));
  EXPECT_TRUE(toastTexts().empty());
  for (int row : {3, 4}) {
    tapRow(row);
    EXPECT_TRUE(toastShows("not_open")) << row;
    dismissToasts();
  }
  EXPECT_EQ(contactsViewed.back(), 4711);  // asked, and no such contact
  EXPECT_EQ(contactsViewed.size(), 3u);    // "12 apples" is never asked for
}

// Through the screen's own handler (no stand-in): a contact's row shows its card over the
// history, line for line as the receive screen shows it; once the person is gone from the
// address book, the row says it cannot be opened and shows nothing.
TEST_F(HistoryOpening, TheRealHandlerShowsTheCardAsTheReceiveScreenDoes) {
  BWHistoryController::Services s = BWHistoryController::services();
  s.viewContact = BWHistoryController::Services::standard().viewContact;
  BWHistoryController::setServices(s);
  const std::string id = contact_card_test::importAnnLee(mHome.path());
  ASSERT_FALSE(id.empty());
  addRecord({.shareType = 1, .contentType = 4, .name = "Ann.vcf", .filePath = id, .itemExist = 1});
  showAndLoad();
  tapRow(1);
  driver.advance(1);
  EXPECT_EQ(contact_card_test::cardLines(driver.presented()), contact_card_test::kAnnLeeCard);
  EXPECT_TRUE(opener->calls.empty()) << "handed to the desktop instead";
  EXPECT_TRUE(toastTexts().empty());
  driver.presented()->dismissViewController(false);
  driver.advance(1);
  ASSERT_EQ(driver.presented(), nullptr);

  // Deleted from the address book by its owner.
  ASSERT_TRUE(contact_card_test::deleteFromAddressBook(id));
  tapRow(1);
  driver.advance(1);
  EXPECT_TRUE(toastShows("not_open"));
  EXPECT_EQ(driver.presented(), nullptr);
  EXPECT_TRUE(opener->calls.empty());
}

TEST_F(HistoryOpening, AnImportThatFailsSaysSo) {
  const std::string card = documentFile("Received/contact/bad.vcf", "BEGIN:VCARD\nFN:x\n");
  addRecord({.shareType = 1, .contentType = 4, .name = "bad.vcf", .filePath = card});
  showAndLoad();
  screen->importItem(*cellAt(1));
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("ok")));
  driver.settle();
  EXPECT_TRUE(toastShows("toast_import_contact_failure"));
  EXPECT_TRUE(fs::exists(absolute(card)));
  EXPECT_EQ(BWHistoryCell::commandsForRecord(*cellAt(1)->shareRecord()).size(), 3u);
}

// The address book refuses only when its folder can be neither made nor used; a book that does
// not exist yet is made, never taken for a refusal.
TEST_F(HistoryOpening, OnlyARefusingAddressBookShowsTheDeniedAlert) {
  addRecord(
      {.shareType = 1, .contentType = 4, .name = "c.vcf", .filePath = documentFile("c.vcf", "x")});
  showAndLoad();
  ASSERT_FALSE(fs::exists(mHome.path() / "contacts"));
  tapRow(1);
  ASSERT_EQ(driver.alerts().size(), 1u);
  EXPECT_EQ(driver.alerts()[0]->message(), BWLocalizedString("confirm_import_contact"));
  driver.pressAlertButton(BWLocalizedString("cancel"));
  driver.settle();
  // A folder that cannot be made: below a file.
  testing_support::writeText(mHome.path() / "blocked", "x");
  BWContactLoader::setContactsFolder(mHome.path() / "blocked" / "contacts");
  for (bool byCommand : {false, true}) {
    if (byCommand) {
      screen->importItem(*cellAt(1));
    } else {
      tapRow(1);
    }
    ASSERT_EQ(driver.alerts().size(), 1u) << byCommand;
    EXPECT_EQ(driver.alerts()[0]->message(), BWLocalizedString("contact_denied"));
    EXPECT_EQ(driver.alerts()[0]->title(), "");
    EXPECT_TRUE(driver.pressAlertButton(BWLocalizedString("ok")));
    driver.settle();
  }
}

}  // namespace
}  // namespace history_test
