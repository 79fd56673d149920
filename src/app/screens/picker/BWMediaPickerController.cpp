/*
 * Runs the screen where files, photos, music, videos and contacts are picked for sending.
 * viewDidLoad builds the bars and a page for each tab and clears ticks left in the shared loaders.
 * After that a tab, a finished swipe and the saved index all go through setSelectedIndexAnimated,
 * which loads the page it turns to. The pages own the selection; a report from one makes the
 * screen recount them all for the badge and the Next button. Next gathers the items, has library
 * songs exported in the background and returns to the main loop to perform the segue.
 */
#include "app/screens/picker/BWMediaPickerController.h"

#include <cmath>
#include <filesystem>
#include <mutex>

#include "app/cloud/BWConfig.h"
#include "app/content/BWFileLoader.h"
#include "app/content/BWFileManager.h"
#include "app/content/BWMediaQueryLoader.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/foundation/utils/BWUtils.h"
#include "app/foundation/values/BWPair.h"
#include "app/library/BWAssetsLoader.h"
#include "app/screens/picker/BWPickerAssetView.h"
#include "app/screens/picker/BWPickerContactView.h"
#include "app/screens/picker/BWPickerFileView.h"
#include "app/screens/picker/BWPickerMusicView.h"
#include "app/screens/picker/BWPickerNibs.h"
#include "app/screens/picker/BWPickerSources.h"
#include "app/screens/transfer/BWSendItemsDestination.h"
#include "app/screens/viewers/BWViewPhotoControllerDatasource.h"
#include "app/service/BWShareService.h"
#include "app/ui/BWWideWindow.h"
#include "app/ui/base/BWBanner.h"
#include "app/ui/base/BWViewCategories.h"
#include "app/ui/views/BWAccentColor.h"
#include "core/common/Log.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

constexpr const char* kTag = "BWMediaPickerController";
constexpr double kBannerHeight = 44;
constexpr double kBottomBarHeight = 56;
constexpr double kMessageSeconds = 2;

// Guards gStopSharing, which setStopSharing writes and stopSharing reads.
std::mutex gStopMutex;
std::function<void()> gStopSharing;

// Hands out a copy, so the caller runs the function after the lock is released and a later
// setStopSharing does not disturb it. With none set, the result stops the default share service.
std::function<void()> stopSharing() {
  std::lock_guard<std::mutex> lock(gStopMutex);
  if (gStopSharing) return gStopSharing;
  return [] { BWShareService::defaultShareService()->stopService(); };
}

// A page of the picker and its place: its tab's title key and the interface file it comes from.
struct PageKind {
  const char* titleKey;
  const char* nib;
};
// Kept apart from the other pages because its place depends on the Documents folder: viewDidLoad
// puts it first or last.
constexpr PageKind kFilePage{BWKey("content_type_file"), BWPickerFileView::kNibName};
// Photos and videos share one interface file, so their order counts: addPages makes the first such
// page the photo page and the next the video page.
constexpr PageKind kOtherPages[] = {
    {BWKey("content_type_photo"), BWPickerAssetView::kNibName},
    {BWKey("content_type_music"), BWPickerMusicView::kNibName},
    {BWKey("content_type_video"), BWPickerAssetView::kNibName},
    {BWKey("content_type_contact"), BWPickerContactView::kNibName},
};

}  // namespace

// An empty function brings back the default of stopSharing.
void BWMediaPickerController::setStopSharing(std::function<void()> stop) {
  std::lock_guard<std::mutex> lock(gStopMutex);
  gStopSharing = std::move(stop);
}

BWMediaPickerController::BWMediaPickerController() { sceneId = kSceneId; }

void BWMediaPickerController::registerScene() {
  auto& board = ui::Storyboard::shared();
  board.registerScene(kSceneId, [] { return std::make_shared<BWMediaPickerController>(); });
  board.registerTransition("BWMainController", "pick_media", kSceneId, ui::SegueKind::Push);
  // viewDidLoad loads its pages by interface file name, so the names have to be registered before
  // the scene is first shown.
  BWRegisterPickerNibs();
}

