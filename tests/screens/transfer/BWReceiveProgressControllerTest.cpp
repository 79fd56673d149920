#include "app/screens/transfer/BWReceiveProgressController.h"

#include <limits>
#include "app/library/BWContactLoader.h"
#include "app/screens/transfer/BWTransferUi.h"
#include "app/screens/viewers/BWVideoFileOpener.h"
#include "app/screens/viewers/mvMoviePlayerController.h"
#include "app/ui/desktop/BWDesktopFileOpener.h"
#include "fixtures/ArchiveFiles.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/controls/Toast.h"
#include "screens/ContactCardSupport.h"
#include "screens/RecordingOpener.h"
#include "screens/transfer/TransferTestSupport.h"

namespace transfer_test {
namespace {

using sdk::channel::STATUS_COMPLETED;
using sdk::channel::STATUS_FAILED;
using sdk::channel::STATUS_TRANSFERRING;
using sdk::content::CONTENT_TYPE_CONTACT;
using sdk::content::CONTENT_TYPE_FILE;
using sdk::content::CONTENT_TYPE_MUSIC;
using sdk::content::CONTENT_TYPE_PHOTO;
using sdk::content::CONTENT_TYPE_VIDEO;

class ReceiveScreen : public TransferScreens {
 protected:
  // Tall enough for every row of the button table at once.
  ReceiveScreen() : TransferScreens(ui::ScreenSpec::phone47()) {}
  void SetUp() override {
    TransferScreens::SetUp();
    contacts = home.path() / "contacts";
    BWContactLoader::setContactsFolder(contacts);
  }
  void TearDown() override {
    BWContactLoader::setContactsFolder(std::nullopt);
    platform::UserDefaults::standard().remove("AppleLanguages");
    TransferScreens::TearDown();
  }
  void open() {
    screen = std::make_shared<BWReceiveProgressController>();
    screen->setShareSender(makeUser("S", "Sam", 1));
    show(screen);
  }
  void finish(const BWRecordPtr& record, bool ok, int32_t code = -1) {
    record->getRecord()->setStatus(ok ? STATUS_COMPLETED : STATUS_FAILED);
    screen->shareRecordReceiveResultWithErrorIsThumbnail(again(record), ok, code, false);
  }
  std::string title() { return screen->lblTitle->text(); }
  std::string counted(int done, int total) {
    return ui::formatLocalized("%@ %@ (%d/%d)", {BWLocalizedString("recv_from"), std::string("Sam"),
                                                 int64_t(done), int64_t(total)});
  }
  std::shared_ptr<BWReceiveProgressCell> cell(int row) {
    return std::dynamic_pointer_cast<BWReceiveProgressCell>(
        screen->tableView->cellForRowAtIndexPath({0, row}));
  }
  // A contact record whose received card lies in the received folder.
  BWRecordPtr contactRecord(const std::string& name) {
    const fs::path card = home.path() / "home" / "Documents" / (name + ".vcf");
    testing_support::writeText(card, "BEGIN:VCARD\r\nVERSION:2.1\r\nN:;" + name +
                                         ";;;\r\nFN:" + name + "\r\nTEL;CELL:555" +
                                         std::to_string(name.size()) + "\r\nEND:VCARD\r\n");
    return makeRecord(CONTENT_TYPE_CONTACT, name + ".vcf", 80, true, card.string());
  }

