// The station's row, banner strip and tabs on their own: what each record state shows, the
// pictures of each kind of item, the pages of the strip and the tabs' taps.
#include <fstream>

#include "app/content/BWStationItem.h"
#include "app/library/BWShareRecordAgent.h"
#include "core/channel/share/ShareRecord.h"
#include "screens/station/StationScreenSupport.h"

namespace station_test {
namespace {

class StationViews : public StationScreen {
 protected:
  std::shared_ptr<BWStationCell> makeRow() {
    auto row = std::dynamic_pointer_cast<BWStationCell>(
        BWUtils::loadNibNamed(BWStationCell::kIdentifier, nullptr));
    // The ASSERT macros return without a value, so a helper that returns something can only use
    // EXPECT.
    EXPECT_TRUE(row);
    row->setFrame({0, 0, 320, BWStationCell::kHeight});
    return row;
  }
  // A station record as the station service builds it, saved in the history.
  BWShareRecordPtr makeRecord(uint32_t kind, const std::string& raw, int32_t status,
                              uint64_t size = 1000, bool thumbnail = false) {
    auto item = std::make_shared<BWStationItem>(5);
    item->setContentId("id-" + raw);
    item->setName(raw);
    item->setType(kind);
    item->setRawfilename(raw);
    item->setFileSize(size);
    item->setHasThumbnail(thumbnail);
    item->setFilePath(BWStationService::stationFolder() + "/" + raw);
    auto record = std::make_shared<BWShareRecord>();
    record->setHistoryId("h-" + raw);
    record->setDeviceId("station");
    record->setContentId("id-" + raw);
    record->setShareType(1);
    record->setStatus(status);
    record->setFileSize(size);
    record->setContentItem(item);
    // Saved up front, so that a status the row corrects can be read back from the database.
    EXPECT_TRUE(BWShareRecordAgent().save(*record));
    return record;
  }
};

// Each case saves a record, gives it to a new row, then compares the control, the status in memory
// and the status in the database. Only the completed record without a file changes: its status
// goes from 2 to 0 in both places.
TEST_F(StationViews, EachStatusShowsItsControl) {
  struct Case {
    int32_t status;
    bool fileHere;
    int control;
    int32_t statusAfter;
  };
  const Case cases[] = {
      {sdk::channel::STATUS_NEW, false, BWStationCell::kControlDownload, 0},
      {sdk::channel::STATUS_TRANSFERRING, false, BWStationCell::kControlProgress, 1},
      {sdk::channel::STATUS_COMPLETED, true, BWStationCell::kControlOpen, 2},
      // The file was deleted: offered again, and the history says so at once.
      {sdk::channel::STATUS_COMPLETED, false, BWStationCell::kControlDownload, 0},
      {sdk::channel::STATUS_FAILED, false, BWStationCell::kControlDownload, 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    // A name of its own for each case. With a shared one, the file written for the third case
    // would still be there for the fourth, which needs it missing.
    const std::string raw = "file" + std::to_string(n++) + ".txt";
    auto record = makeRecord(BWStationItem::kTypeFile, raw, c.status);
    if (c.fileHere) {
      // The stream is a temporary, closed at the end of this statement, so the file is complete
      // before the row looks for it.
      std::ofstream(BWUtils::absolutePath(*record->contentItem()->filePath())) << "here";
    }
    auto row = makeRow();
    row->setShareRecord(record);
    EXPECT_EQ(row->shownControl(), c.control);
    EXPECT_EQ(record->status(), c.statusAfter);
    // Read through a new agent, so this checks what was stored and not the record object held
    // above.
    const auto stored =
        BWShareRecordAgent().shareRecordByDeviceIdAndContentId("station", "id-" + raw);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status(), c.statusAfter);
  }
  auto row = makeRow();
  row->setShareRecord(makeRecord(BWStationItem::kTypeFile, "x.txt", 0));
  // updateStatus() maps the number alone: 2 shows the open control although x.txt was never
  // written, because the look for the file belongs to setShareRecord(). Statuses it does not know,
  // 7 and -1, give -1.
  for (auto [status, control] : {std::pair{1, 1}, {2, 2}, {3, 0}, {0, 0}, {7, -1}, {-1, -1}}) {
    row->updateStatus(status);
    EXPECT_EQ(row->shownControl(), control) << status;
  }
}

// The extension is compared without regard to case, and a name that only starts with a dot, such
// as ".pdf", counts as having none. For a video the kind decides alone, so "film.pdf" still gets
// the film picture.
TEST_F(StationViews, PicturesFollowTheKindAndExtension) {
  struct Case {
    uint32_t kind;
    const char* raw;
    const char* placeholder;
    const char* icon;
  };
  const Case cases[] = {
      {BWStationItem::kTypeFile, "report.PPSX", "ico_ppt_large", "ic_st_lt_file"},
      {BWStationItem::kTypeFile, "slides.ppt", "ico_ppt_large", "ic_st_lt_file"},
      {BWStationItem::kTypeFile, "sheet.xlsx", "ico_xls_large", "ic_st_lt_file"},
      {BWStationItem::kTypeFile, "book.Pdf", "ico_pdf_large", "ic_st_lt_file"},
      {BWStationItem::kTypeFile, "README", "ico_doc_large", "ic_st_lt_file"},
      {BWStationItem::kTypeFile, ".pdf", "ico_doc_large", "ic_st_lt_file"},
      {BWStationItem::kTypeFile, "notes.txt", "ico_doc_large", "ic_st_lt_file"},
      {BWStationItem::kTypeVideo, "film.pdf", "ico_mov_large", "ic_st_lt_video"},
      {BWStationItem::kTypeVideo, "clip", "ico_mov_large", "ic_st_lt_video"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto row = makeRow();
    // makeRecord() leaves the thumbnail flag off by default, so no picture is fetched and the
    // placeholder stays to be checked.
    row->setShareRecord(makeRecord(c.kind, c.raw, 0));
    EXPECT_EQ(row->imgThumbnail.lock()->image()->name(), c.placeholder);
    EXPECT_EQ(row->imgItemType.lock()->image()->name(), c.icon);
  }
}

TEST_F(StationViews, OnlyVideosAskForThumbnailsAndAReusedRowDropsItsRequest) {
  // Filed under the content id that makeRecord() builds from the raw name "clip.mp4".
  station.setFile("id-clip.mp4", reply(200, pngBytes()));
  auto row = makeRow();
  // The record says it has a thumbnail, so it is the file kind alone that holds the request back.
  row->setShareRecord(makeRecord(BWStationItem::kTypeFile, "paper.pdf", 0, 10, true));
  EXPECT_FALSE(row->thumbnailPending());
  driver.settle();
  EXPECT_EQ(station.count("thumbnail"), 0u);

  auto video = makeRecord(BWStationItem::kTypeVideo, "clip.mp4", 0, 10, true);
  row->setShareRecord(video);
  EXPECT_TRUE(row->thumbnailPending());
  // Given another record before the picture came: the video's picture never shows here.
  row->setShareRecord(makeRecord(BWStationItem::kTypeFile, "other.doc", 0));
  driver.settle();
  EXPECT_FALSE(row->thumbnailPending());
  EXPECT_EQ(row->imgThumbnail.lock()->image()->name(), "ico_doc_large");

  // The same video, this time left in the row: its picture does arrive and takes the placeholder's
  // place, which shows that the dropped request did not spoil later ones.
  row->setShareRecord(video);
  ASSERT_TRUE(until([&] { return row->imgThumbnail.lock()->image()->name() != "ico_mov_large"; }));
}

// The bar shows done divided by size, held to 1 at most: 50 of 200 gives 0.25 and 500 of 100 gives
// 1. A size of 0 gives 0 whatever was done, where a plain division would give NaN or infinity.
TEST_F(StationViews, ProgressIsTheShareOfTheFileAndNeverNotANumber) {
  struct Case {
    uint64_t size, done;
    float shown;
  };
  for (const Case& c : {Case{200, 50, 0.25f}, Case{200, 200, 1.0f}, Case{0, 0, 0.0f},
                        Case{0, 10, 0.0f}, Case{100, 500, 1.0f}}) {
    auto row = makeRow();
    auto record =
        makeRecord(BWStationItem::kTypeVideo,
                   "v" + std::to_string(c.size) + "-" + std::to_string(c.done), 1, c.size);
    // Set before the row gets the record, so the bar must take its value from setShareRecord()
    // with no later progress call.
    record->setProgress(c.done);
    row->setShareRecord(record);
    EXPECT_EQ(row->shownControl(), BWStationCell::kControlProgress);
    EXPECT_FLOAT_EQ(row->progressView.lock()->progress(), c.shown) << c.size << " " << c.done;
  }
}

TEST_F(StationViews, TheRowsControlsCallTheirBlocks) {
  auto row = makeRow();
  row->setShareRecord(makeRecord(BWStationItem::kTypeFile, "a.txt", 0));
  std::vector<std::string> calls;
  // Without blocks nothing is called and nothing breaks.
  row->clickOpen();
  row->clickProgress();
  row->startDownloadBlock = [&](BWStationCell&) { calls.push_back("start"); };
  row->stopDownloadBlock = [&](BWStationCell&) { calls.push_back("stop"); };
  row->openFileBlock = [&](BWStationCell&) { calls.push_back("open"); };
  // The row is never put in the driver's window, so if the tap does not reach the button the click
  // is made directly. The comma expression makes this line pass either way; the list of calls at
  // the end is the real check.
  EXPECT_TRUE(driver.tap(row->btnDownload.lock().get()) || (row->clickDownload(), true));
  // The click itself switches the control: the block only notes its call, and nothing here changes
  // the record's status.
  EXPECT_EQ(row->shownControl(), BWStationCell::kControlProgress);
  row->clickProgress();
  row->clickOpen();
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "stop", "open"}));
}