// True when Documents holds at least one entry whose name does not start with a dot; a subfolder
// counts as much as a file. A folder that cannot be read counts as having none, which puts the
// file page last.
bool BWMediaPickerController::documentsOfferFiles() {
  // One visible entry is enough: the listing stops there, however large the folder is.
  const std::string root = BWFileManager::absolutePath(BWUtils::dirOfRoot());
  // The error_code forms are used so that a missing or unreadable folder gives an answer here
  // instead of an exception.
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return false;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.') return true;
  }
  return false;
}

// Null for an index past the end, so callers test the result and need no range check of their own.
BWBasePickerView* BWMediaPickerController::page(std::size_t index) const {
  return index < mPickerViews.size() ? BWPickerPageOf(mPickerViews[index].get()) : nullptr;
}

void BWMediaPickerController::loadView() {
  auto* app = ui::Application::current();
  auto root = makeRootView(&BWMediaPickerController::layoutScreen);
  if (app) root->setFrame(app->screenBounds());
  root->setBackgroundColor(ui::Color::rgb(242, 243, 245));
  setView(root);
}

// The steps depend on each other. The tab bar hangs below the banner, the pages take their size
// from the scroll view, and the first page loads its data only at the end, once the delegates are
// set and the old ticks are gone.
void BWMediaPickerController::viewDidLoad() {
  // 1. Where the file page goes.
  const bool filesFirst = documentsOfferFiles();
  // 2.
  BWViewController::viewDidLoad();
  addBanner();
  addBars();
  // 3. Titles and pages in the order of the tabs.
  std::vector<PageKind> kinds;
  // With files the tabs run file, photo, music, video, contact; without them they run photo,
  // music, video, contact, file.
  if (filesFirst) kinds.push_back(kFilePage);
  for (const PageKind& k : kOtherPages) kinds.push_back(k);
  if (!filesFirst) kinds.push_back(kFilePage);
  std::vector<std::string> titles;
  std::vector<std::string> nibs;
  for (const PageKind& k : kinds) {
    titles.push_back(BWLocalizedString(k.titleKey));
    nibs.push_back(k.nib);
  }
  // 4. The type tab bar right under the banner.
  const std::shared_ptr<BWTypeTabBar> bar = addTypeTabBar(std::move(titles));
  // Sizes the scroll view with the tab bar now in place, since addPages cuts the pages to the
  // scroll view's bounds.
  layoutScreen();
  // 5. The pages, side by side.
  addPages(nibs);
  // 6. The shared loaders keep their objects between visits: nothing starts selected.
  unselectSources();
  // 7.
  placePages();
  // 8. The dimming control behind the panel.
  auto dimming = fullScreenControl();
  dimming->setAlpha(kDimmingAlpha);
  dimming->setHidden(true);
  // 9. The panel takes the placeholder's place, above the dimming control.
  addSelectedPanel();
  // 10. The page chosen last; one that is no longer a page of this screen starts at 1.
  uint32_t start = BWConfig::defaultConfig()->pickerIndex();
  if (start >= mPickerViews.size()) start = mPickerViews.size() > 1 ? 1 : 0;
  // setSelectedIndexAnimated returns at once when the index is already the selected one. For start
  // = 2 the field therefore holds 3 for a moment, so that the last call really scrolls to page 2
  // and loads it.
  mSelectedIndex = start + 1;
  bar->setCurrentIndexAnimated(start, false);
  setSelectedIndexAnimated(start, false);
}

void BWMediaPickerController::addBanner() {
  // Weak, because the button that keeps this handler belongs to the screen's own view; a strong
  // pointer would keep the screen alive after it is closed.
  std::weak_ptr<BWMediaPickerController> weak =
      std::static_pointer_cast<BWMediaPickerController>(shared_from_this());
  const ui::Rect b = view()->bounds();
  mBanner = std::make_shared<ui::View>(ui::Rect{0, statusBarHeight(), b.size.width, kBannerHeight});
  mBanner->setOutlet("banner");
  mBanner->setBackgroundColor(BWAccentColor());
  view()->addSubview(mBanner);
  mBtnBack = BWAddBannerBack(*mBanner, "btnBack", [weak] {
    if (auto s = weak.lock()) s->clickBack();
  });
  mBtnBack->setFrame({0, 0, kBWBackButtonWidth, kBannerHeight});
  mLblTitle = BWMakeBarTitle("lblTitle", 17, BWLocalizedString("picker_choose"));
  mBanner->addSubview(mLblTitle);
  showIOS7StatusBar();
}

