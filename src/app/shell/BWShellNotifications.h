// Notifications of the window system that the shell observes. The status bar of this system
// stays in portrait, so nothing posts the orientation change but tests; the overlay window
// still follows it as a phone's would.
#pragma once

struct BWShellNotifications {
  static constexpr const char* kStatusBarFrameWillChange = "StatusBar.Frame.WillChange";
  // User info kOrientationKey: the new orientation (int, 1 to 4).
  static constexpr const char* kStatusBarOrientationWillChange = "StatusBar.Orientation.WillChange";
  static constexpr const char* kOrientationKey = "orientation";
};
