// The accent banner across the top of a screen, with its back button and title: one look for
// every screen that has one.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/utils/BWLocalized.h"
#include "app/ui/base/BWViewController.h"
#include "app/ui/views/BWAccentColor.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/View.h"

// The banner, added to the screen's view.
inline std::shared_ptr<platform::ui::View> BWAddBanner(
    platform::ui::View& screen, std::optional<platform::ui::Rect> frame = std::nullopt) {
  auto banner =
      frame ? std::make_shared<platform::ui::View>(*frame) : std::make_shared<platform::ui::View>();
  banner->setOutlet("banner");
  banner->setBackgroundColor(BWAccentColor());
  screen.addSubview(banner);
  return banner;
}

// A white text button on the banner, acting on a tap.
inline std::shared_ptr<platform::ui::Button> BWAddBannerButton(platform::ui::View& banner,
                                                               const std::string& outlet,
                                                               const std::string& title,
                                                               std::function<void()> action) {
  auto button = std::make_shared<platform::ui::Button>();
  button->setOutlet(outlet);
  button->setTitle(title);
  button->setTitleColor(platform::ui::Color::white());
  button->addAction(platform::ui::TouchUpInside,
                    [action = std::move(action)](platform::ui::Control&) { action(); });
  banner.addSubview(button);
  return button;
}

// The back control of every screen, whatever bar it sits on: "‹ Back" in white, acting on a
// tap. One form everywhere: a bare chevron or a picture alone reads as decoration to someone
// used to a desktop's buttons, and a mix of forms reads as different actions.
inline std::shared_ptr<platform::ui::Button> BWMakeBackButton(const std::string& outlet,
                                                              std::function<void()> action) {
  auto button = std::make_shared<platform::ui::Button>();
  button->setOutlet(outlet);
  button->setTitle("\u2039 " + BWLocalizedString("back"));
  button->setTitleColor(platform::ui::Color::white());
  button->addAction(platform::ui::TouchUpInside,
                    [action = std::move(action)](platform::ui::Control&) { action(); });
  return button;
}

// The width a bar gives its back control.
constexpr double kBWBackButtonWidth = 64;

// "‹ Back" on the banner.
inline std::shared_ptr<platform::ui::Button> BWAddBannerBack(platform::ui::View& banner,
                                                             const std::string& outlet,
                                                             std::function<void()> action) {
  auto button = BWMakeBackButton(outlet, std::move(action));
  banner.addSubview(button);
  return button;
}

// The smallest a bar's title is drawn, on two lines if need be, rather than cut.
constexpr double kBWSmallestTitleSize = 12;

// A bar's title: white, centred, bold, read whole in the narrowest window (smaller, then on
// two lines, when it is longer than the bar has room for).
inline std::shared_ptr<platform::ui::Label> BWMakeBarTitle(const std::string& outlet, double size,
                                                           const std::string& text = {}) {
  auto title = std::make_shared<platform::ui::Label>();
  title->setOutlet(outlet);
  title->setText(text);
  title->setTextColor(platform::ui::Color::white());
  title->setTextAlignment(platform::ui::TextAlignment::Center);
  title->setFont(platform::Font{"Sans", size, true});
  title->setMinimumFontSize(kBWSmallestTitleSize);
  return title;
}

// The banner's title, larger on a tablet.
inline std::shared_ptr<platform::ui::Label> BWAddBannerTitle(platform::ui::View& banner, bool pad,
                                                             const std::string& text = {}) {
  auto title = BWMakeBarTitle("lblTitle", pad ? 20.0 : 16.0, text);
  banner.addSubview(title);
  return title;
}

// The banner across the top of a screen of that width: below the status bar where a phone has
// one, 44 points for the bar itself; the back button at the left, the title centred between
// it and its mirror. Returns where the screen's content begins.
inline double BWLayoutBanner(platform::ui::View& banner, double width, platform::ui::View* back,
                             platform::ui::View* title) {
  constexpr double kBarHeight = 44, kBackWidth = kBWBackButtonWidth;
  const double top = BWViewController::statusBarHeight();
  banner.setFrame({0, 0, width, top + kBarHeight});
  if (back) back->setFrame({4, top, kBackWidth, kBarHeight});
  if (title) title->setFrame({kBackWidth + 4, top, std::max(0.0, width - 2 * (kBackWidth + 4)), kBarHeight});
  return top + kBarHeight;
}