void BWMediaPickerController::addBars() {
  auto self = std::static_pointer_cast<BWMediaPickerController>(shared_from_this());
  std::weak_ptr<BWMediaPickerController> weak = self;
  mScrollView = std::make_shared<ui::ScrollView>(ui::Rect{0, 0, view()->bounds().size.width, 100});
  mScrollView->setOutlet("scrollView");
  mScrollView->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(self));
  view()->addSubview(mScrollView);

  mBottomBar = std::make_shared<ui::View>();
  mBottomBar->setOutlet("bottomBar");
  mBottomBar->setBackgroundColor(ui::Color::white());
  mBottomBar->setBorder(ui::Color::rgb(220, 222, 226), 0.5);
  view()->addSubview(mBottomBar);
  mBtnSelected = std::make_shared<ui::Button>();
  mBtnSelected->setOutlet("btnSelected");
  mBtnSelected->setTitle(BWLocalizedString("picker_selected"));
  mBtnSelected->setTitleColor(BWAccentColor());
  mBtnSelected->setBorder(BWAccentColor(), 1);
  mBtnSelected->setCornerRadius(6);
  mBtnSelected->addAction(ui::TouchUpInside, [weak](ui::Control&) {
    if (auto s = weak.lock()) s->clickSelected();
  });
  mBottomBar->addSubview(mBtnSelected);
  mBtnNext = std::make_shared<ui::Button>();
  mBtnNext->setOutlet("btnNext");
  mBtnNext->setTitle(BWLocalizedString("next"));
  mBtnNext->setTitleColor(ui::Color::white());
  mBtnNext->setTitleColor(ui::Color::rgb(230, 232, 236), ui::StateDisabled);
  // Each state has its own image, so setEnabled alone switches the button between the accent
  // colour and grey.
  mBtnNext->setBackgroundImage(ui::UiImage::solid({8, 8}, BWAccentColor())->stretchable(3, 3),
                               ui::StateNormal);
  mBtnNext->setBackgroundImage(
      ui::UiImage::solid({8, 8}, ui::Color::rgb(176, 186, 196))->stretchable(3, 3),
      ui::StateDisabled);
  mBtnNext->setCornerRadius(6);
  mBtnNext->setClipsToBounds(true);
  mBtnNext->setFont(platform::Font{"Sans", 16, true});
  mBtnNext->addAction(ui::TouchUpInside, [weak](ui::Control&) {
    if (auto s = weak.lock()) s->clickNext();
  });
  mBottomBar->addSubview(mBtnNext);
  mLblSelectedNumber = std::make_shared<BWTipsLabel>(ui::Rect{0, 0, 28, 20});
  mLblSelectedNumber->setOutlet("lblSelectedNumber");
  mLblSelectedNumber->setFont(platform::Font{"Sans", 12, true});
  // layoutScreen lays the badge over a corner of the Selected button, so touches have to pass
  // through it to the button.
  mLblSelectedNumber->setUserInteractionEnabled(false);
  mBottomBar->addSubview(mLblSelectedNumber);
  // An empty placeholder: it carries the frame of the Selected sheet until addSelectedPanel takes
  // that frame over and removes it.
  mViewForSelected = std::make_shared<ui::View>();
  mViewForSelected->setOutlet("viewForSelected");
  view()->addSubview(mViewForSelected);

  // No page has reported anything yet, so the state for an empty selection is set by hand: no
  // badge and no Next.
  mSelectedNumber = 0;
  mLblSelectedNumber->setHidden(true);
  mBtnNext->setEnabled(false);
}

std::shared_ptr<BWTypeTabBar> BWMediaPickerController::addTypeTabBar(
    std::vector<std::string> titles) {
  auto bar = std::make_shared<BWTypeTabBar>(
      ui::Rect{0, mBanner->frame().maxY(), mBanner->frame().size.width, kTypeTabBarHeight});
  bar->setOutlet("typeTabBar");
  bar->titles = std::move(titles);
  bar->delegate = std::static_pointer_cast<BWTypeTabBarDelegate>(
      std::static_pointer_cast<BWMediaPickerController>(shared_from_this()));
  bar->setupUi();
  view()->addSubview(bar);
  // This member is locked at each use and does not own the bar; the view tree does.
  mTypeTabBar = bar;
  return bar;
}

