#include "platform/ui/controls/Toolbar.h"

#include <cairo.h>

#include <algorithm>

#include "platform/ui/text/Text.h"

namespace platform::ui {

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

void triangle(cairo_t* cr, double x, double y, double w, double h, bool right) {
  if (right) {
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w, y + h / 2);
    cairo_line_to(cr, x, y + h);
  } else {
    cairo_move_to(cr, x + w, y);
    cairo_line_to(cr, x, y + h / 2);
    cairo_line_to(cr, x + w, y + h);
  }
  cairo_close_path(cr);
  cairo_fill(cr);
}

}  // namespace

void BarItemButton::draw(cairo_t* cr, const Rect& bounds) {
  Color tint = Color::rgb(0, 122, 255);
  if (auto* bar = dynamic_cast<Toolbar*>(superview())) tint = bar->tintColor;
  const double alpha = highlighted() ? 0.35 : 1.0;
  cairo_set_source_rgba(cr, tint.r, tint.g, tint.b, alpha);
  const double cx = bounds.size.width / 2, cy = bounds.size.height / 2;
  switch (mKind) {
    case BarItemKind::Play:
      triangle(cr, cx - 7, cy - 9, 16, 18, true);
      break;
    case BarItemKind::Pause:
      cairo_rectangle(cr, cx - 8, cy - 9, 5, 18);
      cairo_rectangle(cr, cx + 3, cy - 9, 5, 18);
      cairo_fill(cr);
      break;
    case BarItemKind::Rewind:
      triangle(cr, cx - 13, cy - 8, 13, 16, false);
      triangle(cr, cx, cy - 8, 13, 16, false);
      break;
    case BarItemKind::FastForward:
      triangle(cr, cx - 13, cy - 8, 13, 16, true);
      triangle(cr, cx, cy - 8, 13, 16, true);
      break;
    case BarItemKind::Action:
      // A box open at the top with an arrow leaving it upwards.
      cairo_set_line_width(cr, 1.5);
      cairo_move_to(cr, cx - 4, cy - 3);
      cairo_line_to(cr, cx - 9, cy - 3);
      cairo_line_to(cr, cx - 9, cy + 11);
      cairo_line_to(cr, cx + 9, cy + 11);
      cairo_line_to(cr, cx + 9, cy - 3);
      cairo_line_to(cr, cx + 4, cy - 3);
      cairo_move_to(cr, cx, cy + 4);
      cairo_line_to(cr, cx, cy - 12);
      cairo_move_to(cr, cx - 5, cy - 7);
      cairo_line_to(cr, cx, cy - 12);
      cairo_line_to(cr, cx + 5, cy - 7);
      cairo_stroke(cr);
      break;
    case BarItemKind::Done: {
      TextStyle style;
      style.font = Font{"Sans", 16, true};
      style.color = Color{tint.r, tint.g, tint.b, tint.a * alpha};
      style.alignment = TextAlignment::Center;
      const Size size = measureUiText(textContent(), style, bounds.size.width);
      drawUiText(cr, textContent(), style,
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
      mButtons.push_back(nullptr);
      continue;
    }
    auto button = std::make_shared<BarItemButton>(item->kind, item->title);
    if (!item->outlet.empty()) button->setOutlet(item->outlet);
    // The item is held weakly: replaced items never act.
    std::weak_ptr<BarButtonItem> weak = item;
    button->addAction(TouchUpInside, [weak](Control&) {
      auto current = weak.lock();
      if (current && current->action) current->action();
    });
    addSubview(button);
    mButtons.push_back(button);
  }
  setNeedsLayout();
  layoutSubviews();
}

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

void Toolbar::draw(cairo_t* cr, const Rect& bounds) {
  View::draw(cr, bounds);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
  cairo_rectangle(cr, 0, 0, bounds.size.width, 0.5);
  cairo_fill(cr);
}

}  // namespace platform::ui
