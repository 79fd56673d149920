// What the ALSA library says while SDL looks for a sound device. Its own handler prints every
// step of a failed search ("ALSA lib confmisc.c:855:(parse_card) cannot find card '0'", eight
// lines and more on a machine without a sound card) on the terminal, before the one line of
// ours that says there is no sound. They go to the application's log instead (PlatformLog.h,
// log only), as FFmpeg's remarks do.
#pragma once

namespace platform::audio {

// Installs the handler in the ALSA library SDL will use (the same library, opened here first
// when SDL has not opened it yet); nothing when the library is not installed. Call before the
// audio subsystem starts; later calls do nothing.
void routeAlsaMessagesToLog();

}  // namespace platform::audio