// Loads one page per interface file and sets them side by side, each as wide as the scroll view.
// The order of the names is the order of the tabs, so the index of a page serves as the index of
// its tab as well.
void BWMediaPickerController::addPages(const std::vector<std::string>& nibs) {
  auto self = std::static_pointer_cast<BWMediaPickerController>(shared_from_this());
  const ui::Rect scroll = mScrollView->bounds();
  bool firstAssetPage = true;
  for (std::size_t i = 0; i < nibs.size(); ++i) {
    std::shared_ptr<ui::View> pageView = BWUtils::loadNibNamed(nibs[i], this);
    auto* page = BWPickerPageOf(pageView.get());
    BW_ASSERT(page, "every page's interface file makes a picker page");
    if (!page) continue;
    pageView->setFrame({double(i) * scroll.size.width, 0, scroll.size.width, scroll.size.height});
    // The tag holds the tab position; pickerViewSelectedNumber reads it back to know which tab to
    // check.
    pageView->setTag(static_cast<int>(i));
    if (auto* assets = dynamic_cast<BWPickerAssetView*>(pageView.get())) {
      assets->setAssetType(firstAssetPage ? BWPickerAssetView::kPhotos
                                          : BWPickerAssetView::kVideos);
      firstAssetPage = false;
    }
    if (auto* files = dynamic_cast<BWPickerFileView*>(pageView.get())) files->setupUi();
    // The page holds its delegate as a weak_ptr, so the pages do not keep the screen alive.
    page->delegate = std::static_pointer_cast<BWBasePickerViewDelegate>(self);
    mScrollView->addSubview(pageView);
    mPickerViews.push_back(pageView);
  }
}

// Clears the ticks on the loaders' objects directly, without any page reporting a change. That
// fits only this moment, before the first loadData and with the badge still at zero; later on,
// clearUi goes through the pages instead.
void BWMediaPickerController::unselectSources() {
  // Every song, the library's and those of Documents alike (a song that arrived while the
  // program runs is the music loader's own object, not the file loader's): one ticked for an
  // earlier send would be counted and sent again, its tick not told to the badge.
  if (auto music = BWPickerSources::mediaQueryLoader()) {
    for (const auto& song : music->medias()) song->setSelectedForUi(false);
  }
  if (auto files = BWPickerSources::fileLoader()) {
    for (const auto& item : files->getGroupsWithMask(-1)) item->setSelectedForUi(false);
  }
  if (auto assets = BWPickerSources::assetsLoader()) {
    for (const auto& groups : {assets->getPhotoGroups(), assets->getVideoGroups()}) {
      // Either list can be null, and it is then skipped.
      if (!groups) continue;
      for (const auto& group : *groups) {
        for (const auto& child : group->children()) {
          if (auto item = std::static_pointer_cast<BWAssetItem>(child))
            item->setSelectedForUi(false);
        }
      }
    }
  }
}

// Loads the Selected sheet into the placeholder's frame. If it cannot be loaded, mSelectedView
// stays empty: clickSelected then does nothing and backAction goes straight to leaving the screen.
void BWMediaPickerController::addSelectedPanel() {
  const ui::Rect panelFrame = mViewForSelected->frame();
  mViewForSelected->removeFromSuperview();
  auto panel = BWUtils::loadNibNamedAs<BWSelectedView>(BWSelectedView::kNibName, this);
  if (!panel) return;
  panel->setFrame(panelFrame);
  panel->delegate = std::static_pointer_cast<BWSelectedViewDelegate>(
      std::static_pointer_cast<BWMediaPickerController>(shared_from_this()));
  // clickSelected takes hidden() as the sheet's state, so it has to start hidden for the first
  // press to open it.
  panel->setHidden(true);
  panel->setAlpha(0);
  view()->addSubview(panel);
  mSelectedView = panel;
}

