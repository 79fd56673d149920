/*
 * Turns a list of item descriptions into tappable buttons placed side by side in a bar. Setting
 * the items builds one button or one empty slot for each, and the layout then pairs slots with
 * computed frames by index. A tap goes back through the button to the item's action, while drawing
 * asks the bar for its tint. Items, slots and frames must therefore stay in the same order.
 */
#include "platform/ui/controls/Toolbar.h"

#include <algorithm>

#include "platform/ui/text/Text.h"

namespace platform::ui {

// The title is not a parameter: set it on the returned item before setItems(), which copies it
// into the button.
std::shared_ptr<BarButtonItem> BarButtonItem::make(BarItemKind kind, double width,
                                                   std::function<void()> action,
                                                   std::string outlet) {
  auto item = std::make_shared<BarButtonItem>();
  item->kind = kind;
  item->width = width;
  item->action = std::move(action);
  item->outlet = std::move(outlet);
  return item;
}

namespace {

// Fills a triangle in the given box with the current colour, its tip halfway down the right or the
// left side.
void triangle(Painter& p, double x, double y, double w, double h, bool right) {
  if (right) {
    p.moveTo(x, y);
    p.lineTo(x + w, y + h / 2);
    p.lineTo(x, y + h);
  } else {
    p.moveTo(x + w, y);
    p.lineTo(x, y + h / 2);
    p.lineTo(x + w, y + h);
  }
  p.closePath();
  p.fill();
}

}  // namespace

void BarItemButton::draw(Painter& p, const Rect& bounds) {
  Color tint = Color::rgb(0, 122, 255);
  // Looked up at every drawing, so a new tintColor shows the next time the button is drawn.
  // Outside a Toolbar the blue above stays.
  if (auto* bar = dynamic_cast<Toolbar*>(superview())) tint = bar->tintColor;
  const double alpha = highlighted() ? 0.35 : 1.0;
  p.setColor({tint.r, tint.g, tint.b, alpha});
  const double cx = bounds.size.width / 2, cy = bounds.size.height / 2;
  switch (mKind) {
    case BarItemKind::Play:
      // The box runs from 7 left of the centre to 9 right of it. A triangle's centre of mass lies
      // a third of the way from its flat side, here about 1.7 left of the centre.
      triangle(p, cx - 7, cy - 9, 16, 18, true);
      break;
    case BarItemKind::Pause:
      p.addRect({cx - 8, cy - 9, 5, 18});
      p.addRect({cx + 3, cy - 9, 5, 18});
      p.fill();
      break;
    case BarItemKind::Rewind:
      triangle(p, cx - 13, cy - 8, 13, 16, false);
      triangle(p, cx, cy - 8, 13, 16, false);
      break;
    case BarItemKind::FastForward:
      triangle(p, cx - 13, cy - 8, 13, 16, true);
      triangle(p, cx, cy - 8, 13, 16, true);
      break;
    case BarItemKind::Action:
      // A box open at the top with an arrow leaving it upwards.
      p.setLineWidth(1.5);
      p.moveTo(cx - 4, cy - 3);
      p.lineTo(cx - 9, cy - 3);
      p.lineTo(cx - 9, cy + 11);
      p.lineTo(cx + 9, cy + 11);
      p.lineTo(cx + 9, cy - 3);
      p.lineTo(cx + 4, cy - 3);
      // Each moveTo starts a separate line in the same path, so the one stroke below draws box,
      // shaft and arrowhead together.
      p.moveTo(cx, cy + 4);
      p.lineTo(cx, cy - 12);
      p.moveTo(cx - 5, cy - 7);
      p.lineTo(cx, cy - 12);
      p.lineTo(cx + 5, cy - 7);
      p.stroke();
      break;
    case BarItemKind::Done: {
      TextStyle style;
      style.font = Font{"Sans", 16, true};
      style.color = Color{tint.r, tint.g, tint.b, tint.a * alpha};
      style.alignment = TextAlignment::Center;
      // Measured first to centre the line by height: text 20 high in a bar of 44 starts at 12.
      const Size size = measureUiText(textContent(), style, bounds.size.width);
      drawUiText(p, textContent(), style,
                 Rect{0, cy - size.height / 2, bounds.size.width, size.height});
      break;
    }
    case BarItemKind::FlexibleSpace:
    case BarItemKind::FixedSpace:
      break;
  }
}

std::string BarItemButton::textContent() const {
  switch (mKind) {
    case BarItemKind::Play:
      return "play";
    case BarItemKind::Pause:
      return "pause";
    case BarItemKind::Rewind:
      return "rewind";
    case BarItemKind::FastForward:
      return "fast-forward";
    case BarItemKind::Action:
      return "action";
    case BarItemKind::Done:
      return mTitle.empty() ? "Done" : mTitle;
    default:
      return {};
  }
}

Toolbar::Toolbar() : Toolbar(Rect{0, 0, 320, 44}) {}

Toolbar::Toolbar(Rect frame) : View(frame) { setBackgroundColor(Color::rgb(247, 247, 247, 0.92)); }

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
  for (auto& button : mButtons) {
    if (button) button->removeFromSuperview();
  }
  mButtons.clear();
  mItems = std::move(items);
  for (const auto& item : mItems) {
    if (item->isSpace()) {
      // The empty slot keeps mButtons in step with mItems, which layoutSubviews() relies on when
      // it matches frames by index.
      mButtons.push_back(nullptr);
      continue;
    }
    // Kind, title and outlet are copied here, so later changes to them on the item do not reach
    // the button. Width and action are read from the item when needed.
    auto button = std::make_shared<BarItemButton>(item->kind, item->title);
    if (!item->outlet.empty()) button->setOutlet(item->outlet);
    // The item is held weakly: replaced items never act.
    std::weak_ptr<BarButtonItem> weak = item;
    button->addAction(TouchUpInside, [weak](Control&) {
      // The strong pointer keeps the item and its action alive during the call, even if the action
      // replaces the bar's items.
      auto current = weak.lock();
      if (current && current->action) current->action();
    });
    addSubview(button);
    mButtons.push_back(button);
  }
  setNeedsLayout();
  // Laid out at once, so the new buttons have their frames when this returns.
  layoutSubviews();
}