  fs::path contacts;
  std::shared_ptr<BWReceiveProgressController> screen;
};

TEST_F(ReceiveScreen, AcceptsTheSenderAndListsOffers) {
  open();
  driver.settle();
  EXPECT_TRUE(sharing.called("receive delegate"));
  EXPECT_TRUE(sharing.called("accept S"));
  auto a = makeRecord(CONTENT_TYPE_FILE, "a.pdf", 100),
       b = makeRecord(CONTENT_TYPE_FILE, "b.pdf", 200);
  screen->shareRecordBeginReceive({a, b});
  EXPECT_EQ(screen->rowCount(), 2u);
  EXPECT_EQ(title(), counted(0, 2));
  // An offer that repeats a record keeps its row and takes the new object.
  auto a2 = again(a);
  auto c = makeRecord(CONTENT_TYPE_FILE, "c.pdf", 300);
  screen->shareRecordBeginReceive({a2, c});
  EXPECT_EQ(screen->rowCount(), 3u);
  EXPECT_EQ(screen->getRecordByIndex(0), a2);
  // Progress: not transferring changes nothing; an unlisted record gets its row at the end.
  screen->shareRecordReceivedTotal(again(b), 50, 200);
  EXPECT_EQ(screen->getRecordByIndex(1)->progress(), 0u);
  auto d = makeRecord(CONTENT_TYPE_FILE, "d.pdf", 400);
  d->getRecord()->setStatus(STATUS_TRANSFERRING);
  screen->shareRecordReceivedTotal(again(d), 100, 400);
  EXPECT_EQ(screen->rowCount(), 4u);
  EXPECT_EQ(screen->getRecordByIndex(3)->progress(), 100u);
  // Results: every final result brings the title up to date, scrolled to or not.
  finish(a, true);
  finish(b, false, sdk::channel::ERROR_CODE_NETWORK_ERROR);
  EXPECT_EQ(title(), counted(2, 4));
  // A peer's "disconnect" or "kicked" changes nothing here.
  screen->remoteUserChanged(makeUser("S", "Sam", 1), 5);
  screen->remoteUserChanged(makeUser("S", "Sam", 1), 3);
  EXPECT_EQ(screen->rowCount(), 4u);
}

// The button by state and kind; delete on a transferring row asks for the cancel and keeps it,
// on a failed row removes it without a request.
TEST_F(ReceiveScreen, ButtonsByStateAndKind) {
  open();
  struct Case {
    sdk::content::ContentType type;
    const char* name;
    const char* title;
    const char* background;
  } cases[] = {
      {CONTENT_TYPE_MUSIC, "song.mp3", "play", "bg_btn_blue"},
      {CONTENT_TYPE_VIDEO, "clip.mp4", "play", "bg_btn_blue"},
      {CONTENT_TYPE_PHOTO, "pic.jpg", "view", "bg_btn_blue"},
      {CONTENT_TYPE_FILE, "notes.txt", "view", "bg_btn_blue"},
      {CONTENT_TYPE_FILE, "photo.JPG", "view", "bg_btn_blue"},
      {CONTENT_TYPE_FILE, "tune.mp3", "play", "bg_btn_blue"},
      {CONTENT_TYPE_CONTACT, "Ann.vcf", "import", "bg_btn_green"},
  };
  std::vector<BWRecordPtr> records;
  for (const auto& c : cases) records.push_back(makeRecord(c.type, c.name, 10));
  auto running = makeRecord(CONTENT_TYPE_FILE, "run.bin", 10);
  auto failed = makeRecord(CONTENT_TYPE_FILE, "bad.bin", 10);
  records.push_back(running);
  records.push_back(failed);
  screen->shareRecordBeginReceive(records);
  for (std::size_t i = 0; i < std::size(cases); ++i) finish(records[i], true);
  running->getRecord()->setStatus(STATUS_TRANSFERRING);
  finish(failed, false, sdk::channel::ERROR_CODE_PEER_DISCONNECTED);
  screen->tableView->reloadData();
  driver.advance(1);
  screen->tableView->scrollToRowAtIndexPath({0, 0}, ui::ScrollPosition::Top, false);
  driver.settle();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto row = cell(static_cast<int>(i));
    ASSERT_TRUE(row) << cases[i].name;
    EXPECT_EQ(row->button->currentTitle(), BWLocalizedString(cases[i].title)) << cases[i].name;
    EXPECT_EQ(row->button->backgroundImageForState(ui::StateNormal)->name(), cases[i].background)
        << cases[i].name;
    EXPECT_EQ(row->lblProgress->text(), "100%");
  }
  EXPECT_TRUE(render("receive-rows"));
  auto runningRow = cell(static_cast<int>(std::size(cases)));
  EXPECT_EQ(runningRow->button->currentTitle(), BWLocalizedString("delete"));
  ASSERT_TRUE(driver.tap(runningRow->button.get()));
  driver.settle();
  EXPECT_TRUE(sharing.called("cancel receive"));
  EXPECT_EQ(screen->rowCount(), records.size());
  sharing.take();
  auto failedRow = cell(static_cast<int>(std::size(cases)) + 1);
  EXPECT_FALSE(failedRow->lblError->hidden());
  ASSERT_TRUE(driver.tap(failedRow->button.get()));
  driver.settle();
  EXPECT_FALSE(sharing.called("cancel receive"));
  EXPECT_EQ(screen->rowCount(), records.size() - 1);
  // The thumbnail of an unfinished row does nothing.
  ASSERT_TRUE(driver.tap(cell(static_cast<int>(std::size(cases)))->ctlThumbnail.get()));
  driver.settle();
  EXPECT_FALSE(sharing.called("cancel receive"));
}

// Seven contact results: no panel; eight: the panel, listing only the contacts that arrived.
TEST_F(ReceiveScreen, ThePanelComesWithEightContacts) {
  open();
  std::vector<BWRecordPtr> cards;
  for (int i = 0; i < 8; ++i)
    cards.push_back(makeRecord(CONTENT_TYPE_CONTACT, "P" + std::to_string(i) + ".vcf", 50));
  screen->shareRecordBeginReceive(cards);
  for (int i = 0; i < 7; ++i) finish(cards[i], i != 3, i == 3 ? 1 : -1);
  EXPECT_FALSE(screen->importPanelShown());
  finish(cards[7], true);
  EXPECT_EQ(screen->receivedContact(), 8);
  EXPECT_TRUE(screen->importPanelShown());
  EXPECT_EQ(screen->importView->contacts().size(), 7u);
  EXPECT_EQ(screen->importView->label->text(),
            bwtransfer::format("how_many_contacts_received", {int64_t(7)}));
  EXPECT_TRUE(render("receive-contact-panel"));
}

// One key imports five contacts: the running counts 0 to 4 of 5, then the number added and
// the alert; the rows then offer "view".
TEST_F(ReceiveScreen, BatchImportCountsAndFinishes) {
  open();
  std::vector<BWRecordPtr> cards;
  for (const char* name : {"Ann", "Bob", "Cy", "Dee", "Eve"}) cards.push_back(contactRecord(name));
  screen->shareRecordBeginReceive(cards);
  for (auto& card : cards) finish(card, true);
  std::vector<std::string> labels;
  auto* label = screen->importView->label.get();
  screen->importView->batchImport();
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("import")));
  for (int step = 0; step < 200 && labels.size() < 6; ++step) {
    driver.advance(0.01);
    if (labels.empty() || labels.back() != label->text()) labels.push_back(label->text());
  }
  driver.settle();
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i)
    expected.push_back(
        bwtransfer::format("import_how_many_contacts_success", {int64_t(i), int64_t(5)}));
  expected.push_back(bwtransfer::format("import_contacts_success", {int64_t(5)}));
  // Reports may come faster than the steps; every one shown is among these, the last the total.
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.back(), expected.back());
  for (const auto& l : labels) {
    if (l != bwtransfer::format("how_many_contacts_received", {int64_t(5)})) {
      EXPECT_NE(std::find(expected.begin(), expected.end(), l), expected.end()) << l;
    }
  }
  EXPECT_EQ(alertMessage(), BWLocalizedString("import_contact_complete"));
  EXPECT_TRUE(screen->importView->buttonHidden());
}

