// How many pixels a point takes on the user's display, and where the window goes on it.
//
// The scale comes from the first of these that gives one:
//   1. an override: BRINDLOW_SCALE in the environment, then the "ui.scale" setting (the
//      program passes whichever it has);
//   2. the Wayland output's scale (the window's drawable size over its size);
//   3. GDK_SCALE, the desktop-wide integer scale a GTK desktop is started with;
//   4. Xft.dpi over 96, the X resource that GNOME's and KDE's settings daemons write (and GTK
//      and Qt read) for both their scale and their text size;
//   5. the monitor's own DPI over 96 (SDL's display DPI, from the size in millimetres the
//      monitor reports), for a bare X session where nothing above is set;
//   6. 1.
// The monitor's DPI comes last because desktops ignore it and monitors misreport it (0 mm, a
// projector's size): it decides only where nothing a user or desktop chose is known. Every
// scale is rounded to a quarter step within [kMinScale, kMaxScale]; a value that is not a
// number, or a DPI outside [kMinDpi, kMaxDpi], is passed over with a reason.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/view/Geometry.h"

namespace platform::ui {

constexpr double kMinScale = 1;
constexpr double kMaxScale = 4;
constexpr double kMinDpi = 48;
constexpr double kMaxDpi = 480;

// The smallest window the screens are laid out for, in points.
constexpr double kMinWindowWidth = 320;
constexpr double kMinWindowHeight = 480;
// The size a window opens at when nothing was kept, in points (a phone's screen).
constexpr double kDefaultWindowWidth = 375;
constexpr double kDefaultWindowHeight = 667;

struct ScaleSources {
  std::string override;      // as given: BRINDLOW_SCALE, else the setting; "" for none
  double waylandOutput = 0;  // drawable over window width; 0 when not on Wayland
  std::string gdkScale;      // GDK_SCALE as set; "" for none
  std::string xftDpi;        // the Xft.dpi resource as set; "" for none
  double displayDpi = 0;     // the monitor's horizontal DPI; 0 when it reports none
};

struct ScaleChoice {
  double scale = 1;
  std::string source;   // "override", "wayland", "GDK_SCALE", "Xft.dpi", "display DPI" or
                        // "default"
  std::string ignored;  // why a source that was set was passed over ("" when none)
};

// A scale rounded to the nearest quarter within [kMinScale, kMaxScale].
double snapScale(double scale);
ScaleChoice chooseScale(const ScaleSources& sources);

// The Xft.dpi value of an X resource database as text ("Xft.dpi:\t192\n..."), "" if unset.
std::string xftDpiFromResources(const std::string& resources);

// Where a window opens, in the desktop's pixels: a kept frame (origin in pixels, size in
// points) when it still fits inside the usable area at the current scale, else the default
// size shrunk to 90 % of the usable area (never below the minimum, which may then not fit
// whole) and centred on it. `decoration` is the window manager's frame around the window
// (top, left, bottom, right in pixels), kept on screen as well.
struct WindowPlacement {
  Rect pixels;  // x, y, width, height of the window's content in desktop pixels
  bool restored = false;
};
WindowPlacement placeWindow(const Rect& usablePixels, const EdgeInsets& decoration, double scale,
                            const std::optional<Rect>& kept);

}  // namespace platform::ui