// The title bar of a list screen (history, files, station): the accent bar under the phone's
// status bar (none on the desktop), "‹ Back" at its left and the title centred.
struct BWTitleBar {
  static constexpr double kBarHeight = 44;
  std::shared_ptr<platform::ui::View> bar;
  std::shared_ptr<platform::ui::Button> back;
  std::shared_ptr<platform::ui::Label> title;

  // Adds the bar to the screen's view; the button's outlet and action, the label's outlet.
  static BWTitleBar add(platform::ui::View& screen, const std::string& backOutlet,
                        const std::string& titleOutlet, std::function<void()> action) {
    BWTitleBar t;
    t.bar = std::make_shared<platform::ui::View>();
    t.bar->setOutlet("titleBar");
    t.bar->setBackgroundColor(BWAccentColor());
    screen.addSubview(t.bar);
    t.back = BWAddBannerBack(*t.bar, backOutlet, std::move(action));
    t.title = BWMakeBarTitle(titleOutlet, 18);
    t.bar->addSubview(t.title);
    return t;
  }

  // Lays the bar, of that height, out across the width; returns where the screen's content
  // begins.
  double layout(double width, double height = kBarHeight) const {
    const double top = BWViewController::statusBarHeight();
    if (bar) bar->setFrame({0, 0, width, top + height});
    constexpr double kSide = kBWBackButtonWidth + 4;
    if (back) back->setFrame({4, top, kBWBackButtonWidth, height});
    if (title) title->setFrame({kSide, top, std::max(0.0, width - 2 * kSide), height});
    return top + height;
  }
};

// The banner of a media screen: its back button at the left, a title centred and
// buttons at the right (the first added outermost), laid out under the phone's status bar (none
// on the desktop).
struct BWImageBanner {
  static constexpr double kBarHeight = 44;
  static constexpr double kButtonWidth = kBWBackButtonWidth;
  static constexpr double kTrailingWidth = 48;
  std::shared_ptr<platform::ui::View> bar;
  std::shared_ptr<platform::ui::Button> back;
  std::shared_ptr<platform::ui::Label> title;
  std::vector<std::shared_ptr<platform::ui::Button>> trailing;

  // Adds the banner to the screen's view with its back button (its outlet and action).
  static BWImageBanner add(platform::ui::View& screen, const std::string& backOutlet,
                           std::function<void()> action) {
    BWImageBanner b;
    b.bar = BWAddBanner(screen);
    b.back = BWAddBannerBack(*b.bar, backOutlet, std::move(action));
    return b;
  }

  // The centred title: white, bold.
  std::shared_ptr<platform::ui::Label> addTitle(const std::string& outlet,
                                                const std::string& text = {}) {
    title = BWMakeBarTitle(outlet, 17, text);
    bar->addSubview(title);
    return title;
  }

  // A button at the right, left of those added before; the caller gives it a picture or a
  // (white) title.
  std::shared_ptr<platform::ui::Button> addTrailing(const std::string& outlet,
                                                    std::function<void()> action) {
    auto button = std::make_shared<platform::ui::Button>();
    button->setOutlet(outlet);
    button->setTitleColor(platform::ui::Color::white());
    button->setFont(platform::Font{"Sans", 22, false});
    button->addAction(platform::ui::TouchUpInside,
                      [action = std::move(action)](platform::ui::Control&) { action(); });
    bar->addSubview(button);
    trailing.push_back(button);
    return button;
  }

  // Lays the banner out across the width; returns where the screen's content begins.
  double layout(double width) const {
    const double top = BWViewController::statusBarHeight();
    if (bar) bar->setFrame({0, 0, width, top + kBarHeight});
    if (back) back->setFrame({0, top, kButtonWidth, kBarHeight});
    // One trailing button takes the back button's width; more share the right side narrower.
    const double each = trailing.size() > 1 ? kTrailingWidth : kButtonWidth;
    double right = width;
    for (const auto& button : trailing) {
      right -= each;
      button->setFrame({right, top, each, kBarHeight});
    }
    // Centred: as far from the right edge as from the left.
    const double side = std::max(kButtonWidth, width - right);
    if (title) title->setFrame({side, top, std::max(0.0, width - 2 * side), kBarHeight});
    return top + kBarHeight;
  }
};