// An imported contact's row opens its card over the screen through the screen's own handler,
// line for line as the history shows it; once the person is gone from the address book, the
// row says it cannot be opened and shows nothing.
TEST_F(ReceiveScreen, AnImportedContactShowsItsCardAsTheHistoryDoes) {
  open();
  const std::string id = contact_card_test::importAnnLee(home.path());
  ASSERT_FALSE(id.empty());
  // Received and imported: the item names the person by its record id.
  auto record = makeRecord(CONTENT_TYPE_CONTACT, "Ann.vcf", 80, true, id);
  record->getRecord()->getItem()->setExist(true);
  screen->shareRecordBeginReceive({record});
  finish(record, true);
  screen->viewShareRecord(again(record));
  driver.advance(1);
  EXPECT_EQ(contact_card_test::cardLines(driver.presented()), contact_card_test::kAnnLeeCard);
  EXPECT_TRUE(driver.toasts().empty());
  driver.presented()->dismissViewController(false);
  driver.advance(1);
  ASSERT_EQ(driver.presented(), nullptr);

  ASSERT_TRUE(contact_card_test::deleteFromAddressBook(id));
  screen->viewShareRecord(again(record));
  driver.advance(1);
  EXPECT_EQ(driver.presented(), nullptr);
  ASSERT_FALSE(driver.toasts().empty());
  EXPECT_EQ(driver.toasts().back()->text(), BWLocalizedString("not_open"));
}

