/*
 * Shows alerts and action sheets one at a time in one window above the rest, while others wait in
 * a queue. Alert::show hands the alert to AlertCenter, whose showNext takes the front of the
 * queue, makes it mVisible and builds its views. Pressing a button removes the alert, which brings
 * up the next one, and then runs the button's handler. The views refer to the alert weakly, so it
 * lives through the queue, mVisible and its outside owners. An alert must be held by a shared_ptr
 * before it is shown, because show uses shared_from_this.
 */
#include "platform/ui/controls/Alert.h"

#include <algorithm>
#include <optional>

#include "platform/ui/controls/Control.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/UiThread.h"

namespace platform::ui {
namespace {

constexpr double kAlertWidth = 270;
constexpr double kButtonHeight = 44;

// The buttons in the order they show: two of an alert share a row; everything else is one per
// row, cancel last in sheets.
std::vector<std::size_t> buttonOrder(const Alert& alert) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < alert.actions().size(); ++i) order.push_back(i);
  if (alert.style() == AlertStyle::ActionSheet) {
    // Holds indices into actions(), which do not change with the order shown. The stable partition
    // keeps the others in sequence: a sheet with Cancel, A, B gives 1, 2, 0.
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) {
      return alert.actions()[i].style != AlertActionStyle::Cancel;
    });
  }
  return order;
}

// Lays the alert's box out for a screen of that size: its texts wrapped to its width, its
// buttons below them, the box centred (an action sheet across the bottom).
void layoutAlertBox(View& box, const Alert& alert, Size screen) {
  const bool sheet = alert.style() == AlertStyle::ActionSheet;
  const double width = sheet ? std::max(0.0, screen.width - 16) : kAlertWidth;
  // The running height, which ends as the box's height. For an alert with two buttons and no texts
  // it goes 12, 20, 64.
  double y = 12;
  for (const char* outlet : {"alertTitle", "alertMessage"}) {
    auto* l = dynamic_cast<Label*>(box.viewWithOutlet(outlet));
    // buildAlertView makes no label for an empty text.
    if (!l) continue;
    Size s = measureUiText(l->text(), l->style(), width - 32);
    s.height =
        std::min(s.height, screen.height / 3);  // a huge message cannot push the buttons away
    l->setFrame({16, y, width - 32, s.height});
    y += s.height + 6;
  }
  y += 8;
  const std::vector<std::size_t> order = buttonOrder(alert);
  const bool row = !sheet && order.size() == 2;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // The name carries the action's index, not its place k on screen.
    View* b = box.viewWithOutlet("alertButton" + std::to_string(order[k]));
    if (!b) continue;
    if (row) {
      b->setFrame({double(k) * width / 2, y, width / 2, kButtonHeight});
    } else {
      b->setFrame({0, y, width, kButtonHeight});
      y += kButtonHeight;
    }
  }
  // Buttons side by side share one y, so their height is added once, after the loop.
  if (row) y += kButtonHeight;
  const double x = (screen.width - width) / 2;
  // A sheet ends 8 above the bottom edge. An alert 64 high on a screen 480 high starts at (480 -
  // 64) / 2 = 208.
  const double top = sheet ? screen.height - y - 8 : (screen.height - y) / 2;
  box.setFrame({x, top, width, y});
}

// The alert's box in a view across the screen, which lays the box out again whenever the
// window is resized while it shows.
std::shared_ptr<View> buildAlertView(const std::shared_ptr<Alert>& alert, Rect screen) {
  const bool sheet = alert->style() == AlertStyle::ActionSheet;
  auto box = std::make_shared<View>();
  box->setOutlet(sheet ? "actionSheet" : "alert");
  box->setBackgroundColor(Color::rgb(248, 248, 248));
  box->setCornerRadius(13);
  box->setClipsToBounds(true);
  auto addLabel = [&](const std::string& text, Font f, const char* outlet) {
    if (text.empty()) return;
    auto l = std::make_shared<Label>();
    l->setOutlet(outlet);
    l->setText(text);
    l->setFont(f);
    l->setNumberOfLines(0);
    l->setLineBreak(LineBreak::WordWrap);
    l->setTextAlignment(TextAlignment::Center);
    box->addSubview(l);
  };
  addLabel(alert->title(), {"Sans", 17, true}, "alertTitle");
  addLabel(alert->message(), {"Sans", 13, false}, "alertMessage");
  // Weak, so that the buttons do not keep the alert alive; a press after it is gone does nothing.
  std::weak_ptr<Alert> weak = alert;
  for (const std::size_t index : buttonOrder(*alert)) {
    const auto& action = alert->actions()[index];
    auto b = std::make_shared<Button>();
    b->setOutlet("alertButton" + std::to_string(index));
    b->setTitle(action.title);
    b->setFont({"Sans", 17, action.style == AlertActionStyle::Cancel});
    b->setTitleColor(action.style == AlertActionStyle::Destructive ? Color::rgb(255, 59, 48)
                                                                  : Color::rgb(0, 122, 255));
    b->setBorder(Color::rgb(219, 219, 223), 0.5);
    b->addAction(TouchUpInside, [weak, index](Control&) {
      if (auto a = weak.lock()) a->pressButtonAtIndex(index);
    });
    box->addSubview(b);
  }
  auto holder = std::make_shared<LayoutView>(screen);
  holder->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
  std::weak_ptr<View> weakBox = box;
  // A plain pointer, because the holder itself keeps the closure and a shared one would make it
  // own itself.
  View* at = holder.get();
  holder->onLayout = [weak, weakBox, at] {
    auto a = weak.lock();
    auto b = weakBox.lock();
    if (a && b) layoutAlertBox(*b, *a, at->bounds().size);
  };
  holder->addSubview(box);
  layoutAlertBox(*box, *alert, screen.size);
  return holder;
}

}  // namespace

