/*
 * Pages through a data source's photos with at most three page views, however many photos there
 * are. When the pages can roll, the middle one rests on the current photo, and endScrollView
 * reshuffles the pictures after a turn and puts the pager back in the middle; otherwise page i
 * shows photo i. Pictures come from mKept or from the data source, usually through a background
 * load that ends in pictureArrived. Paging state belongs to the main loop; mWanted is shared with
 * the loads under its own mutex. The data source and start index must be set before viewDidLoad,
 * which counts the photos once.
 */
#include "app/screens/viewers/BWViewPhotoController.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/content/BWAssetItem.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/screens/viewers/BWPhotoView.h"
#include "app/ui/base/BWBanner.h"
#include "core/common/DisplayText.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

constexpr double kBarButtonWidth = kBWBackButtonWidth;

// The screens that open the viewer and the transitions they open it by.
constexpr std::pair<const char*, const char*> kOpeners[] = {
    {"BWMediaPickerController", "preview_photo"},
    {"BWReceiveProgressController", "receiver_view_photo"},
    {"BWHistoryController", "history_view_photo"},
    {"BWViewAlbumController", "album_view_photo"},
};

}  // namespace

BWViewPhotoController::BWViewPhotoController() { sceneId = kSceneId; }

void BWViewPhotoController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWViewPhotoController>(); });
  // Another screen that opens the viewer needs its pair added to kOpeners.
  for (const auto& [source, identifier] : kOpeners) {
    board.registerTransition(source, identifier, kSceneId, ui::SegueKind::Push);
  }
}

void BWViewPhotoController::setDatasource(
    std::weak_ptr<BWViewPhotoControllerDatasource> datasource) {
  mDatasource = std::move(datasource);
}

void BWViewPhotoController::setDelegate(std::weak_ptr<BWViewPhotoControllerDelegate> delegate) {
  mDelegate = std::move(delegate);
}

// ---- the views ----

void BWViewPhotoController::loadView() {
  // The root gets viewDidLayoutSubviews instead of layoutScreen because a new size has to place
  // the pages as well as the bar.
  auto root = makeRootView(&BWViewPhotoController::viewDidLayoutSubviews);
  root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  // White while the bar shows, black while the photo has the screen to itself.
  root->setBackgroundColor(ui::Color::white());
  root->setClipsToBounds(true);

  auto pager = std::make_shared<ui::PagingScrollView>(root->bounds());
  pager->setOutlet("scrollView");
  auto self = std::static_pointer_cast<BWViewPhotoController>(shared_from_this());
  pager->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(self));
  // Added before the bar so that the bar lies over it. The pager fills the whole screen, and
  // hiding the bar uncovers more of the picture without moving it.
  root->addSubview(pager);
  scrollView = pager;

  const bool pad = isPad();
  auto bar = std::make_shared<ui::View>();
  bar->setOutlet("banner");
  bar->setBackgroundColor(ui::Color::rgb(8, 133, 205));
  root->addSubview(bar);
  banner = bar;
  auto back = BWAddBannerBack(*bar, "btnBack", [weak] {
    if (auto s = weak.lock()) static_cast<BWViewPhotoController*>(s.get())->clickBack();
  });
  btnBack = back;
  auto label = std::make_shared<ui::Label>();
  label->setOutlet("lblTitle");
  label->setTextColor(ui::Color::white());
  label->setTextAlignment(ui::TextAlignment::Center);
  label->setFont(platform::Font{"Sans", pad ? 20.0 : 16.0, true});
  label->setUserInteractionEnabled(false);
  bar->addSubview(label);
  lblTitle = label;
  auto select = std::make_shared<ui::Button>();
  select->setOutlet("btnSelected");
  select->setImage(ui::UiImage::named("ic_viewer_select"), ui::StateNormal);
  select->setImage(ui::UiImage::named("ic_viewer_selected"), ui::StateSelected);
  // Set for the combined state too, so that a selected button keeps its mark while it is pressed.
  select->setImage(ui::UiImage::named("ic_viewer_selected"),
                   ui::StateSelected | ui::StateHighlighted);
  select->addAction(ui::TouchUpInside, [weak](ui::Control&) {
    if (auto s = weak.lock()) static_cast<BWViewPhotoController*>(s.get())->clickSelected();
  });
  bar->addSubview(select);
  btnSelected = select;
  setView(root);
  // Runs after setView, as it does nothing without a loaded view, and gives the pager the size
  // that viewDidLoad measures its pages by.
  layoutScreen();
}

