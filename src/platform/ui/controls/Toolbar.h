// A toolbar: a row of bar items laid out from the left. A flexible space takes an equal share
// of the width the other items leave; a fixed space takes its width; a button takes its width,
// or kItemWidth when it has none. The system buttons draw their own artwork in the bar's tint.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/Control.h"

namespace platform::ui {

// Done is a text button: its title ("Done" when none is given) in bold.
enum class BarItemKind {
  FlexibleSpace,
  FixedSpace,
  Play,
  Pause,
  Rewind,
  FastForward,
  Action,
  Done
};

struct BarButtonItem {
  BarItemKind kind = BarItemKind::FlexibleSpace;
  double width = 0;  // 0: the default width (buttons) or none (spaces)
  std::function<void()> action;
  std::string outlet;  // the outlet of the button made for it
  std::string title;   // a text button's title

  static std::shared_ptr<BarButtonItem> make(BarItemKind kind, double width = 0,
                                             std::function<void()> action = {},
                                             std::string outlet = {});
  bool isSpace() const {
    return kind == BarItemKind::FlexibleSpace || kind == BarItemKind::FixedSpace;
  }
};

// The button a toolbar makes for a system item.
class BarItemButton : public Button {
 public:
  explicit BarItemButton(BarItemKind kind, std::string title = {})
      : mKind(kind), mTitle(std::move(title)) {}
  const char* className() const override { return "BarItemButton"; }
  BarItemKind kind() const { return mKind; }
  void draw(Painter& painter, const Rect& bounds) override;
  std::string textContent() const override;

 private:
  BarItemKind mKind;
  std::string mTitle;
};

class Toolbar : public View {
 public:
  static constexpr double kItemWidth = 44;
  static constexpr double kMargin = 8;  // before the first and after the last item

  Toolbar();
  explicit Toolbar(Rect frame);
  const char* className() const override { return "Toolbar"; }

  // Replaces the items (and their buttons) at once.
  void setItems(std::vector<std::shared_ptr<BarButtonItem>> items);
  const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return mItems; }
  // Each item's frame in the bar, in the order of the items.
  std::vector<Rect> itemFrames() const;

  Color tintColor = Color::rgb(0, 122, 255);
  void layoutSubviews() override;
  void draw(Painter& painter, const Rect& bounds) override;

 private:
  std::vector<std::shared_ptr<BarButtonItem>> mItems;
  std::vector<std::shared_ptr<View>> mButtons;  // one per item; none for spaces
};

}  // namespace platform::ui