// Back: with a language that asks no survey, only the unfinished records are cancelled and the
// stack returns to the main screen; with English the survey asks first.
TEST_F(ReceiveScreen, BackCancelsOnlyTheUnfinished) {
  platform::UserDefaults::standard().setStringList("AppleLanguages", {"fr"});
  open();
  auto done = makeRecord(CONTENT_TYPE_FILE, "a.pdf", 10),
       running = makeRecord(CONTENT_TYPE_FILE, "b.pdf", 10);
  screen->shareRecordBeginReceive({done, running});
  finish(done, true);
  running->getRecord()->setStatus(STATUS_TRANSFERRING);
  ASSERT_TRUE(driver.tap("btnBack"));
  driver.advance(1);
  driver.settle();
  ASSERT_EQ(sharing.cancelled.size(), 1u);
  EXPECT_EQ(sharing.cancelled.front()->getRecord(), running->getRecord());
  EXPECT_EQ(driver.stack().size(), 1u);

  platform::UserDefaults::standard().setStringList("AppleLanguages", {"en-GB"});
  sharing.cancelled.clear();
  driver.setRoot(nullptr);
  open();
  auto again1 = makeRecord(CONTENT_TYPE_FILE, "c.pdf", 10);
  screen->shareRecordBeginReceive({again1});
  ASSERT_TRUE(driver.tap("btnBack"));
  ASSERT_EQ(driver.alerts().size(), 1u);
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("survey_cancel_button_text")));
  driver.advance(1);
  EXPECT_EQ(driver.stack().back(), screen.get());
  EXPECT_TRUE(sharing.cancelled.empty());
}

// A received zip unpacks from its row into a folder of its name; "A.ZIP" is not offered for
// unpacking; a hostile archive shows the error and writes nothing.
TEST_F(ReceiveScreen, ArchivesUnpackFromTheirRow) {
  open();
  const fs::path received = home.path() / "home" / "Documents" / "Received";
  fs::create_directories(received);
  testing_support::writeBytes(
      received / "photos.zip",
      testing_support::storedZip({{"a.jpg", "jpeg"}, {"sub/b.txt", "text"}}));
  testing_support::writeBytes(received / "evil.zip",
                              testing_support::storedZip({{"../x", "escaped"}}));
  testing_support::writeBytes(received / "A.ZIP", testing_support::storedZip({{"a.txt", "a"}}));
  auto zip =
      makeRecord(CONTENT_TYPE_FILE, "photos.zip", 10, true, (received / "photos.zip").string());
  auto evil = makeRecord(CONTENT_TYPE_FILE, "evil.zip", 10, true, (received / "evil.zip").string());
  auto upper = makeRecord(CONTENT_TYPE_FILE, "A.ZIP", 10, true, (received / "A.ZIP").string());
  screen->shareRecordBeginReceive({zip, evil, upper});
  for (auto& r : {zip, evil, upper}) finish(r, true);

  ASSERT_TRUE(driver.tap(cell(0)->button.get()));
  EXPECT_EQ(alertMessage(),
            bwtransfer::format("decompress_file_confirm", {std::string("photos.zip")}));
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("ok")));
  for (int i = 0; i < 100 && alertMessage().empty(); ++i) driver.advance(0.05);
  driver.settle();
  EXPECT_EQ(alertMessage(),
            bwtransfer::format("decompress_file_complete_in_receive", {std::string("photos.zip")}));
  EXPECT_EQ(testing_support::readText(received / "photos" / "sub" / "b.txt"), "text");
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("ok")));

  ASSERT_TRUE(driver.tap(cell(1)->button.get()));
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("ok")));
  for (int i = 0; i < 100 && alertMessage().empty(); ++i) driver.advance(0.05);
  driver.settle();
  EXPECT_EQ(alertMessage(), bwtransfer::format("decompress_file_error", {std::string("evil.zip")}));
  EXPECT_FALSE(fs::exists(received / "evil"));
  EXPECT_FALSE(fs::exists(received.parent_path() / "x"));
  ASSERT_TRUE(driver.pressAlertButton(BWLocalizedString("ok")));

  // Upper case is not offered: it goes to preview, which nothing can do here; the toast says
  // which file no program opens.
  ASSERT_TRUE(driver.tap(cell(2)->button.get()));
  driver.settle();
  EXPECT_TRUE(driver.alerts().empty());
  ASSERT_FALSE(driver.toasts().empty());
  EXPECT_EQ(driver.toasts().back()->text(), BWNoProgramOpensText((received / "A.ZIP").string()));
}