void BWViewPhotoController::layoutScreen() {
  if (!isViewLoaded()) return;
  const ui::Rect b = view()->bounds();
  if (auto pager = scrollView.lock()) pager->setFrame({0, 0, b.size.width, b.size.height});
  if (auto bar = banner.lock()) bar->setFrame({0, 0, b.size.width, bannerHeight()});
  const double top = statusBarHeight(), height = kBannerBarHeight;
  if (auto back = btnBack.lock()) back->setFrame({0, top, kBarButtonWidth, height});
  if (auto label = lblTitle.lock()) {
    label->setFrame(
        {kBarButtonWidth, top, std::max(0.0, b.size.width - 2 * kBarButtonWidth), height});
  }
  if (auto select = btnSelected.lock())
    select->setFrame({b.size.width - kBarButtonWidth, top, kBarButtonWidth, height});
}

void BWViewPhotoController::viewDidLoad() {
  BWViewController::viewDidLoad();
  showIOS7StatusBar();
  auto source = datasource();
  // A count beyond what an index can hold is no count a photo list has.
  _count =
      source ? std::min<std::uint32_t>(source->viewPhotoControllerNumberOfPhoto(), INT32_MAX) : 0;
  // A start outside the photos would put the pager beyond its content.
  mCurrentIndex =
      _count == 0 ? 0 : std::clamp<std::int32_t>(mCurrentIndex, 0, std::int32_t(_count - 1));

  auto pager = scrollView.lock();
  if (!pager) return;  // a view that was never loaded has no pages to lay out
  const ui::Size size = pager->bounds().size;
  // One photo makes one page and two make two; from three on there are three pages, and the
  // pictures move between them.
  const std::uint32_t pageCount = std::min<std::uint32_t>(_count, 3);
  for (std::uint32_t i = 0; i < pageCount; ++i) {
    auto page = BWPhotoView::initWithFrame({i * size.width, 0, size.width, size.height});
    page->setOutlet("photoView" + std::to_string(i));
    pager->addSubview(page);
  }
  pager->setContentSize({pageCount * size.width, size.height});
  // At a width of 320, rolling pages start at offset 320, on the middle page with a neighbour on
  // each side. Without rolling, photo 1 rests at 1 * 320.
  pager->setContentOffset({canRoll() ? size.width : mCurrentIndex * size.width, 0});

  mCanSelect = source && source->viewPhotoControllerCanSelectd();
  if (auto select = btnSelected.lock()) select->setHidden(!mCanSelect);
  // Set ahead of loadData, since its loads may already be decoding on another thread when it
  // returns.
  BWPhotoItem::setFullScreenPixelSize(windowPixels().first, windowPixels().second);
  loadData();

  mSingleTap = std::make_shared<ui::TapGestureRecognizer>();
  mSingleTap->setDelegate(std::weak_ptr<ui::GestureRecognizerDelegate>(
      std::static_pointer_cast<BWViewPhotoController>(shared_from_this())));
  // The recognizer is held by this screen, so its handler takes a weak pointer to avoid a cycle.
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  mSingleTap->setHandler([weak](ui::GestureRecognizer& recognizer) {
    if (auto self = weak.lock())
      static_cast<BWViewPhotoController*>(self.get())->handleSingleTap(recognizer);
  });
  view()->addGestureRecognizer(mSingleTap);
}

bool BWViewPhotoController::keyDown(ui::Key key, unsigned modifiers) {
  auto pager = scrollView.lock();
  if (pager && modifiers == ui::ModNone && (key == ui::Key::Left || key == ui::Key::Right)) {
    const int page = pager->currentPage() + (key == ui::Key::Right ? 1 : -1);
    if (page >= 0 && page < pager->numberOfPages()) pager->scrollToPage(page, true);
    // The key counts as handled even when there is no page on that side to go to.
    return true;
  }
  return BWViewController::keyDown(key, modifiers);
}

