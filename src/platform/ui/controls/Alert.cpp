#include "platform/ui/controls/Alert.h"

#include <optional>

#include "platform/ui/controls/Control.h"
#include "platform/ui/view/Application.h"
#include "platform/ui/view/UiThread.h"

namespace platform::ui {
namespace {

constexpr double kAlertWidth = 270;
constexpr double kButtonHeight = 44;

std::shared_ptr<View> buildAlertView(const std::shared_ptr<Alert>& alert, Rect screen) {
  const bool sheet = alert->style() == AlertStyle::ActionSheet;
  const double width = sheet ? screen.size.width - 16 : kAlertWidth;
  auto box = std::make_shared<View>();
  box->setOutlet(sheet ? "actionSheet" : "alert");
  box->setBackgroundColor(Color::rgb(248, 248, 248));
  box->setCornerRadius(13);
  box->setClipsToBounds(true);
  double y = 12;
  auto addLabel = [&](const std::string& text, Font f, const char* outlet) {
    if (text.empty()) return;
    auto l = std::make_shared<Label>();
    l->setOutlet(outlet);
    l->setText(text);
    l->setFont(f);
    l->setNumberOfLines(0);
    l->setLineBreak(LineBreak::WordWrap);
    l->setTextAlignment(TextAlignment::Center);
    Size s = measureUiText(text, l->style(), width - 32);
    s.height = std::min(s.height, screen.size.height / 3);  // a huge message cannot push the buttons away
    l->setFrame({16, y, width - 32, s.height});
    y += s.height + 6;
    box->addSubview(l);
  };
  addLabel(alert->title(), {"Sans", 17, true}, "alertTitle");
  addLabel(alert->message(), {"Sans", 13, false}, "alertMessage");
  y += 8;
  // Two buttons of an alert share a row; everything else is one per row, cancel last in sheets.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < alert->actions().size(); ++i) order.push_back(i);
  if (sheet) {
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) {
      return alert->actions()[i].style != AlertActionStyle::Cancel;
    });
  }
  const bool row = !sheet && order.size() == 2;
  std::weak_ptr<Alert> weak = alert;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto& action = alert->actions()[order[k]];
    auto b = std::make_shared<Button>();
    b->setOutlet("alertButton" + std::to_string(order[k]));
    b->setTitle(action.title);
    b->setFont({"Sans", 17, action.style == AlertActionStyle::Cancel});
    b->setTitleColor(action.style == AlertActionStyle::Destructive ? Color::rgb(255, 59, 48)
                                                                  : Color::rgb(0, 122, 255));
    b->setBorder(Color::rgb(219, 219, 223), 0.5);
    if (row) {
      b->setFrame({double(k) * width / 2, y, width / 2, kButtonHeight});
    } else {
      b->setFrame({0, y, width, kButtonHeight});
      y += kButtonHeight;
    }
    const std::size_t index = order[k];
    b->addAction(TouchUpInside, [weak, index](Control&) {
      if (auto a = weak.lock()) a->pressButtonAtIndex(index);
    });
    box->addSubview(b);
  }
  if (row) y += kButtonHeight;
  double x = (screen.size.width - width) / 2;
  double top = sheet ? screen.size.height - y - 8 : (screen.size.height - y) / 2;
  box->setFrame({x, top, width, y});
  return box;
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
  if (!isVisible() || index >= mActions.size()) return false;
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
  if (!a || a == mVisible || std::find(mQueue.begin(), mQueue.end(), a) != mQueue.end()) return;
  mQueue.push_back(std::move(a));
  if (!mVisible) showNext();
}

void AlertCenter::remove(const Alert* a) {
  std::erase_if(mQueue, [a](auto& q) { return q.get() == a; });
  if (mVisible.get() != a) return;
  mVisible.reset();
  if (mWindow) {
    mWindow->setHidden(true);
    for (auto& s : std::vector(mWindow->subviews())) s->removeFromSuperview();
  }
  showNext();
}

bool AlertCenter::cancelVisible() {
  if (!mVisible) return false;
  auto a = mVisible;
  if (auto i = a->cancelIndex()) return a->pressButtonAtIndex(*i);
  remove(a.get());
  if (auto closed = a->onClosedWithoutButton) closed();
  return true;
}

void AlertCenter::reset() {
  mQueue.clear();
  mVisible.reset();
  mWindow.reset();
}

void AlertCenter::showNext() {
  if (mVisible || mQueue.empty()) return;
  auto* app = Application::current();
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