void BWMediaPickerController::layoutScreen() {
  // loadView hands this method to the root view before viewDidLoad has made the bars, so it can be
  // called with nothing to place.
  if (!mBanner || !mScrollView || !mBottomBar) return;
  const ui::Rect b = view()->bounds();
  const double w = b.size.width;
  mBanner->setFrame({0, statusBarHeight(), w, kBannerHeight});
  mBtnBack->setFrame({4, 0, kBWBackButtonWidth, kBannerHeight});
  // The same margin is kept on both sides, so the title stays centred although only the left side
  // has a button.
  constexpr double kSide = kBWBackButtonWidth + 4;
  mLblTitle->setFrame({kSide, 0, std::max(0.0, w - 2 * kSide), kBannerHeight});
  double top = mBanner->frame().maxY();
  // Before addTypeTabBar has run there is no bar, and the pages' area then starts right under the
  // banner.
  if (auto bar = mTypeTabBar.lock()) {
    bar->setFrame({0, top, w, kTypeTabBarHeight});
    top = bar->frame().maxY();
  }
  const double bottom = b.size.height - kBottomBarHeight;
  mBottomBar->setFrame({0, bottom, w, kBottomBarHeight});
  // The bottom bar spans the window; its buttons and the Selected sheet keep to a readable
  // column in a wide one.
  const BWColumn column = BWReadableColumn(w);
  // Keeps 10 at both sides and between the buttons: a column of 300 gives (300 - 30) / 2 = 135
  // each. From 310 upwards the width stays at 140 and the gap in the middle grows.
  const double buttonW = std::min(140.0, (column.width - 30) / 2);
  mBtnSelected->setFrame({column.x + 10, 8, buttonW, kBottomBarHeight - 16});
  mBtnNext->setFrame({column.maxX() - 10 - buttonW, 8, buttonW, kBottomBarHeight - 16});
  const ui::Rect badge = mLblSelectedNumber->frame();
  // Puts the badge's centre 6 to the left of the Selected button's right edge. With column.x = 0,
  // a button of 140 and a badge of 28, x is 10 + 140 - 14 - 6 = 130 and the centre is 144.
  mLblSelectedNumber->setFrame(
      {column.x + 10 + buttonW - badge.size.width / 2 - 6, 2, badge.size.width, badge.size.height});
  mScrollView->setFrame({0, top, w, std::max(0.0, bottom - top)});
  const ui::Rect panelFrame{column.x + 10, top + 10, std::max(0.0, column.width - 20),
                            std::max(0.0, bottom - top - 20)};
  if (mViewForSelected) mViewForSelected->setFrame(panelFrame);
  if (auto panel = mSelectedView.lock()) panel->setFrame(panelFrame);
  // placePages also sets the scroll offset, so it runs only for a new width; a layout at the same
  // width leaves a swipe under way alone.
  if (w != mPlacedWidth && !mPickerViews.empty()) placePages();
}

// Gives each page the scroll view's present size and its place in the row, then moves the offset
// to match. The scroll view must have its new frame by then, as it has at the end of layoutScreen.
void BWMediaPickerController::placePages() {
  if (!mScrollView) return;
  const ui::Size s = mScrollView->bounds().size;
  mPlacedWidth = view()->bounds().size.width;
  for (std::size_t i = 0; i < mPickerViews.size(); ++i) {
    mPickerViews[i]->setFrame({double(i) * s.width, 0, s.width, s.height});
  }
  mScrollView->setContentSize({double(mPickerViews.size()) * s.width, s.height});
  // The current page stays in view whatever the width is now.
  if (mSelectedIndex < mPickerViews.size()) {
    // Offsets are in points, not pages: when the width goes from 320 to 480, page 2 moves from 640
    // to 960. It is not animated, so the pages do not slide during a resize.
    mScrollView->setContentOffset({double(mSelectedIndex) * s.width, 0}, false);
  }
}

void BWMediaPickerController::setSelectedIndexAnimated(uint32_t index, bool animated) {
  // Keeps loadData to real changes of page: a swipe that falls back to the page it started from,
  // or a second call for the same index, ends here.
  if (index == mSelectedIndex || index >= mPickerViews.size()) return;
  mSelectedIndex = index;
  mScrollView->setContentOffset({double(index) * mScrollView->bounds().size.width, 0}, animated);
  if (auto* p = page(index)) p->loadData();
}