void BWViewPhotoController::viewDidAppear(bool animated) {
  BWViewController::viewDidAppear(animated);
  setNeedsStatusBarAppearanceUpdate();
}

// The pages come in the order viewDidLoad added them, which is left to right. layoutPages and
// endScrollView rely on it: of three, the second is the middle one.
std::vector<std::shared_ptr<BWPhotoView>> BWViewPhotoController::pages() const {
  std::vector<std::shared_ptr<BWPhotoView>> out;
  if (auto pager = scrollView.lock()) {
    for (auto& v : pager->subviews()) {
      if (auto page = std::dynamic_pointer_cast<BWPhotoView>(v)) out.push_back(page);
    }
  }
  return out;
}

void BWViewPhotoController::viewDidLayoutSubviews() {
  layoutScreen();
  layoutPages();
}

void BWViewPhotoController::layoutPages() {
  auto pager = scrollView.lock();
  if (!pager) return;
  const ui::Size size = pager->bounds().size;
  auto list = pages();
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i]->setFrame({double(i) * size.width, 0, size.width, size.height});
    // Undoes the hiding that willRotateToInterfaceOrientationDuration does before a turn to
    // landscape.
    list[i]->setHidden(false);
  }
  pager->setContentSize({list.size() * size.width, size.height});
  // A layout while a finger moves the pages, or while they settle, leaves them where they are:
  // the settling puts them on their page.
  if (!pager->isDragging() && !pager->isSettling()) {
    pager->setContentOffset({canRoll() ? size.width : mCurrentIndex * size.width, 0});
  }
}

void BWViewPhotoController::willRotateToInterfaceOrientationDuration(int orientation, double) {
  if (orientation != BWOrientationLandscapeLeft && orientation != BWOrientationLandscapeRight)
    return;
  auto list = pages();
  if (list.empty()) return;
  // The outer pages stay hidden until layoutPages shows them again, after the turn or in a layout
  // pass during it.
  list.front()->setHidden(true);
  list.back()->setHidden(true);
}

void BWViewPhotoController::didRotateFromInterfaceOrientation(int) { layoutPages(); }

bool BWViewPhotoController::shouldAutorotateToInterfaceOrientation(int orientation) const {
  // The pad's test is a range and so depends on how the orientation constants are numbered; the
  // phone's is a list that leaves out upside down.
  if (isPad())
    return orientation >= BWOrientationPortrait && orientation <= BWOrientationLandscapeRight;
  return orientation == BWOrientationPortrait || orientation == BWOrientationLandscapeLeft ||
         orientation == BWOrientationLandscapeRight;
}

bool BWViewPhotoController::shouldAutorotate() const { return true; }

unsigned BWViewPhotoController::supportedInterfaceOrientations() const {
  // One bit for each orientation, at the position of its constant. The set has to agree with
  // shouldAutorotateToInterfaceOrientation.
  unsigned mask = (1u << BWOrientationPortrait) | (1u << BWOrientationLandscapeLeft) |
                  (1u << BWOrientationLandscapeRight);
  if (isPad()) mask |= 1u << BWOrientationPortraitUpsideDown;
  return mask;
}

// ---- pages and pictures ----

std::uint32_t BWViewPhotoController::wrap(std::int64_t index) const {
  // Joins the ends of the list: with 5 photos, -1 becomes 4 and 5 becomes 0. Without photos the 0
  // returned is no valid index and merely avoids dividing by zero, so callers check _count first.
  if (_count == 0) return 0;
  const std::int64_t n = _count;
  while (index < 0) index += n;
  return std::uint32_t(index % n);
}

void BWViewPhotoController::loadData() {
  auto list = pages();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Rolling pages hold the photos before, at and after the current one. For photo 0 of 5 that is
    // -1, 0 and 1, which loadImageToPhotoView wraps to 4, 0 and 1.
    const std::int64_t index =
        canRoll() ? std::int64_t(mCurrentIndex) - 1 + std::int64_t(i) : std::int64_t(i);
    loadImageToPhotoView(index, *list[i]);
  }
  updateTitle();
}