// A received text opened from its row reaches the desktop's program byte for byte as it came,
// whatever its encoding: showing a file never writes to it.
TEST_F(ReceiveScreen, ReceivedTextsAreOpenedAsTheyAre) {
  auto opener = std::make_shared<screen_support::RecordingOpener>();
  BWUtils::setFileOpener(opener);
  open();
  const fs::path received = home.path() / "home" / "Documents" / "Received";
  const std::string texts[] = {
      "plain UTF-8 notes, 25 b.\n",      // UTF-8
      "\xC4\xE3\xBA\xC3",                // "ni hao" in GBK
      std::string("\xFF\xFEh\0i\0", 6),  // UTF-16 with its mark
  };
  std::vector<BWRecordPtr> records;
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const fs::path file = received / ("t" + std::to_string(i) + ".txt");
    testing_support::writeText(file, texts[i]);
    records.push_back(makeRecord(CONTENT_TYPE_FILE, file.filename().string(),
                                 int64_t(texts[i].size()), true, file.string()));
  }
  screen->shareRecordBeginReceive(records);
  for (auto& r : records) finish(r, true);
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const fs::path file = received / ("t" + std::to_string(i) + ".txt");
    SCOPED_TRACE(file.filename().string());
    opener->calls.clear();
    ASSERT_TRUE(driver.tap(cell(int(i))->button.get()));
    driver.settle();
    EXPECT_EQ(opener->calls, std::vector<std::string>{"preview " + file.string()});
    EXPECT_EQ(testing_support::readText(file), texts[i]);
  }
  EXPECT_TRUE(driver.toasts().empty());
  BWUtils::setFileOpener(nullptr);
}

// What could not be opened says why, naming the file: a file gone since it arrived (not "no
// program opens it"), a photo gone from where it arrived (not "it could not be imported").
TEST_F(ReceiveScreen, AFileGoneSinceItArrivedSaysSoByItsName) {
  auto opener = std::make_shared<screen_support::RecordingOpener>();
  BWUtils::setFileOpener(opener);
  open();
  const fs::path received = home.path() / "home" / "Documents" / "Received";
  const fs::path report = received / "report.pdf", photo = received / "beach.jpg",
                 song = received / "song.mp3";
  for (const fs::path& file : {report, photo, song}) testing_support::writeText(file, "bytes");
  auto file = makeRecord(CONTENT_TYPE_FILE, "report.pdf", 5, true, report.string());
  auto picture = makeRecord(CONTENT_TYPE_PHOTO, "beach.jpg", 5, true, photo.string());
  auto music = makeRecord(CONTENT_TYPE_MUSIC, "song.mp3", 5, true, song.string());
  screen->shareRecordBeginReceive({file, picture, music});
  for (auto& r : {file, picture, music}) finish(r, true);
  for (const fs::path& gone : {report, photo, song}) fs::remove(gone);
  const std::string said[] = {BWFileGoneText("report.pdf"), BWFileGoneText("beach.jpg"),
                              BWFileGoneText("song.mp3")};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    ui::Toast::hideAll();
    driver.settle();
    ASSERT_TRUE(driver.tap(cell(row)->button.get()));
    driver.settle();
    ASSERT_FALSE(driver.toasts().empty());
    EXPECT_EQ(driver.toasts().back()->text(), said[row]);
  }
  EXPECT_TRUE(render("receive-file-gone"));
  EXPECT_TRUE(opener->calls.empty());
  BWUtils::setFileOpener(nullptr);
}

