// A row of page dots: one per page, the current one drawn solid. The current page is always
// a page there is (0 when there are none).
#pragma once

#include "platform/ui/view/View.h"

namespace platform::ui {

class PageControl : public View {
 public:
  static constexpr double kDotSize = 7;
  static constexpr double kDotSpacing = 9;

  explicit PageControl(Rect frame = {});
  const char* className() const override { return "PageControl"; }

  int numberOfPages() const { return mPages; }
  // Negative counts count as none; the current page is clamped into the new range.
  void setNumberOfPages(int pages);
  int currentPage() const { return mCurrent; }
  void setCurrentPage(int page);
  bool hidesForSinglePage = false;

  Color pageIndicatorTintColor = Color::rgb(255, 255, 255, 0.5);
  Color currentPageIndicatorTintColor = Color::white();

  void draw(Painter& painter, const Rect& bounds) override;
  std::string textContent() const override;

 private:
  int mPages = 0;
  int mCurrent = 0;
};

}  // namespace platform::ui