class Pager : public StationViews {
 protected:
  // A strip as the tests start with it: laid out at the given width and holding two of the
  // application's own pictures. The width is a parameter so that a test can ask for 0.
  std::shared_ptr<BWImagePager> makePager(double width = 320) {
    auto pager = std::dynamic_pointer_cast<BWImagePager>(
        BWUtils::loadNibNamed(BWImagePager::kNibName, nullptr));
    EXPECT_TRUE(pager);
    pager->setFrame({0, 0, width, BWImagePager::kHeight});
    pager->layoutIfNeeded();
    pager->setImageNames({"im_st_banner01.jpg", "im_st_banner02.jpg"});
    return pager;
  }
};

TEST_F(Pager, StationBannersReplaceThePages) {
  // None of the counts is 2, the number of pages the strip starts with, so the wait below cannot
  // succeed before the station's list has been taken over.
  for (const auto& [banners, shownPages] : {std::pair{3, 3}, {1, 1}, {0, 0}}) {
    // A plain copy: the lambdas below capture it.
    const int pages = shownPages;
    auto pager = makePager();
    EXPECT_EQ(pager->pages().size(), 2u);
    std::vector<std::string> items;
    for (int i = 0; i < banners; ++i) {
      const std::string id = "b" + std::to_string(i);
      items.push_back(item(id, id + ".png", "eccmoviebanner", 100));
      // Each banner gets its own shade of blue: 0, 80 and 160 for three of them. The value must
      // fit in a byte, which 80 * i does up to i = 3.
      station.setFile(id, reply(200, pngBytes({0, 0, static_cast<uint8_t>(80 * i), 255})));
    }
    station.setList("eccmoviebanner", catalogue(items));
    pager->loadBanners();
    ASSERT_TRUE(until([&] { return static_cast<int>(pager->pages().size()) == pages; }));
    EXPECT_EQ(pager->pageControl->numberOfPages(), pages);
    // The pages lie side by side, so three of them make the content 960 wide and none makes it 0.
    EXPECT_DOUBLE_EQ(pager->scrollView->contentSize().width, 320.0 * pages);
    EXPECT_TRUE(pager->isAnimationPlaying());
    // The pictures come from the station.
    ASSERT_TRUE(until([&] { return ui::pendingImageLoads() == 0; }));
    // rfind with position 0 tests for a prefix. The application's own banners start with "im_st",
    // so a page with such a name has not taken its picture from the station.
    for (const auto& page : pager->pages())
      EXPECT_FALSE(page->image()->name().rfind("im_st", 0) == 0);
    // With one page, paging stays on it.
    pager->doAnimation();
    if (pages == 1) {
      EXPECT_EQ(pager->pageControl->currentPage(), 0);
    }
    // Paging runs after the load although the test never started it, so it is stopped before the
    // next strip is made.
    pager->stopAnimation();
  }
}

