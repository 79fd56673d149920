/*
 * Builds message boxes as subviews of a host view, sizes them from their measured text and hides
 * them by hand or by timer. A new box passes from measuring to its host, then into a shared list,
 * to the listener and last to the timer. The list and the timer hold weak references, so neither
 * keeps a removed box alive. List and listener are globals without a lock, and showing a box or
 * setting the listener starts with a check for the UI thread.
 */
#include "platform/ui/controls/Toast.h"

#include <algorithm>

#include "platform/ui/view/Application.h"
#include "platform/ui/view/UiThread.h"
#include "platform/ui/view/Window.h"

namespace platform::ui {
namespace {

std::vector<std::weak_ptr<Toast>> gToasts;
std::function<void(const std::string&)> gShownListener;

}  // namespace

Toast::Toast() {
  setOutlet("toast");
  setBackgroundColor(Color{0, 0, 0, 0.75});
  setCornerRadius(8);
  setUserInteractionEnabled(false);  // a toast never takes a tap meant for what is under it
  mLabel = std::make_shared<Label>();
  mLabel->setOutlet("toastText");
  mLabel->setTextColor(Color::white());
  mLabel->setFont({"Sans", 15, false});
  // Every word of the message shows: it is often the only account of what went wrong.
  mLabel->setNumberOfLines(0);
  mLabel->setLineBreak(LineBreak::WordWrap);
  mLabel->setTextAlignment(TextAlignment::Center);
  addSubview(mLabel);
  mSpinner = std::make_shared<ActivityIndicator>();
  mSpinner->color = Color::white();
  addSubview(mSpinner);
}

std::shared_ptr<Toast> Toast::show(View* host, const std::string& text, double duration,
                                   bool activity) {
  checkUiThread("Toast::show");
  auto* app = Application::current();
  if (!host && app) host = app->keyWindow();
  if (!host) return nullptr;
  auto t = std::make_shared<Toast>();
  t->mLabel->setText(text);
  // On a host 320 wide the box may take 260, which leaves 236 for the text after 12 of padding on
  // both sides. Text 100 by 18 with a spinner gives a box of 124 by 74, its label starting at 46,
  // below the spinner.
  const double maxWidth = std::max(60.0, host->bounds().size.width - 60);
  Size s = measureUiText(text, t->mLabel->style(), maxWidth - 24);
  const double spinner = activity ? 36 : 0;
  const double w = std::max(s.width, activity ? 36.0 : 0.0) + 24;
  const double h = s.height + spinner + 20;
  Rect hb = host->bounds();
  t->setFrame({hb.midX() - w / 2, hb.midY() - h / 2, w, h});
  // Kept in the middle of its host as the window is resized while it shows.
  t->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                         AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
  t->mLabel->setFrame({12, 10 + spinner, w - 24, s.height});
  t->mSpinner->setFrame({w / 2 - 14, 10, 28, 28});
  if (activity) t->mSpinner->startAnimating();
  host->addSubview(t);
  gToasts.push_back(t);
  if (gShownListener) gShownListener(text);
  if (duration > 0 && app) {
    // Weak, so that a waiting timer does not prolong the toast's life; once it is gone the lock
    // fails and nothing happens.
    std::weak_ptr<View> weak = t;
    t->mHide = app->after(duration, [weak] {
      if (auto self = std::static_pointer_cast<Toast>(weak.lock())) self->hide();
    });
  }
  return t;
}

std::shared_ptr<Toast> Toast::showAt(View* host, const std::string& text, double duration,
                                     ToastPosition position) {
  auto t = show(host, text, duration);
  if (!t || position == ToastPosition::Center) return t;
  const Rect hb = t->superview()->bounds();
  Rect f = t->frame();
  constexpr double kBottomMargin = 60;
  // In a host 480 high, a box of 40 lands at 380. In one only 80 high the sum is -20, so the
  // host's top edge is used instead.
  f.origin.y = std::max(hb.minY(), hb.maxY() - f.size.height - kBottomMargin);
  t->setFrame(f);
  // The bottom margin is no longer flexible, which keeps the gap below the box when the host
  // changes height.
  t->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                         AutoresizingFlexibleTopMargin);
  return t;
}

void Toast::hide() {
  mHide.cancel();
  mSpinner->stopAnimating();
  removeFromSuperview();
  // Expired entries are swept out along with this one. The caller must hold a shared pointer
  // during the call, as the timer and hideAll() do, because this still uses the toast after it has
  // left its host.
  std::erase_if(gToasts, [this](auto& w) {
    auto s = w.lock();
    return !s || s.get() == this;
  });
}

void Toast::hideAll(View* host) {
  auto* app = Application::current();
  if (!host && app) host = app->keyWindow();
  // The loop runs over a separate list of strong pointers, so hide() can erase from gToasts
  // meanwhile. With neither a host nor a key window, every visible toast is hidden.
  for (auto& t : visibleToasts()) {
    if (!host || t->superview() == host) t->hide();
  }
}

void Toast::setShownListener(std::function<void(const std::string&)> listener) {
  checkUiThread("Toast::setShownListener");
  gShownListener = std::move(listener);
}

std::vector<std::shared_ptr<Toast>> Toast::visibleToasts() {
  std::vector<std::shared_ptr<Toast>> v;
  for (auto& w : gToasts) {
    auto t = w.lock();
    if (t && t->superview()) v.push_back(t);
  }
  return v;
}

}  // namespace platform::ui