// The first pass adds up the fixed widths and counts the flexible spaces, the second places the
// items. In a bar 320 wide, a default button between two flexible spaces leaves 320 - 16 - 44 =
// 260, so each space gets 130 and the button starts at 138, exactly centred.
std::vector<Rect> Toolbar::itemFrames() const {
  const double height = bounds().size.height;
  double fixed = 0;
  int flexible = 0;
  for (const auto& item : mItems) {
    if (item->kind == BarItemKind::FlexibleSpace) {
      ++flexible;
    } else if (item->isSpace()) {
      fixed += item->width;
    } else {
      fixed += item->width > 0 ? item->width : kItemWidth;
    }
  }
  // Items too wide for the bar leave no room: flexible spaces shrink to 0 and the rest run on past
  // the right edge at full width.
  const double room = std::max(0.0, bounds().size.width - 2 * kMargin - fixed);
  const double share = flexible ? room / flexible : 0;
  std::vector<Rect> frames;
  double x = kMargin;
  for (const auto& item : mItems) {
    double w = item->kind == BarItemKind::FlexibleSpace ? share
               : item->isSpace()                        ? item->width
               : item->width > 0                        ? item->width
                                                        : kItemWidth;
    frames.push_back(Rect{x, 0, w, height});
    x += w;
  }
  return frames;
}

void Toolbar::layoutSubviews() {
  const auto frames = itemFrames();
  for (std::size_t i = 0; i < mButtons.size() && i < frames.size(); ++i) {
    if (mButtons[i]) mButtons[i]->setFrame(frames[i]);
  }
}

void Toolbar::draw(Painter& p, const Rect& bounds) {
  View::draw(p, bounds);
  p.setColor({0, 0, 0, 0.3});
  p.addRect({0, 0, bounds.size.width, 0.5});
  p.fill();
}

}  // namespace platform::ui
