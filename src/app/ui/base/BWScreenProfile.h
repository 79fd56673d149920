// What the screens ask of the device they run on: the system version they compare against
// ("8.0" on this system: every screen takes the current look), whether the screen is a
// tablet's (from the screen the application was made with), the status bar's height (none on
// the desktop) and orientation (fixed in portrait; only tests turn it). Tests set each of them and
// reset them after.
#pragma once

#include <string>

class BWScreenProfile {
 public:
  static constexpr const char* kDefaultSystemVersion = "8.0";

  static std::string systemVersion();
  static void setSystemVersion(const std::string& version);
  // Whether the system version compares at or above the dotted version given.
  static bool systemVersionAtLeast(const std::string& version);

  // A tablet screen: the override when set, else the application's screen, else no.
  static bool isPad();
  static void setPadOverride(int pad);  // -1 follows the screen, 0 phone, 1 tablet

  // The height of the phone's status bar that screens leave room for at their top: 0, since a
  // desktop window has no status bar of the phone's drawn into it (the window manager's title
  // bar is outside the window). Tests set 20 to lay a screen out as on the phone.
  static double statusBarHeight();
  static void setStatusBarHeight(double height);

  // 1 portrait, 2 portrait upside down, 3 landscape left, 4 landscape right.
  static int statusBarOrientation();
  static void setStatusBarOrientation(int orientation);

  // Back to the defaults above.
  static void reset();
};
