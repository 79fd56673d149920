/*
 * Lays the pictures out side by side in a paged scroll view and keeps page views, content size and
 * dots in step. The built-in pictures go in through setImageNames; loadBanners later passes the
 * station's addresses to showBanners, which reuses the page views already there. The timer, the
 * end of a drag and a resize all work from the page control's current page, so that is the record
 * of where the strip stands. Both outlets have to be set before pages are made.
 */
#include "app/screens/station/BWImagePager.h"

#include <algorithm>
#include <cmath>

#include "app/cloud/BWStationService.h"
#include "app/screens/station/BWStationCell.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/view/RemoteImage.h"

namespace ui = platform::ui;

// Page i starts at i times the strip's width: page 2 of a 320-point strip is at x = 640. The view
// is added to the scroll view but not to mPages, so the caller has to store it.
std::shared_ptr<ui::ImageView> BWImagePager::makePage(std::size_t index) {
  const ui::Rect b = scrollView->bounds();
  auto page = std::make_shared<ui::ImageView>(
      ui::Rect{static_cast<double>(index) * b.size.width, 0, b.size.width, b.size.height});
  page->setOutlet("page" + std::to_string(index));
  page->setContentMode(ui::ContentMode::AspectFill);
  page->setClipsToBounds(true);
  page->setUserInteractionEnabled(false);
  scrollView->addSubview(page);
  return page;
}

void BWImagePager::setPageCount(std::size_t count) {
  const ui::Rect b = scrollView->bounds();
  scrollView->setContentSize({static_cast<double>(count) * b.size.width, b.size.height});
  pageControl->setNumberOfPages(static_cast<int>(count));
}

void BWImagePager::setImageNames(std::vector<std::string> names) {
  mImageNames = std::move(names);
  // The scroll view has these views too, so clearing mPages alone would leave the old pictures on
  // screen.
  for (auto& page : mPages) page->removeFromSuperview();
  mPages.clear();
  for (std::size_t i = 0; i < mImageNames.size(); ++i) {
    auto page = makePage(i);
    page->setImage(ui::UiImage::named(mImageNames[i]));
    mPages.push_back(std::move(page));
  }
  setPageCount(mImageNames.size());
  pageControl->setCurrentPage(0);
  scrollView->setContentOffset({0, 0});
}

void BWImagePager::loadBanners() {
  // The answer may come after the strip has gone; the weak pointer lets it be dropped then.
  std::weak_ptr<ui::View> weak = shared_from_this();
  BWStationServiceInUse().loadBannerImages([weak](const BWStationService::Banners& addresses) {
    auto self = std::static_pointer_cast<BWImagePager>(weak.lock());
    if (!self) return;
    // A failed request counts as a station without banners.
    self->showBanners(addresses ? *addresses : std::vector<std::string>{});
  });
}

void BWImagePager::showBanners(const std::vector<std::string>& addresses) {
  // Paging pauses while the number of pages changes and starts again at the end with a full
  // interval.
  stopAnimation();
  const std::size_t n = mPages.size(), m = addresses.size();
  if (n < m) {
    for (std::size_t i = n; i < m; ++i) mPages.push_back(makePage(i));
  } else {
    // Pages go from the back, so those left keep their index and place.
    while (mPages.size() > m) {
      mPages.back()->removeFromSuperview();
      mPages.pop_back();
    }
  }
  setPageCount(m);
  for (std::size_t i = 0; i < m; ++i) {
    // The page keeps what it showed until the station's picture has come.
    ui::setImageWithUrl(mPages[i], addresses[i]);
  }
  // Fewer pages than before: a strip resting past the last one left moves to the page the
  // dots now show.
  const double width = scrollView->bounds().size.width;
  // With 2 pages of 320 points the last one starts at 320, so an offset of 960 is moved back. The
  // count becomes a double before 1 is taken off, so no pages gives a negative number that max
  // raises to 0, not a wrapped huge one.
  if (scrollView->contentOffset().x > std::max(0.0, (static_cast<double>(m) - 1) * width)) {
    scrollView->setContentOffset({pageControl->currentPage() * width, 0});
  }
  startAnimaiton();
}

void BWImagePager::startAnimaiton() {
  std::weak_ptr<ui::View> weak = shared_from_this();
  // The timer is a member of the strip; a strong pointer in its callback would keep the strip
  // alive.
  mTimer.start(kPagingSeconds, [weak] {
    if (auto self = std::static_pointer_cast<BWImagePager>(weak.lock())) self->doAnimation();
  });
}

void BWImagePager::stopAnimation() { mTimer.stop(); }

void BWImagePager::doAnimation() {
  const int count = pageControl->numberOfPages();
  int next = pageControl->currentPage() + 1;
  // With two pages the steps are 0, 1, 0; with one page or none the step stays at 0.
  if (next >= count) next = 0;
  scrollView->scrollToPage(next, true);
  pageControl->setCurrentPage(next);
}

void BWImagePager::endScrollView(ui::ScrollView& s) {
  const double width = s.bounds().size.width;
  // A strip of no width has no pages to tell apart.
  if (width <= 0) return;
  // Rounds to the nearest page: an offset of 500 in a 320-point strip is 1.56, so page 2.
  const int page = static_cast<int>(std::lround(s.contentOffset().x / width));
  if (page != pageControl->currentPage()) pageControl->setCurrentPage(page);
}

void BWImagePager::scrollViewDidEndDraggingWillDecelerate(ui::ScrollView& s, bool decelerate) {
  if (!decelerate) endScrollView(s);
}

void BWImagePager::scrollViewDidEndDecelerating(ui::ScrollView& s) { endScrollView(s); }

void BWImagePager::layoutSubviews() {
  const ui::Rect b = bounds();
  if (!scrollView) return;
  if (pageControl) pageControl->setFrame({0, b.size.height - 20, b.size.width, 20});
  scrollView->setFrame(b);
  // The pages follow the strip's size (a window made wider), on the same page. The scroll
  // view's frame says nothing here: it resizes with the strip by itself, before this runs.
  const ui::Size page = b.size;
  const ui::Size content{static_cast<double>(mPages.size()) * page.width, page.height};
  // Without this test an ordinary layout pass would set the offset again and break off a drag or a
  // page turn. When 2 pages go from 320 to 400 points, the content grows from 640 to 800 and page
  // 1 moves to offset 400.
  const bool resized = !(scrollView->contentSize() == content) ||
                       std::any_of(mPages.begin(), mPages.end(),
                                   [&](const auto& p) { return !(p->frame().size == page); });
  if (!resized) return;
  for (std::size_t i = 0; i < mPages.size(); ++i)
    mPages[i]->setFrame({static_cast<double>(i) * page.width, 0, page.width, page.height});
  scrollView->setContentSize(content);
  scrollView->setContentOffset({pageControl ? pageControl->currentPage() * page.width : 0, 0});
}