Alert::Alert(std::string title, std::string message, AlertStyle style)
    : mTitle(std::move(title)), mMessage(std::move(message)), mStyle(style) {}

void Alert::show() { AlertCenter::shared().enqueue(shared_from_this()); }

void Alert::dismiss() { AlertCenter::shared().remove(this); }

bool Alert::isVisible() const { return AlertCenter::shared().visible().get() == this; }

std::optional<std::size_t> Alert::cancelIndex() const {
  for (std::size_t i = 0; i < mActions.size(); ++i) {
    if (mActions[i].style == AlertActionStyle::Cancel) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> Alert::preferredIndex() const {
  if (mStyle == AlertStyle::ActionSheet || mActions.empty()) return std::nullopt;
  // Walks from the end, so the last button that is not a cancel wins: Cancel, Yes, No gives 2. A
  // lone cancel button gives 0. The test reads i before lowering it, so the unsigned index does
  // not wrap inside the loop.
  for (std::size_t i = mActions.size(); i-- > 0;) {
    if (mActions[i].style != AlertActionStyle::Cancel) return i;
  }
  if (mActions.size() == 1) return 0;
  return std::nullopt;
}

bool Alert::pressButton(const std::string& title) {
  for (std::size_t i = 0; i < mActions.size(); ++i) {
    if (mActions[i].title == title) return pressButtonAtIndex(i);
  }
  return false;
}

bool Alert::pressButtonAtIndex(std::size_t index) {
  checkUiThread("Alert::pressButton");
  // An alert still waiting in the queue cannot be pressed.
  if (!isVisible() || index >= mActions.size()) return false;
  // Removal drops AlertCenter's reference, which may be the last one; this keeps the alert alive
  // until its handler has returned.
  auto keep = shared_from_this();
  auto handler = mActions[index].handler;
  AlertCenter::shared().remove(this);  // gone before the handler runs
  if (handler) handler();
  return true;
}

AlertCenter& AlertCenter::shared() {
  static AlertCenter center;
  return center;
}

void AlertCenter::enqueue(std::shared_ptr<Alert> a) {
  checkUiThread("Alert::show");
  // An alert that is already showing or waiting is not queued a second time.
  if (!a || a == mVisible || std::find(mQueue.begin(), mQueue.end(), a) != mQueue.end()) return;
  mQueue.push_back(std::move(a));
  if (!mVisible) showNext();
}

void AlertCenter::remove(const Alert* a) {
  std::erase_if(mQueue, [a](auto& q) { return q.get() == a; });
  if (mVisible.get() != a) return;
  // This may destroy the alert, so the pointer a must not be used after it.
  mVisible.reset();
  if (mWindow) {
    mWindow->setHidden(true);
    // Walks a copy of the list, because each removal changes the window's own.
    for (auto& s : std::vector(mWindow->subviews())) s->removeFromSuperview();
  }
  // A waiting alert comes up here, before the pressed button's handler runs, so an alert shown by
  // that handler queues behind it.
  showNext();
}

bool AlertCenter::cancelVisible() {
  if (!mVisible) return false;
  auto a = mVisible;
  // With a cancel button, closing counts as pressing it and runs its handler; without one,
  // onClosedWithoutButton is called instead, again after the removal.
  if (auto i = a->cancelIndex()) return a->pressButtonAtIndex(*i);
  remove(a.get());
  if (auto closed = a->onClosedWithoutButton) closed();
  return true;
}

void AlertCenter::reset() {
  // Drops everything without running handlers or onClosedWithoutButton; the next alert shown
  // builds a new window.
  mQueue.clear();
  mVisible.reset();
  mWindow.reset();
}

void AlertCenter::showNext() {
  if (mVisible || mQueue.empty()) return;
  auto* app = Application::current();
  // Checked before the queue is touched, so without an application the alert stays queued and a
  // later enqueue tries again.
  if (!app) return;
  mVisible = mQueue.front();
  mQueue.erase(mQueue.begin());
  if (!mWindow) {
    mWindow = std::make_shared<Window>(app->screenBounds());
    mWindow->setWindowLevel(kWindowLevelAlert);
    mWindow->setOutlet("alertWindow");
  }
  // A dimmed backdrop takes every touch: nothing under an alert can be tapped.
  mWindow->setBackgroundColor(Color{0, 0, 0, 0.4});
  mWindow->addSubview(buildAlertView(mVisible, app->screenBounds()));
  mWindow->setHidden(false);
}

}  // namespace platform::ui
