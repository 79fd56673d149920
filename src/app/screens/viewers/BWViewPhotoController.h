// The full-screen photo viewer: the photos a data source offers, one at a time on a pager the
// user swipes (a wheel notch turns one page too), zoomed by pinching, Ctrl+wheel or double
// taps, the top bar faded out and in by a single tap, and, where the data source allows, a
// toggle that marks the photo shown.
//
// With more than three photos the viewer rolls: three pages, the middle one showing the
// current photo between its neighbours, the indexes wrapping at both ends, and the pager put
// back on the middle page after every turn, so the user swipes on without end. With one to
// three photos there is a page per photo and swiping stops at the ends.
//
// The opener sets the data source, the start index and (the picker only) the delegate before
// the view loads; the count and whether the toggle shows are asked once, then. The viewer asks
// the data source only for indexes below that count: with no photos it shows no page and an
// empty title, and Back still works. A start index outside the photos is brought inside.
//
// Pictures: a data source that offers a loader has its pictures made on the global pool, never
// on the main loop while a finger moves; the others are asked on the main loop. Either way a
// picture is kept no larger than the window's pixels, and only the last few are kept.
// Everything the viewer started (loads, the fade, the pages' zooms and taps) holds it weakly:
// once it is closed, nothing of it runs.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/screens/viewers/BWViewPhotoControllerDatasource.h"
#include "app/ui/base/BWViewController.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/controls/Gesture.h"
#include "platform/ui/controls/TapGesture.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/PagingScrollView.h"

class BWPhotoView;

class BWViewPhotoController : public BWViewController,
                              public BWViewPhotoControllerInput,
                              public platform::ui::ScrollViewDelegate,
                              public platform::ui::GestureRecognizerDelegate {
 public:
  static constexpr const char* kSceneId = "BWViewPhotoController";
  // The banner's bar of controls, under the phone's status bar (none on the desktop); the
  // banner reaches from the top of the screen to the bar's foot.
  static constexpr double kBannerBarHeight = 44;
  static double bannerHeight() { return statusBarHeight() + kBannerBarHeight; }
  static constexpr double kFadeDuration = 0.3;
  // Pictures kept besides those the pages show.
  static constexpr std::size_t kKeptPictures = 5;

  BWViewPhotoController();
  const char* className() const override { return "BWViewPhotoController"; }
  // Registers the scene and the transitions that open it: "preview_photo" (the picker),
  // "receiver_view_photo" (the receive screen), "history_view_photo" (the history) and
  // "album_view_photo" (the album grid).
  static void registerScene();

  std::shared_ptr<BWViewPhotoControllerDatasource> datasource() const { return mDatasource.lock(); }
  void setDatasource(std::weak_ptr<BWViewPhotoControllerDatasource> datasource) override;
  std::shared_ptr<BWViewPhotoControllerDelegate> delegate() const { return mDelegate.lock(); }
  void setDelegate(std::weak_ptr<BWViewPhotoControllerDelegate> delegate) override;
  std::int32_t currentIndex() const { return mCurrentIndex; }
  void setCurrentIndex(std::int32_t index) override { mCurrentIndex = index; }

  bool canRoll() const { return _count > 3; }
  std::uint32_t count() const { return _count; }
  // Fills every page and updates the title.
  void loadData();
  // Fills the page with the photo of the index, wrapped into the photos there are.
  void loadImageToPhotoView(std::int64_t index, BWPhotoView& page);
  // The title and the toggle's state.
  void updateTitle();
  // Settles the index after the pager turned.
  void endScrollView(platform::ui::ScrollView& pager);
  // Fades the top bar out onto black, or in onto white.
  void handleSingleTap(platform::ui::GestureRecognizer& recognizer);
  void clickBack();
  void clickSelected();
  // Left and Right turn a page as a swipe or a wheel notch does (not past the ends where the
  // viewer does not roll).
  bool keyDown(platform::ui::Key key, unsigned modifiers) override;

  // The pages, in the pager's order.
  std::vector<std::shared_ptr<BWPhotoView>> pages() const;

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  // The layout pass: the pages laid out again from the pager's bounds.
  void viewDidLayoutSubviews();
  void willRotateToInterfaceOrientationDuration(int orientation, double duration) override;
  void didRotateFromInterfaceOrientation(int fromOrientation) override;
  bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
  bool shouldAutorotate() const override;
  unsigned supportedInterfaceOrientations() const override;

  // The pager's delegate: a drag ended without moving on, the content settled, an animated turn
  // ended.
  void scrollViewDidEndDraggingWillDecelerate(platform::ui::ScrollView& pager,
                                              bool decelerate) override;
  void scrollViewDidEndDecelerating(platform::ui::ScrollView& pager) override;
  void scrollViewDidEndScrollingAnimation(platform::ui::ScrollView& pager) override;
  // The single tap waits for every other recognizer to fail.
  bool gestureRecognizerShouldRequireFailureOfGestureRecognizer(
      platform::ui::GestureRecognizer& recognizer, platform::ui::GestureRecognizer& other) override;

  // Outlets.
  std::weak_ptr<platform::ui::Label> lblTitle;
  std::weak_ptr<platform::ui::View> banner;
  std::weak_ptr<platform::ui::PagingScrollView> scrollView;
  std::weak_ptr<platform::ui::Button> btnSelected;
  std::weak_ptr<platform::ui::Button> btnBack;
  const std::shared_ptr<platform::ui::TapGestureRecognizer>& singleTapRecognizer() const {
    return mSingleTap;
  }

 private:
  // Which photos the pages want, shared with the loads on the pool: a load no page wants any
  // more is skipped.
  struct Wanted {
    std::mutex mutex;
    std::set<std::uint32_t> indexes;
  };
  std::uint32_t wrap(std::int64_t index) const;
  void layoutScreen();
  void layoutPages();
  // The page shows the photo: its picture when there is one, else the spinner until it comes.
  void showOnPage(BWPhotoView& page, std::int64_t index,
                  std::shared_ptr<platform::ui::UiImage> image, bool loading);
  void startLoad(std::uint32_t index, BWViewPhotoControllerDatasource::ImageLoader loader);
  // A load ended: with its picture (none when the data source had none), or skipped because no
  // page wanted it any more.
  void pictureArrived(std::uint32_t index, std::shared_ptr<platform::ui::UiImage> image,
                      bool skipped);
  void keep(std::uint32_t index, std::shared_ptr<platform::ui::UiImage> image);
  std::optional<std::shared_ptr<platform::ui::UiImage>> kept(std::uint32_t index);
  void updateWanted();
  // The window's size in pixels: pictures are kept no larger.
  std::pair<int, int> windowPixels() const;

  std::weak_ptr<BWViewPhotoControllerDatasource> mDatasource;
  std::weak_ptr<BWViewPhotoControllerDelegate> mDelegate;
  std::int32_t mCurrentIndex = 0;
  std::uint32_t _count = 0;
  bool mCanSelect = false;
  std::shared_ptr<platform::ui::TapGestureRecognizer> mSingleTap;
  // Kept pictures, the most recently used last (an absent picture is kept too: a file that
  // cannot be read is not read again at every swipe).
  std::deque<std::pair<std::uint32_t, std::shared_ptr<platform::ui::UiImage>>> mKept;
  std::set<std::uint32_t> mLoading;
  std::shared_ptr<Wanted> mWanted = std::make_shared<Wanted>();
};
