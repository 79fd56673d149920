/*
 * Turns drags, wheel notches and page requests into moves that end on a whole page. panEnded and
 * scrollByWheel choose a page, and moveToPage runs the ticker, whose steps move the content and
 * whose completion calls finishSettling. mSettle records why the content is moving and so which
 * delegate call ends it. A new drag, touch or scrollToPage goes through finishSettling first, so
 * the earlier move lands and is reported before anything new starts.
 */
#include "platform/ui/view/PagingScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/view/UiThread.h"

namespace platform::ui {

PagingScrollView::PagingScrollView(Rect frame) : ScrollView(frame) {}

int PagingScrollView::numberOfPages() const {
  const double w = pageWidth();
  if (w <= 0) return 0;
  // A part page counts as a page: 1000 / 320 = 3.125 gives 4. The small subtraction keeps rounding
  // noise just above 3 from making a fourth page.
  return std::max(0, int(std::ceil(contentSize().width / w - 1e-9)));
}

int PagingScrollView::currentPage() const {
  if (isSettling()) return mTarget;
  const double w = pageWidth();
  if (w <= 0) return 0;
  return std::clamp(int(std::lround(contentOffset().x / w)), 0, std::max(0, numberOfPages() - 1));
}

void PagingScrollView::scrollToPage(int page, bool animated) {
  checkUiThread("PagingScrollView::scrollToPage");
  // This ends a running move on its old target and tells the delegate, before the new page is
  // worked out.
  finishSettling();
  stopDeceleration();
  page = std::clamp(page, 0, std::max(0, numberOfPages() - 1));
  if (!animated) {
    moveTo({pageOffset(page), contentOffset().y});
    return;
  }
  moveToPage(page, Settle::Animation);
}

bool PagingScrollView::acceptsPan(Point start, Point translation) {
  // Pages lie side by side: a drag that is mostly vertical belongs to someone else.
  if (std::abs(translation.y) > std::abs(translation.x)) return false;
  // Settling must end before currentPage is read below, so that the drag's limit counts from the
  // page the content rests on.
  finishSettling();
  if (!ScrollView::acceptsPan(start, translation)) return false;
  mDragStartPage = currentPage();
  return true;
}

void PagingScrollView::panEnded(Point translation, Point velocity) {
  if (!isDragging()) return;
  panChanged(translation);
  setDragging(false);
  const double w = pageWidth();
  const double x = contentOffset().x;
  // The content moves against the finger.
  const double contentVelocity = -velocity.x;
  // With pages 320 wide and x = 400, or 1.25 pages, a forward flick gives 1 + 1 = 2, a backward
  // one 2 - 1 = 1, and a slow release rounds to 1.
  int target;
  if (w <= 0) {
    target = 0;
  } else if (contentVelocity >= kFlickVelocity) {
    target = int(std::floor(x / w)) + 1;
  } else if (contentVelocity <= -kFlickVelocity) {
    target = int(std::ceil(x / w)) - 1;
  } else {
    target = int(std::lround(x / w));
  }
  target = std::clamp(target, mDragStartPage - 1, mDragStartPage + 1);
  // This clamp comes last because the one above can give -1 on page 0 or one past the last page.
  target = std::clamp(target, 0, std::max(0, numberOfPages() - 1));
  const bool decelerate = pageOffset(target) != x;
  // Holds the view through the delegate calls, which may drop its other owners.
  auto keep = shared_from_this();
  if (auto d = delegate()) d->scrollViewDidEndDraggingWillDecelerate(*this, decelerate);
  if (!decelerate) return;
  setDecelerating(true);
  if (auto d = delegate()) d->scrollViewWillBeginDecelerating(*this);
  if (!isDecelerating()) return;  // the delegate moved the content itself
  moveToPage(target, Settle::Decelerating);
}

void PagingScrollView::moveToPage(int page, Settle how) {
  mTarget = page;
  mSettle = how;
  const Point from = contentOffset();
  const Point to{pageOffset(page), from.y};
  std::weak_ptr<View> weak = weak_from_this();
  mTicker.start(
      kSettleDuration, FrameTicker::Curve::EaseOut,
      [weak, from, to](double k) {
        auto self = std::static_pointer_cast<PagingScrollView>(weak.lock());
        if (!self) return;
        // The last step lands on the page exactly: the pager's position is a whole page.
        self->moveTo(k >= 1 ? to : Point{from.x + (to.x - from.x) * k, to.y});
      },
      [weak] {
        auto self = std::static_pointer_cast<PagingScrollView>(weak.lock());
        if (self) self->finishSettling();
      });
}

void PagingScrollView::finishSettling() {
  if (mSettle == Settle::None) return;
  const Settle how = mSettle;
  // Cleared before moveTo and the delegate run, so a nested finishSettling returns at once and the
  // end is reported only once.
  mSettle = Settle::None;
  // When the ticker ran out by itself it is no longer running and its last step has already
  // landed; only an interrupted move has to jump to its page.
  if (mTicker.running()) {
    mTicker.stop();
    moveTo({pageOffset(mTarget), contentOffset().y});
  }
  auto keep = shared_from_this();
  if (how == Settle::Decelerating) {
    setDecelerating(false);
    if (auto d = delegate()) d->scrollViewDidEndDecelerating(*this);
  } else {
    if (auto d = delegate()) d->scrollViewDidEndScrollingAnimation(*this);
  }
}

bool PagingScrollView::scrollByWheel(double dx, double dy) {
  if (!scrollEnabled || isDragging()) return false;
  const double delta = dx != 0 ? dx : dy;
  if (delta == 0) return false;
  // One page per notch; the notches of a page still moving are that page's.
  if (isSettling()) return true;
  const int page = currentPage() + (delta > 0 ? 1 : -1);
  // At either end the notch is refused with false, while one during a move is taken and ignored.
  if (page < 0 || page >= numberOfPages()) return false;
  moveToPage(page, Settle::Animation);
  return true;
}

void PagingScrollView::touchesBegan(const Touch& t) {
  if (isSettling()) {
    // The page it was going to is where it is: the touch starts from there.
    finishSettling();
    return;
  }
  ScrollView::touchesBegan(t);
}

}  // namespace platform::ui
