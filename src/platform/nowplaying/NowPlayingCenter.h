// The now-playing information and the remote control of the music on the desktop: a
// media player object on the D-Bus session bus, as the desktops' media keys, headset
// buttons and media controls expect it (bus name "org.mpris.MediaPlayer2.brindlow", or
// with ".instance<pid>" when another process holds it; object /org/mpris/MediaPlayer2,
// the root and Player interfaces).
//
// The bus is served by a thread of its own. Setters are for the owner's thread; they only
// store the new values and wake that thread, which answers property reads from them and
// signals every change. Commands arrive as remote-control events on the owner's thread,
// through the post function. Every property but Volume is read-only: a write gets a D-Bus
// error. A write of Volume reaches the owner through the volume handler.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::nowplaying {

// A remote-control event: type 2 is remote control; the subtypes are those below.
struct RemoteControlEvent {
  static constexpr int kTypeRemoteControl = 2;
  enum Subtype : int {
    kPlay = 100,
    kPause = 101,
    kStop = 102,
    kTogglePlayPause = 103,
    kNextTrack = 104,
    kPreviousTrack = 105,
  };
  int type = kTypeRemoteControl;
  int subtype = 0;
};

// What is published of the current item. Texts must be valid UTF-8 (an invalid one is
// left out rather than failing the whole reply).
struct NowPlayingInfo {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> genre;
  double playbackRate = 1.0;
  std::optional<double> duration;  // seconds
  std::optional<double> elapsed;   // seconds
  std::string artworkUrl;          // a file URL of the picture; empty: none
  // What the item is, stable for it (its content id): published as the "mpris:trackid"
  // object path (trackPath), which desktop applets need to show the player at all.
  std::string trackId;
};

enum class PlaybackStatus { Stopped, Playing, Paused };

class NowPlayingCenter {
 public:
  // The object path of a track id: below /org/mpris/MediaPlayer2/brindlow/track/, every byte
  // but a letter or digit written "_XX" (so the path is valid and one id gives one path);
  // MPRIS's "no track" path for an empty id.
  static std::string trackPath(const std::string& trackId);

  struct Options {
    std::string busName = "org.mpris.MediaPlayer2.brindlow";
    std::string identity = "Brindlow";
    // Runs a task on the owner's thread (the shared dispatcher's main loop when empty).
    std::function<void(std::function<void()>)> post;
  };

  // Connects to the session bus and takes the name; nullptr with the reason when there is
  // no session bus or the object cannot be published.
  static std::unique_ptr<NowPlayingCenter> connect(Options options, std::string* error);
  ~NowPlayingCenter();
  NowPlayingCenter(const NowPlayingCenter&) = delete;
  NowPlayingCenter& operator=(const NowPlayingCenter&) = delete;

  // Replaces the published information (none: an empty Metadata).
  void setNowPlayingInfo(const std::optional<NowPlayingInfo>& info);
  void setPlaybackStatus(PlaybackStatus status);
  // Where Position is read from when asked: called on the bus thread, so it must be safe
  // there. Empty: the elapsed time of the information.
  void setPositionSource(std::function<double()> source);
  // The output gain shown as Volume (0.0-1.0); a change is signalled.
  void setVolume(double volume);
  // Receives the gain a client of the bus writes into Volume (brought into 0.0-1.0), on the
  // owner's thread.
  void setVolumeHandler(std::function<void(double)> handler);
  // Receives the commands of the bus, on the owner's thread.
  void setEventHandler(std::function<void(const RemoteControlEvent&)> handler);

  // The bus name taken.
  std::string busName() const;

  struct Impl;

 private:
  explicit NowPlayingCenter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> mImpl;
};

}  // namespace platform::nowplaying
