// The banner strip at the top of the station's list: pictures side by side in a paged scroll
// view, dots for the pages below them, and a timer that turns to the next page every five
// seconds (from the last back to the first) while paging runs. The user may drag between
// pages at any time; the timer goes on.
//
// It starts with the application's own banner pictures and takes the station's banners, by
// address, when they come: as many pages as the station has banners (none when it has none
// or the request failed).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/PageControl.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/PagingScrollView.h"
#include "platform/ui/view/RepeatingTimer.h"

class BWImagePager : public platform::ui::View, public platform::ui::ScrollViewDelegate {
 public:
  static constexpr const char* kNibName = "BWImagePager";
  static constexpr double kPagingSeconds = 5.0;
  // The interface file's size: 320 x 120 points.
  static constexpr double kWidth = 320;
  static constexpr double kHeight = 120;

  explicit BWImagePager(platform::ui::Rect frame) : View(frame) {}
  const char* className() const override { return "BWImagePager"; }

  const std::vector<std::string>& imageNames() const { return mImageNames; }
  // One page per resource picture, the first one shown.
  void setImageNames(std::vector<std::string> names);
  // Asks the station for its banners and shows them (see above).
  void loadBanners();
  // Shows the pictures at the addresses, one page each (what loadBanners does with the
  // station's answer; none for a failed one).
  void showBanners(const std::vector<std::string>& addresses);
  void startAnimaiton();
  void stopAnimation();
  bool isAnimationPlaying() const { return mTimer.running(); }
  // One step of automatic paging.
  void doAnimation();
  // The page the scroll view rests on becomes the current dot.
  void endScrollView(platform::ui::ScrollView& scrollView);

  // The pages' picture views, in order.
  const std::vector<std::shared_ptr<platform::ui::ImageView>>& pages() const { return mPages; }

  void scrollViewDidEndDraggingWillDecelerate(platform::ui::ScrollView& s,
                                              bool decelerate) override;
  void scrollViewDidEndDecelerating(platform::ui::ScrollView& s) override;
  void layoutSubviews() override;

  // Outlets.
  std::shared_ptr<platform::ui::PagingScrollView> scrollView;
  std::shared_ptr<platform::ui::PageControl> pageControl;

 private:
  std::shared_ptr<platform::ui::ImageView> makePage(std::size_t index);
  void setPageCount(std::size_t count);

  std::vector<std::string> mImageNames;
  std::vector<std::shared_ptr<platform::ui::ImageView>> mPages;
  platform::ui::RepeatingTimer mTimer;
};
