// Small helpers the transfer screens share: localized formats, pictures of the application's
// images for views, fonts and colours of the screens.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/utils/BWLocalized.h"
#include "app/ui/base/BWBanner.h"
#include "app/ui/base/BWScreenProfile.h"
#include "platform/image/Image.h"
#include "platform/locale/LocalizedFormat.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/Controller.h"

namespace bwtransfer {

// The localized text of the key used as a format with the arguments.
inline std::string format(const std::string& key,
                          const std::vector<platform::ui::FormatArg>& args) {
  return platform::ui::formatLocalized(BWLocalizedString(key), args);
}

// A picture (two pixels per point, as the application's own images are drawn) for a view;
// null for none.
inline std::shared_ptr<platform::ui::UiImage> uiImage(const std::optional<platform::Image>& image,
                                                      const std::string& name = {}) {
  if (!image || image->empty() || image->width() <= 0 || image->height() <= 0) return nullptr;
  return std::make_shared<platform::ui::UiImage>(*image, name, 2);
}

// The main screen, which every transfer ends on: found in the stack by its class name (the
// transfer screens come before it in the order of the application's folders).
constexpr const char* kMainClass = "BWMainController";
constexpr const char* kMainScene = "mainController";
inline platform::ui::ViewController* mainScreenIn(const platform::ui::NavigationController* nav) {
  if (!nav) return nullptr;
  for (const auto& c : nav->viewControllers()) {
    if (std::string(c->className()) == kMainClass) return c.get();
  }
  return nullptr;
}

inline platform::ui::Color accent() { return BWAccentColor(); }
inline platform::ui::Color darkText() { return platform::ui::Color::rgb(51, 51, 51); }
inline platform::ui::Color greyText() { return platform::ui::Color::rgb(120, 120, 120); }
// What went wrong, or needs the person's care.
inline platform::ui::Color alertText() { return platform::ui::Color::rgb(210, 60, 50); }

// The banner's bar of controls, 44 points, sits under the phone's status bar (none on the
// desktop); the banner reaches from the top of the screen to the bar's foot.
constexpr double kBannerBarHeight = 44;
inline double bannerTop() { return BWScreenProfile::statusBarHeight(); }
inline double bannerHeight() { return bannerTop() + kBannerBarHeight; }

// The banner and its controls, as every screen with a banner has them (BWBanner.h).
inline std::shared_ptr<platform::ui::View> addBanner(
    platform::ui::View& screen, std::optional<platform::ui::Rect> frame = std::nullopt) {
  return BWAddBanner(screen, frame);
}
inline std::shared_ptr<platform::ui::Button> addBannerButton(platform::ui::View& banner,
                                                             const std::string& outlet,
                                                             const std::string& title,
                                                             std::function<void()> action) {
  return BWAddBannerButton(banner, outlet, title, std::move(action));
}
inline std::shared_ptr<platform::ui::Button> addBannerBack(platform::ui::View& banner,
                                                           const std::string& outlet,
                                                           std::function<void()> action) {
  return BWAddBannerBack(banner, outlet, std::move(action));
}
inline std::shared_ptr<platform::ui::Label> addBannerTitle(platform::ui::View& banner, bool pad,
                                                           const std::string& text = {}) {
  return BWAddBannerTitle(banner, pad, text);
}

}  // namespace bwtransfer