// Nothing is reset by hand here. Each page reports the selection it drops, and
// pickerViewSelectedNumber then recounts and brings the badge and the Next button to their empty
// state.
void BWMediaPickerController::clearUi() {
  for (std::size_t i = 0; i < mPickerViews.size(); ++i) {
    if (auto* p = page(i)) p->deselectAll();
  }
  if (auto bar = mTypeTabBar.lock()) bar->deselectAll();
}

void BWMediaPickerController::viewWillAppear(bool animated) {
  // The request holds for one appearance only; with the flag reset, coming back later keeps what
  // has been picked since.
  if (needClearSelected) {
    clearUi();
    needClearSelected = false;
  }
  BWViewController::viewWillAppear(animated);
}

void BWMediaPickerController::viewWillDisappear(bool animated) {
  // viewDidLoad reads this index back as its starting page and replaces it when it is out of
  // range.
  BWConfig::defaultConfig()->setPickerIndex(mSelectedIndex);
  BWViewController::viewWillDisappear(animated);
}

void BWMediaPickerController::didReceiveMemoryWarning() {
  BWViewController::didReceiveMemoryWarning();
  for (std::size_t i = 0; i < mPickerViews.size(); ++i) {
    if (auto* p = page(i)) p->freeResouce();
  }
}

// The dimming control is visible only while the sheet is open, so the toggle closes the sheet
// here.
void BWMediaPickerController::fullScreenControlClicked(ui::Control&) { clickSelected(); }

// Back closes an open sheet first and leaves the screen only when there is none. It returns true
// in both cases, as the action has been dealt with.
bool BWMediaPickerController::backAction() {
  if (auto panel = mSelectedView.lock(); panel && !panel->hidden()) {
    clickSelected();
    return true;
  }
  clickBack();
  return true;
}

void BWMediaPickerController::typeTabBarSelectedChanged(BWTypeTabBar&, uint32_t index) {
  setSelectedIndexAnimated(index, true);
}

void BWMediaPickerController::typeTabBarSelectAll(BWTypeTabBar&, uint32_t index) {
  if (auto* p = page(index)) p->selectAll();
}

void BWMediaPickerController::typeTabBarDeselectAll(BWTypeTabBar&, uint32_t index) {
  if (auto* p = page(index)) p->deselectAll();
}

void BWMediaPickerController::scrollViewDidEndDraggingWillDecelerate(ui::ScrollView& scroll,
                                                                     bool decelerate) {
  // A drag let go without speed has no glide to end, so the pages are brought to rest from here.
  if (!decelerate) scrollViewDidEndDecelerating(scroll);
}

void BWMediaPickerController::scrollViewDidEndDecelerating(ui::ScrollView& scroll) {
  if (&scroll != mScrollView.get()) return;
  const double width = scroll.bounds().size.width;
  if (width <= 0 || mPickerViews.empty()) return;
  // The nearest page wins: at a width of 320 an offset of 500 is 1.56 and gives page 2, while 440
  // is 1.38 and gives page 1.
  long index = std::lround(scroll.contentOffset().x / width);
  // A pull past either end can round outside the pages: -200 / 320 rounds to -1 and becomes 0.
  index = std::clamp(index, 0L, static_cast<long>(mPickerViews.size()) - 1);
  // The pages come to rest whole.
  scroll.setContentOffset({double(index) * width, 0}, true);
  if (auto bar = mTypeTabBar.lock())
    bar->setCurrentIndexAnimated(static_cast<uint32_t>(index), true);
  setSelectedIndexAnimated(static_cast<uint32_t>(index), false);
}