void BWViewPhotoController::loadImageToPhotoView(std::int64_t index, BWPhotoView& page) {
  if (_count == 0) return;
  const std::uint32_t i = wrap(index);
  // An entry in mKept may hold a null picture: that photo was tried and gave nothing, so it is
  // shown empty and not loaded again while the entry lasts.
  if (auto picture = kept(i)) {
    showOnPage(page, i, *picture, false);
  } else if (mLoading.count(i)) {
    // A load for this photo is already running. Marking the page as loading is enough, because
    // pictureArrived fills the pages that wait for the index.
    showOnPage(page, i, nullptr, true);
  } else if (auto source = datasource()) {
    if (auto loader = source->viewPhotoControllerImageLoaderForIndex(i)) {
      // The page must carry its index before startLoad, which builds the wanted set from the
      // pages; otherwise the job could find the photo unwanted and skip it.
      showOnPage(page, i, nullptr, true);
      startLoad(i, std::move(loader));
    } else {
      // Without a loader the picture is made here, on the main loop, and the page is filled at
      // once.
      auto made = source->viewPhotoControllerImageForIndex(i);
      std::shared_ptr<ui::UiImage> image;
      if (made && !made->empty()) {
        const auto [w, h] = windowPixels();
        // Fitted to the window before it is kept, so that mKept does not hold photos at their full
        // size.
        image = std::make_shared<ui::UiImage>(made->fitWithin(w, h), "photo", 1);
      }
      keep(i, image);
      showOnPage(page, i, image, false);
    }
  } else {
    showOnPage(page, i, nullptr, false);
  }
  page.resetSizeWithAnimated(false);
  // The page may have dropped another photo for this one; a load of that photo which has not
  // started yet can now be skipped.
  updateWanted();
}

// Sets the three values together because pictureArrived picks its pages by index and loading mark;
// one left over from the previous photo would let a picture land on the wrong page.
void BWViewPhotoController::showOnPage(BWPhotoView& page, std::int64_t index,
                                       std::shared_ptr<ui::UiImage> image, bool loading) {
  page.setPhotoIndex(index);
  page.setImage(std::move(image));
  page.setLoading(loading);
}

std::pair<int, int> BWViewPhotoController::windowPixels() const {
  auto* app = ui::Application::current();
  if (!app) return BWPhotoItem::fullScreenPixelSize();
  const auto& screen = app->screen();
  // Converts the screen's size to pixels: 375 wide at scale 2 is 750. The lower limit of 1 keeps
  // an empty screen from asking for a picture of no size.
  return {std::max(1, int(std::lround(screen.width * screen.scale))),
          std::max(1, int(std::lround(screen.height * screen.scale)))};
}

void BWViewPhotoController::startLoad(std::uint32_t index,
                                      BWViewPhotoControllerDatasource::ImageLoader loader) {
  mLoading.insert(index);
  updateWanted();
  // The job gets its own copy of the pointer, so it can look up the wanted photos without touching
  // the screen object.
  auto wanted = mWanted;
  const auto [w, h] = windowPixels();
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  BWThreadUtils::backAsyncRun([weak, wanted, index, loader = std::move(loader), w = w, h = h] {
    bool want;
    {
      // Checked when the job starts, as the user may have paged on while it waited. The lock is
      // released before the decoding, so updateWanted on the main loop does not wait for a
      // picture.
      std::lock_guard<std::mutex> lock(wanted->mutex);
      want = wanted->indexes.count(index) != 0;
    }
    std::shared_ptr<ui::UiImage> image;
    if (want) {
      auto picture = loader();
      if (picture && !picture->empty())
        image = std::make_shared<ui::UiImage>(picture->fitWithin(w, h), "photo", 1);
    }
    // Reports back after a skipped load as well, because otherwise the index would stay in
    // mLoading and the photo could not be loaded again.
    BWThreadUtils::mainAsyncRun([weak, index, image, want] {
      if (auto self = weak.lock())
        static_cast<BWViewPhotoController*>(self.get())->pictureArrived(index, image, !want);
    });
  });
}