TEST_F(Pager, AutomaticPagingWrapsAndDragsSetTheDot) {
  auto pager = makePager();
  pager->startAnimaiton();
  // The extra 0.05 s carries the clock just past one paging step and well short of the second.
  driver.advance(BWImagePager::kPagingSeconds + 0.05);
  EXPECT_EQ(pager->pageControl->currentPage(), 1);
  driver.advance(BWImagePager::kPagingSeconds + 0.05);
  EXPECT_EQ(pager->pageControl->currentPage(), 0);
  pager->stopAnimation();
  // Three steps, an odd number: with two pages, paging that still ran would end on page 1, so a
  // dot at 0 proves that it stopped.
  driver.advance(3 * BWImagePager::kPagingSeconds);
  EXPECT_EQ(pager->pageControl->currentPage(), 0);

  // 0.6 of a page is nearer to the second page than to the first, so the dot goes to 1. The end of
  // the drag is reported by hand on the next line.
  pager->scrollView->setContentOffset({320 * 0.6, 0});
  pager->endScrollView(*pager->scrollView);
  EXPECT_EQ(pager->pageControl->currentPage(), 1);
  // Down to one page while resting on the second: back on the first.
  pager->scrollView->setContentOffset({320, 0});
  pager->showBanners({"http://" + station.address() + "/download?metadataid=none"});
  EXPECT_EQ(pager->pageControl->currentPage(), 0);
  EXPECT_DOUBLE_EQ(pager->scrollView->contentOffset().x, 0);
  pager->stopAnimation();

  // A strip of no width, or one without pages, divides by nothing.
  auto flat = makePager(0);
  // First an offset divided by a width of 0, then a step to the next page when there are no pages
  // at all.
  flat->endScrollView(*flat->scrollView);
  flat->showBanners({});
  flat->doAnimation();
  EXPECT_EQ(flat->pageControl->currentPage(), 0);
  flat->stopAnimation();
}