// Runs at every report of a page and leaves the reported difference unused. The page passed in
// matters only for its own tab's check mark; the count covers all pages.
void BWMediaPickerController::pickerViewSelectedNumber(BWBasePickerView& p, int32_t) {
  // The badge counts what the Selected sheet lists and Next sends (a wholly picked album is
  // one item there), read from the pages rather than summed from their changes: a photo
  // ticked in two groups, or a tick a page never reported, would make the sum drift.
  int32_t count = 0;
  for (std::size_t i = 0; i < mPickerViews.size(); ++i) {
    if (auto* each = page(i)) count += static_cast<int32_t>(each->getSelectedMedias().size());
  }
  mSelectedNumber = count;
  mBtnNext->setEnabled(mSelectedNumber > 0);
  // A page interface is not itself a view, so this casts across to the view that implements it in
  // order to read its tag.
  auto* pageView = dynamic_cast<ui::View*>(&p);
  const auto position = static_cast<uint32_t>(pageView ? pageView->tag() : 0);
  auto bar = mTypeTabBar.lock();
  if (mSelectedNumber < 1) {
    mLblSelectedNumber->setHidden(true);
    if (bar) bar->setCheckedWithIndex(false, position);
  } else {
    mLblSelectedNumber->setText(std::to_string(mSelectedNumber));
    mLblSelectedNumber->setHidden(false);
    // The tab is checked only while the whole page is picked: 12 of 12 checks it, 11 of 12 clears
    // it again.
    if (bar) bar->setCheckedWithIndex(p.numberOfItems() == p.numberOfSelected(), position);
  }
}

// Opens the sheet when it is hidden and closes it otherwise. The Selected button, the dimming
// control and backAction all use it as this toggle.
void BWMediaPickerController::clickSelected() {
  auto panel = mSelectedView.lock();
  if (!panel) return;
  const bool shown = !panel->hidden();
  // The list is gathered anew at each opening, in the order of the tabs, so it matches the pages
  // at that moment.
  if (!shown) {
    std::vector<BWContentObjectPtr> list;
    for (std::size_t i = 0; i < mPickerViews.size(); ++i) {
      if (auto* p = page(i)) {
        auto medias = p->getSelectedMedias();
        list.insert(list.end(), medias.begin(), medias.end());
      }
    }
    panel->setSelectedMedias(std::move(list));
  }
  auto dimming = fullScreenControl();
  dimming->setHidden(shown);
  // The completion runs later, when the panel may already be gone, so it holds the panel weakly.
  // It is also where hidden() changes, the state that the next press and backAction read.
  std::weak_ptr<BWSelectedView> weakPanel = panel;
  ui::animate(
      kPanelFade, [panel, shown] { panel->setAlpha(shown ? 0.0 : 1.0); },
      [weakPanel, shown](bool) {
        auto p = weakPanel.lock();
        if (!p) return;
        p->setHidden(shown);
        // The list is given up only after the fade, so the sheet keeps its rows while it goes.
        if (shown) p->setSelectedMedias(std::nullopt);
      });
}

void BWMediaPickerController::selectedViewRemovedMedia(BWSelectedView&,
                                                       const BWContentObjectPtr& media) {
  // The sheet does not know which page an object came from, so all of them are told. A page that
  // lists the object brings itself in step and reports, which also updates the badge.
  for (std::size_t i = 0; i < mPickerViews.size(); ++i) {
    if (auto* p = page(i)) p->updateMedia(media);
  }
}

void BWMediaPickerController::selectedViewEmpty(BWSelectedView&) { clearUi(); }

void BWMediaPickerController::clickBack() {
  // The stop function is fetched here and only run in the background, so leaving the screen does
  // not wait for sharing to stop.
  BWThreadUtils::backAsyncRun(stopSharing());
  // A pushed screen is popped from its navigation; one shown without a navigation controller
  // closes itself.
  if (auto* nav = navigationController()) {
    nav->popViewController(true);
  } else {
    closeMe();
  }
}

