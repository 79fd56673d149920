/*
 * Shows how many received media items still wait to be saved, with a dot sliding across the strip.
 * Notifications pass through countOf to countChange, which enters or leaves the application
 * delegate's overlay and rewrites the text. The slide is a separate loop: startAnimation runs one
 * pass and its completion starts the next, as long as the view has a window.
 */
#include "app/shell/BWMediaSaveHintView.h"

#include <any>
#include <cstdint>

#include "app/foundation/utils/BWLocalized.h"
#include "app/shell/BWAppDelegate.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/view/Animation.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/Storyboard.h"

namespace ui = platform::ui;

namespace {

constexpr double kProgressSide = 20;

// The count of a notification: the save service posts an integer; any other object counts as
// no change.
bool countOf(const std::any& object, long* out) {
  if (const int* v = std::any_cast<int>(&object)) return *out = *v, true;
  if (const long* v = std::any_cast<long>(&object)) return *out = *v, true;
  if (const long long* v = std::any_cast<long long>(&object)) return *out = static_cast<long>(*v), true;
  if (const unsigned* v = std::any_cast<unsigned>(&object)) return *out = static_cast<long>(*v), true;
  if (const unsigned long* v = std::any_cast<unsigned long>(&object)) {
    return *out = static_cast<long>(*v), true;
  }
  return false;
}

}  // namespace

BWMediaSaveHintView::BWMediaSaveHintView() {
  setBackgroundColor(ui::Color::rgb(8, 133, 205, 0.92));
  mHint = std::make_shared<ui::Label>();
  mHint->setOutlet("hint");
  mHint->setFont(platform::Font{"Sans", 11, false});
  mHint->setTextColor(ui::Color::white());
  mHint->setTextAlignment(ui::TextAlignment::Center);
  addSubview(mHint);
  // A soft light dot: drawn here rather than read from a file, so it scales with the strip.
  mProgress = std::make_shared<ui::ImageView>(
      ui::UiImage::solid({kProgressSide, kProgressSide}, ui::Color::rgb(255, 255, 255, 0.55), 2));
  mProgress->setCornerRadius(kProgressSide / 2);
  mProgress->setOutlet("progress");
  // Parks the dot just outside the left edge, where a slide begins.
  mProgress->setFrame({-kProgressSide, 0, kProgressSide, kProgressSide});
  addSubview(mProgress);
  // The callbacks watch this token because shared_from_this cannot be used in a constructor: no
  // shared_ptr owns the view yet.
  std::weak_ptr<bool> alive = mAlive;
  mObserver = platform::notify::NotificationCenter::defaultCenter().addObserver(
      kCountChange, [this, alive](const platform::notify::Notification& n) {
        if (alive.lock()) countChange(n);
      });
  // Without a running application there is no delayed start; didMoveToWindow can still begin the
  // slide.
  if (ui::Application* app = ui::Application::current()) {
    // The delayed call holds the view weakly: a view gone by then is not touched.
    app->after(1.0, [this, alive] {
      if (alive.lock()) startAnimation();
    });
  }
}

BWMediaSaveHintView::~BWMediaSaveHintView() {
  *mAlive = false;
  mObserver.reset();
}

void BWMediaSaveHintView::registerInterfaceFile() {
  ui::Storyboard::shared().registerNib("BWMediaSaveHintView", [](void*) {
    std::vector<std::shared_ptr<ui::View>> views;
    views.push_back(std::make_shared<BWMediaSaveHintView>());
    return views;
  });
}

void BWMediaSaveHintView::layoutSubviews() {
  const ui::Rect b = bounds();
  // Leaves a dot's width free on both sides; the max keeps a strip narrower than 40 from giving a
  // negative width.
  mHint->setFrame({kProgressSide, 0, std::max(0.0, b.size.width - 2 * kProgressSide), b.size.height});
}

void BWMediaSaveHintView::countChange(const platform::notify::Notification& n) {
  long count = 0;
  if (countOf(n.object, &count)) countChange(count);
}

// With kShowAbove at 10, the counts 10, 11, 4, 0 give hidden, shown, still shown, hidden. The text
// is updated in all cases, even while hidden. Showing calls shared_from_this, so the view must be
// owned by a shared_ptr.
void BWMediaSaveHintView::countChange(long n) {
  BWAppDelegate* app = BWAppDelegate::sharedInstance();
  if (n > kShowAbove && !mShow) {
    mShow = true;
    if (app) app->statusBarShowView(std::static_pointer_cast<ui::View>(shared_from_this()));
    // Set to clear before the animation, so the fade runs from 0 to 1.
    setAlpha(0);
    ui::animate(kFadeIn, [this] { setAlpha(1.0); });
  } else if (n == 0 && mShow) {
    mShow = false;
    if (app) app->statusBarHideView(this);
  }
  mHint->setText(ui::formatLocalized(BWLocalizedString("save_media_hint"),
                                     {static_cast<std::int64_t>(n)}));
}

void BWMediaSaveHintView::didMoveToWindow() { startAnimation(); }

// The delayed call, didMoveToWindow and the completion may all call this; mAnimation lets only one
// slide run. Without a window the loop ends.
void BWMediaSaveHintView::startAnimation() {
  if (mAnimation || !window()) return;
  mAnimation = true;
  mProgress->setFrame({-kProgressSide, 0, kProgressSide, kProgressSide});
  // Measured anew for each pass, so a resized strip takes effect on the next one. A width of 300
  // takes one second.
  const double width = bounds().size.width;
  std::weak_ptr<bool> alive = mAlive;
  ui::animate(
      width / kSlideSpeed, [this, width] { mProgress->setFrame({width, 0, kProgressSide, kProgressSide}); },
      [this, alive](bool) {
        if (!alive.lock()) return;
        // Must be cleared first, or the guard in startAnimation would end the loop here.
        mAnimation = false;
        startAnimation();
      },
      mProgress.get());
}