void BWViewPhotoController::pictureArrived(std::uint32_t index, std::shared_ptr<ui::UiImage> image,
                                           bool skipped) {
  // Comes before the reload below: while the index is still listed, loadImageToPhotoView would
  // just wait for a load that has already ended.
  mLoading.erase(index);
  auto list = pages();
  if (skipped) {
    // Wanted again since the load looked: load it once more.
    for (auto& page : list) {
      if (page->photoIndex() == index && page->loading()) {
        loadImageToPhotoView(index, *page);
        // One new load is enough, since its result goes to each page waiting for this photo.
        break;
      }
    }
    return;
  }
  // Kept even if no page shows the photo any more, so paging back finds it ready.
  keep(index, image);
  for (auto& page : list) {
    // A page that has moved on to another photo, or already has its picture, is left alone.
    if (page->photoIndex() != index || !page->loading()) continue;
    showOnPage(*page, index, image, false);
    page->resetSizeWithAnimated(false);
  }
}

void BWViewPhotoController::keep(std::uint32_t index, std::shared_ptr<ui::UiImage> image) {
  // Removes an older entry for the photo, so that an index occurs once. New entries go to the
  // back, and those beyond the limit are dropped from the front.
  std::erase_if(mKept, [index](const auto& entry) { return entry.first == index; });
  mKept.emplace_back(index, std::move(image));
  while (mKept.size() > kKeptPictures) mKept.pop_front();
}

// Returns no value for a photo that has no entry, and a null pointer for one that was tried
// without success. A hit moves to the back, so the picture unused for longest is dropped first.
std::optional<std::shared_ptr<ui::UiImage>> BWViewPhotoController::kept(std::uint32_t index) {
  auto it = std::find_if(mKept.begin(), mKept.end(),
                         [index](const auto& entry) { return entry.first == index; });
  if (it == mKept.end()) return std::nullopt;
  // Copied before the erase, which invalidates the iterator.
  auto entry = *it;
  mKept.erase(it);
  mKept.push_back(entry);
  return entry.second;
}

void BWViewPhotoController::updateWanted() {
  std::set<std::uint32_t> indexes;
  for (auto& page : pages()) {
    // A negative index marks a page that has no photo yet.
    if (page->photoIndex() >= 0) indexes.insert(std::uint32_t(page->photoIndex()));
  }
  std::lock_guard<std::mutex> lock(mWanted->mutex);
  mWanted->indexes = std::move(indexes);
}

// ---- title, turning, tapping ----

void BWViewPhotoController::updateTitle() {
  std::string text;
  auto source = datasource();
  if (_count > 0 && source) {
    const auto index = std::uint32_t(mCurrentIndex);
    const std::string name =
        sdk::common::escapeForDisplay(source->viewPhotoControllerTitleForIndex(index));
    // The position is counted from 1: photo 0 of 5 named "Sea" reads "(1/5) Sea". Without rolling
    // just the name is shown.
    text = canRoll() ? ui::formatLocalized("(%ld/%ld) %@",
                                           {std::int64_t(index) + 1, std::int64_t(_count), name})
                     : name;
    auto select = btnSelected.lock();
    if (mCanSelect && select && source->viewPhotoControllerRespondsToSelectedForIndex()) {
      select->setSelected(source->viewPhotoControllerSelectedForIndex(index));
    }
  }
  // Without photos or a data source this clears the title.
  if (auto label = lblTitle.lock()) label->setText(text);
}