// The strip is made at its interface file's width, then given the list's: its pages follow
// every change of width, on the page they showed, and so do pages it keeps for fewer banners.
TEST_F(Pager, PagesFollowTheStripsWidth) {
  auto pager = makePager();
  // Rests on the second page, whose offset equals one page width. That is why the offset expected
  // in the loop is simply the new width: 375, then 1024, then 320.
  pager->scrollView->setContentOffset({320, 0});
  pager->endScrollView(*pager->scrollView);
  for (const double width : {375.0, 1024.0, 320.0}) {
    pager->setFrame({0, 0, width, BWImagePager::kHeight});
    pager->layoutIfNeeded();
    // Stops the test before the loop indexes two pages that might not be there.
    ASSERT_EQ(pager->pages().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(pager->pages()[i]->frame(),
                (ui::Rect{static_cast<double>(i) * width, 0, width, BWImagePager::kHeight}))
          << width;
    }
    EXPECT_DOUBLE_EQ(pager->scrollView->contentSize().width, 2 * width);
    EXPECT_DOUBLE_EQ(pager->scrollView->contentOffset().x, width) << "still on the second page";
  }
  pager->setFrame({0, 0, 375, BWImagePager::kHeight});
  // The new frame has not been laid out by the test when the banners drop to one, so the page that
  // is kept must end up 375 wide and not the 320 of the last round.
  pager->showBanners({"http://" + station.address() + "/download?metadataid=b1"});
  pager->layoutIfNeeded();
  ASSERT_EQ(pager->pages().size(), 1u);
  EXPECT_EQ(pager->pages()[0]->frame(), (ui::Rect{0, 0, 375, BWImagePager::kHeight}));
  pager->stopAnimation();
}

TEST_F(Pager, BannersOffTheStationAreNotAsked) {
  auto pager = makePager();
  pager->showBanners({"http://203.0.113.9/evil.png", "file:///etc/passwd", ""});
  driver.settle();
  // Each address still gets its page, even the empty one; it is the loading that is refused.
  EXPECT_EQ(pager->pages().size(), 3u);
  EXPECT_EQ(station.paths().size(), 0u);
  EXPECT_EQ(ui::pendingImageLoads(), 0u);
  pager->stopAnimation();
}

TEST_F(StationViews, TabsShareTheWidthAndTellOnlyAChange) {
  auto tabs = std::make_shared<BWStationTabView>(ui::Rect{0, 0, 320, 45});
  tabs->setTitles({"Videos", "Files"});
  ASSERT_EQ(tabs->buttons().size(), 2u);
  EXPECT_EQ(tabs->buttons()[0]->frame(), (ui::Rect{0, 0, 160, 45}));
  EXPECT_EQ(tabs->buttons()[1]->frame(), (ui::Rect{160, 0, 160, 45}));
  std::vector<uint32_t> told;
  tabs->selectedIndexBlock = [&](uint32_t i) { told.push_back(i); };
  // The first tab is already the current one, so tapping it tells nothing.
  tabs->clickButton(*tabs->buttons()[0]);
  EXPECT_TRUE(told.empty());
  tabs->clickButton(*tabs->buttons()[1]);
  EXPECT_EQ(told, std::vector<uint32_t>{1});
  EXPECT_EQ(tabs->currentIndex(), 1u);
  tabs->setTitles({});
  EXPECT_TRUE(tabs->buttons().empty());
  // There are no tabs left, so 5 is out of range and ignored. The index also outlived the removal
  // of the titles and is still 1.
  tabs->setCurrentIndex(5);
  EXPECT_EQ(tabs->currentIndex(), 1u);
}

}  // namespace
}  // namespace station_test