// A received video's "play" opens the built-in player over the screen, which stays the
// receive delegate meanwhile and gets the rows' results on its return.
TEST_F(ReceiveScreen, AReceivedVideoPlaysInThePlayerOverTheScreen) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  class NoDesktop : public BWFileOpener {
    bool canPreview(const std::string&) override { return false; }
    void preview(const std::string&) override {}
    void playVideo(const std::string&, const VideoParameters&) override {}
    bool openWithOtherApplication(const std::string&) override { return false; }
  };
  BWUtils::setFileOpener(std::make_shared<BWVideoFileOpener>(std::make_shared<NoDesktop>()));
  open();
  const fs::path clip = home.path() / "home" / "Documents" / "Received" / "clip.mp4";
  testing_support::writeText(clip, "no picture in here");
  auto video = makeRecord(CONTENT_TYPE_VIDEO, "clip.mp4", 18, true, clip.string());
  screen->shareRecordBeginReceive({video});
  finish(video, true);
  driver.settle();
  sharing.take();
  ASSERT_TRUE(driver.tap(cell(0)->button.get()));
  driver.advance(0.5);
  auto* player = dynamic_cast<mvMoviePlayerController*>(driver.presented());
  ASSERT_TRUE(player);
  EXPECT_EQ(player->player()->path(), clip.string());
  EXPECT_FALSE(sharing.called("receive delegate none"));
  player->doneDidTouch();
  driver.advance(0.5);
  EXPECT_EQ(driver.presented(), nullptr);
  EXPECT_FALSE(sharing.called("receive delegate none"));
  BWUtils::setFileOpener(nullptr);
}

// The photo viewer gets the completed photos in the order of their rows and starts at the
// pressed one.
TEST_F(ReceiveScreen, PhotoViewerFollowsRowOrder) {
  open();
  class Viewer : public ui::ViewController, public BWViewPhotoControllerInput {
   public:
    void setDatasource(std::weak_ptr<BWViewPhotoControllerDatasource> d) override { source = d; }
    void setDelegate(std::weak_ptr<BWViewPhotoControllerDelegate>) override {}
    void setCurrentIndex(int32_t i) override { index = i; }
    std::weak_ptr<BWViewPhotoControllerDatasource> source;
    int32_t index = -1;
  };
  auto viewer = std::make_shared<Viewer>();
  ui::Storyboard::shared().registerScene("viewer", [viewer] { return viewer; });
  ui::Storyboard::shared().registerTransition("BWReceiveProgressController", "receiver_view_photo",
                                              "viewer", ui::SegueKind::Push);
  std::vector<BWRecordPtr> photos;
  for (int i = 0; i < 5; ++i)
    photos.push_back(makeRecord(CONTENT_TYPE_PHOTO, "p" + std::to_string(i) + ".jpg", 10));
  screen->shareRecordBeginReceive(photos);
  for (auto& p : photos) finish(p, true);
  for (auto& p : photos) p->receivedItem()->setImported(true);
  screen->viewPhoto(screen->getRecordByIndex(2));
  driver.advance(1);
  EXPECT_EQ(viewer->index, 2);
  ASSERT_EQ(screen->previewPhotos().size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(screen->previewPhotos()[i], screen->getRecordByIndex(i));
  EXPECT_TRUE(screen->continueObservingServiceDelegate());
  EXPECT_EQ(viewer->source.lock()->viewPhotoControllerNumberOfPhoto(), 5u);
  // Covered by the viewer, the screen is still the receive delegate.
  EXPECT_FALSE(sharing.called("receive delegate none"));
}

// Hostile records: names with control characters and invalid UTF-8, zero and huge sizes,
// an unknown content type; rows show them safely.
TEST_F(ReceiveScreen, HostileRecordsShowSafely) {
  open();
  auto evil = makeRecord(CONTENT_TYPE_FILE, "a\x1b[31m\xe2\x80\xaeZ\xff.txt", 0);
  auto huge = makeRecord(CONTENT_TYPE_FILE, "big.bin", std::numeric_limits<int64_t>::max());
  auto odd = makeRecord(static_cast<sdk::content::ContentType>(42), "odd", 10);
  screen->shareRecordBeginReceive({evil, huge, odd});
  evil->getRecord()->setStatus(STATUS_TRANSFERRING);
  screen->shareRecordReceivedTotal(again(evil), 0, 0);
  screen->shareRecordReceivedTotal(again(evil), 5, 0);
  const std::string shown = cell(0)->lblTitle->text();
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_EQ(shown.find("\xe2\x80\xae"), std::string::npos);
  EXPECT_EQ(cell(0)->lblProgress->text(), "100%");
  finish(odd, true);
  ASSERT_TRUE(driver.tap(cell(2)->button.get()));  // opens nothing, breaks nothing
  driver.settle();
  EXPECT_TRUE(render("receive-hostile"));
}

}  // namespace
}  // namespace transfer_test