// Settles the current photo once the pager has come to rest; the end of a drag, a deceleration and
// an animation all lead here.
void BWViewPhotoController::endScrollView(ui::ScrollView& pager) {
  const double width = pager.bounds().size.width;
  if (_count == 0 || width <= 0) return;
  const auto position = std::int64_t(std::floor(pager.contentOffset().x / width));
  if (!canRoll()) {
    // Clamped because a pager pulled past its first or last page can stop at a position outside
    // the photos.
    mCurrentIndex = std::int32_t(std::clamp<std::int64_t>(position, 0, _count - 1));
    updateTitle();
    return;
  }
  // At a width of 320, offset 0 gives -1 (back), 320 gives 0 (no turn) and 640 gives 1 (forward).
  // After the pager is put back in the middle, another call therefore finds 0 and changes nothing.
  const std::int64_t step = std::clamp<std::int64_t>(position - 1, -1, 1);
  if (step == 0) return;
  std::int64_t next = std::int64_t(mCurrentIndex) + step;
  if (next < 0) next = _count - 1;
  if (next >= std::int64_t(_count)) next = 0;
  mCurrentIndex = std::int32_t(next);
  auto list = pages();
  if (list.size() < 3) return;
  // Take photo 4 of 5 with pages 3, 4, 0 and a turn forward. The current index becomes 5 and wraps
  // to 0, the middle page takes over photo 0, the left page gets the old middle's photo 4, and the
  // right page loads photo 1. The pages then hold 4, 0, 1, and one photo had to be fetched.
  BWPhotoView& swipedTo = *list[std::size_t(step + 1)];
  BWPhotoView& otherEnd = *list[step == -1 ? 2 : 0];
  BWPhotoView& middle = *list[1];
  // Saved first, because the middle page is overwritten before the far page takes over its
  // picture.
  const auto savedImage = middle.image();
  const auto savedIndex = middle.photoIndex();
  const bool savedLoading = middle.loading();
  showOnPage(middle, swipedTo.photoIndex(), swipedTo.image(), swipedTo.loading());
  // Jumps without animation, after the middle page has received the same picture, so the change of
  // page is not seen.
  pager.setContentOffset({width, 0}, false);
  showOnPage(otherEnd, savedIndex, savedImage, savedLoading);
  loadImageToPhotoView(std::int64_t(mCurrentIndex) + step, swipedTo);
  updateTitle();
}

void BWViewPhotoController::scrollViewDidEndDraggingWillDecelerate(ui::ScrollView& pager,
                                                                   bool decelerate) {
  // A drag that goes on to decelerate is settled by scrollViewDidEndDecelerating, when the final
  // page is known.
  if (!decelerate) endScrollView(pager);
}

void BWViewPhotoController::scrollViewDidEndDecelerating(ui::ScrollView& pager) {
  endScrollView(pager);
}

void BWViewPhotoController::scrollViewDidEndScrollingAnimation(ui::ScrollView& pager) {
  // Page turns made with the arrow keys are animated and arrive here.
  endScrollView(pager);
}

bool BWViewPhotoController::gestureRecognizerShouldRequireFailureOfGestureRecognizer(
    ui::GestureRecognizer&, ui::GestureRecognizer&) {
  // The single tap waits for other recognizers to fail, so a gesture that one of them accepts does
  // not also toggle the bar.
  return true;
}

void BWViewPhotoController::handleSingleTap(ui::GestureRecognizer&) {
  auto bar = banner.lock();
  if (!bar) return;
  auto strip = statusBar();
  const bool wasHidden = bar->hidden();
  // Shown before the fade in either direction, since a hidden view would not be seen while its
  // alpha rises.
  bar->setHidden(false);
  if (strip) strip->setHidden(false);
  const double alpha = wasHidden ? 1.0 : 0.0;
  std::weak_ptr<ui::ViewController> weak = shared_from_this();
  ui::animate(
      kFadeDuration,
      [&] {
        bar->setAlpha(alpha);
        if (strip) strip->setAlpha(alpha);
        view()->setBackgroundColor(wasHidden ? ui::Color::white() : ui::Color::black());
      },
      [weak, wasHidden](bool finished) {
        auto self = std::static_pointer_cast<BWViewPhotoController>(weak.lock());
        // An interrupted fade leaves the hidden state alone, and a screen closed during the fade
        // is not touched.
        if (!finished || !self) return;
        if (auto b = self->banner.lock()) b->setHidden(!wasHidden);
        if (auto s = self->statusBar()) s->setHidden(!wasHidden);
      },
      this);
}

void BWViewPhotoController::clickBack() { closeMe(); }

void BWViewPhotoController::clickSelected() {
  auto select = btnSelected.lock();
  if (!select) return;
  // The button changes first and the delegate is told the new state. On the next turn updateTitle
  // may read the state back from the data source, so a mark has to be recorded there to last.
  select->setSelected(!select->selected());
  if (_count == 0) return;  // no photo to mark
  if (auto d = delegate())
    d->viewPhotoControllerIndexSelected(std::uint32_t(mCurrentIndex), select->selected());
}