// Works in three stages: the selection is gathered here, songs are exported in the background, and
// finishNext goes on from the main loop. The button stays disabled throughout, so a second press
// cannot start another send; finishNext enables it again.
void BWMediaPickerController::clickNext() {
  mBtnNext->setEnabled(false);
  if (mBusy) mBusy->hide();
  mBusy = ui::Toast::show(view().get(), "", 0, true);
  // The pages' models belong to the main loop: the selection is read here.
  std::vector<BWContentObjectPtr> items;
  for (std::size_t i = 0; i < mPickerViews.size(); ++i) {
    if (auto* p = page(i)) {
      auto selected = p->getSelectedItems();
      items.insert(items.end(), selected.begin(), selected.end());
    }
  }
  // Library songs are sent from exported files: those exports alone run in the background.
  const double bound = BWConfig::defaultConfig()->musicExportTimeout();
  // A strong pointer would keep a closed screen alive until the export ends. With a weak one the
  // last stage finds no screen and stops.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The lambda is mutable so that its copy of the items can be moved on to the main loop rather
  // than copied again.
  BWThreadUtils::backAsyncRun([weak, items, bound]() mutable {
    // The results come back separate from the items; applyExports joins the two on the main loop,
    // where the content objects belong.
    auto exported = BWPickerMusicView::exportSongs(items, bound);
    BWThreadUtils::mainAsyncRun(
        [weak, items = std::move(items), exported = std::move(exported)]() mutable {
          auto self = std::static_pointer_cast<BWMediaPickerController>(weak.lock());
          if (!self) return;
          self->finishNext(BWPickerMusicView::applyExports(std::move(items), exported));
        });
  });
}

// Last stage of clickNext, on the main loop: takes the busy toast away and either says that
// nothing can be sent or performs the segue. Both ways out set the button from the current count.
void BWMediaPickerController::finishNext(std::vector<BWContentObjectPtr> items) {
  if (mBusy) {
    mBusy->hide();
    mBusy.reset();
  }
  // Tested here and not in clickNext, because applyExports returns the final list only now.
  if (items.empty()) {
    // Nothing is left to send: no scan or send screen with an empty list.
    mBtnNext->setEnabled(mSelectedNumber > 0);
    ui::Toast::show(view().get(), BWLocalizedString("picker_nothing_to_send"), kMessageSeconds);
    return;
  }
  // The segue carries its sender as a bare pointer, so the list sits in a member for as long as
  // prepareForSegue reads through that pointer.
  mNextItems = std::move(items);
  // With a receiver still alive the send continues to that user; once the weak pointer has expired
  // it becomes an ordinary send.
  const bool continuing = !continueUser.expired();
  if (!performSegueWithIdentifier(continuing ? "continue_send" : "send_items", &mNextItems)) {
    LogMgr::warn(kTag, "no screen to send to yet");
  }
  // The list is emptied right after the call, so a destination has to take its items while
  // prepareForSegue runs.
  mNextItems.clear();
  mBtnNext->setEnabled(mSelectedNumber > 0);
}

// Fills the next screen before it appears. The sender is an untyped pointer, so each identifier
// fixes its type: a vector of content objects for the two sends, a pair of view and index for
// preview_photo. A caller that passes another type under the same identifier gives undefined
// behaviour, as static_cast checks nothing.
void BWMediaPickerController::prepareForSegue(ui::Segue& segue, void* sender) {
  if (segue.identifier == "send_items" || segue.identifier == "continue_send") {
    // A destination that does not take items gives null here and is opened without them.
    auto* destination = dynamic_cast<BWSendItemsDestination*>(segue.destination.get());
    const auto* items = static_cast<const std::vector<BWContentObjectPtr>*>(sender);
    if (destination && items) {
      if (segue.identifier == "continue_send") destination->setReceiver(continueUser.lock());
      destination->setItems(*items);
      destination->setPermitContinueSend(true);
    }
  } else if (segue.identifier == "preview_photo") {
    auto* viewer = dynamic_cast<BWViewPhotoControllerInput*>(segue.destination.get());
    const auto* pair = static_cast<const BWPair<std::shared_ptr<ui::View>, int32_t>*>(sender);
    if (viewer && pair) {
      // The view in the pair serves as both datasource and delegate of the viewer. The dynamic
      // cast gives null for a role the view does not implement.
      viewer->setDatasource(
          std::dynamic_pointer_cast<BWViewPhotoControllerDatasource>(pair->left()));
      viewer->setDelegate(std::dynamic_pointer_cast<BWViewPhotoControllerDelegate>(pair->left()));
      viewer->setCurrentIndex(pair->right());
    }
  } else if (segue.identifier == "preview_music") {
    BWHandOverMusicPlayList(segue, sender);
  }
  BWViewController::prepareForSegue(segue, sender);
}
