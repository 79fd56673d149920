/*
 * Publishes the playing item, playback status and volume as an MPRIS player on the user's session
 * bus and turns bus calls into events for the owner. After connect has set everything up, one
 * thread drives the connection. Setting the item, status or volume stores the value and a changed
 * flag under the mutex, then writes to an eventfd; the bus thread wakes and emits the change
 * signals, while property handlers read the values under the same mutex. Commands and volume
 * writes go the other way, through post to the handlers in the shared sink.
 */
#include "platform/nowplaying/NowPlayingCenter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <cctype>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <glib.h>

#include "platform/dispatch/Dispatcher.h"
#include "platform/log/PlatformLog.h"

namespace platform::nowplaying {

namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// Microseconds of a time in seconds, for the bus; 0 for a value that is not a time.
int64_t micros(double seconds) {
  // A time of 1.5 gives 1500000; NaN, infinities, zero and negative values give 0.
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  if (seconds > 9.0e12) return INT64_MAX / 1000;
  return static_cast<int64_t>(std::llround(seconds * 1e6));
}

bool usableText(const std::optional<std::string>& text) {
  // One invalid string would make the bus refuse the whole reply.
  return text && !text->empty() &&
         g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr);
}

}  // namespace

// What the command handler's tasks reach: gone when the centre is destroyed, so a command
// queued before that does nothing.
struct EventSink {
  std::function<void(const RemoteControlEvent&)> handler;
  std::function<void(double)> volumeHandler;
};

// Stays at one heap address from connect to destruction, because sd-bus gets that address as the
// handlers' userdata and the bus thread runs on it.
struct NowPlayingCenter::Impl {
  sd_bus* bus = nullptr;
  sd_bus_slot* rootSlot = nullptr;
  sd_bus_slot* playerSlot = nullptr;
  int wakeFd = -1;
  std::string busName;
  std::string identity;
  // Called on the bus thread; it decides where the owner's handlers run.
  std::function<void(std::function<void()>)> post;
  std::shared_ptr<EventSink> sink = std::make_shared<EventSink>();
  std::thread thread;
  std::atomic<bool> stopping{false};

  // Published values; written by the owner, read by the bus thread.
  std::mutex mutex;
  std::optional<NowPlayingInfo> info;
  PlaybackStatus status = PlaybackStatus::Stopped;
  // Called on the bus thread with the mutex held, so it must not call back into a setter that
  // takes the mutex.
  std::function<double()> positionSource;
  // The changed flags collect updates until the bus thread next emits, so several quick updates
  // can share one signal.
  bool metadataChanged = false;
  bool statusChanged = false;
  double volume = 1.0;
  bool volumeChanged = false;

  // The thread is joined before the slots, the bus and the descriptor go, since run uses them.
  // stopping is set before the wake, so the woken thread sees it. When connect fails halfway the
  // thread was not started and some pointers are still null, which the unref calls accept.
  ~Impl() {
    if (thread.joinable()) {
      stopping = true;
      wake();
      thread.join();
    }
    sd_bus_slot_unref(playerSlot);
    sd_bus_slot_unref(rootSlot);
    if (bus) sd_bus_flush_close_unref(bus);
    if (wakeFd >= 0) close(wakeFd);
  }

  // The eventfd keeps a count, so a wake written before the thread reaches poll is not lost, and
  // several merge into one. If the count is full the write fails, but the descriptor is then
  // readable anyway.
  void wake() const {
    const uint64_t one = 1;
    if (wakeFd >= 0) {
      [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
    }
  }

  void command(int subtype) {
    std::weak_ptr<EventSink> weak = sink;
    post([weak, subtype] {
      const auto target = weak.lock();
      if (!target || !target->handler) return;
      RemoteControlEvent event;
      event.subtype = subtype;
      target->handler(event);
    });
  }

  // The flags are taken and cleared together under the lock, so a change made afterwards sets them
  // again for a later round. The signals are emitted after unlocking, because sd-bus calls the
  // property getters on this thread to fill them in, and those lock the same mutex.
  void emitChanges() {
    bool metadata;
    bool playback;
    bool gain;
    {
      std::lock_guard<std::mutex> lock(mutex);
      metadata = metadataChanged;
      playback = statusChanged;
      gain = volumeChanged;
      metadataChanged = statusChanged = volumeChanged = false;
    }
    if (gain) sd_bus_emit_properties_changed(bus, kObjectPath, kPlayerInterface, "Volume", nullptr);
    if (metadata) {
      // The four Can properties depend only on whether there is an item, so they are announced
      // with it.
      sd_bus_emit_properties_changed(bus, kObjectPath, kPlayerInterface, "Metadata", "CanPlay",
                                     "CanPause", "CanGoNext", "CanGoPrevious", nullptr);
    }
    if (playback) {
      sd_bus_emit_properties_changed(bus, kObjectPath, kPlayerInterface, "PlaybackStatus", nullptr);
    }
  }

  void run() {
    while (!stopping) {
      int r;
      while ((r = sd_bus_process(bus, nullptr)) > 0) {
      }
      if (r < 0) {
        platform::logWarning("NowPlaying", "the session bus connection ended: %s",
                             std::strerror(-r));
        return;
      }
      emitChanges();
      // Emitting can leave work inside sd-bus, and poll watches only the descriptors; process
      // until nothing is left before sleeping.
      while ((r = sd_bus_process(bus, nullptr)) > 0) {
      }
      if (stopping) return;
      pollfd fds[2] = {};
      fds[0].fd = sd_bus_get_fd(bus);
      fds[0].events = static_cast<short>(sd_bus_get_events(bus));
      fds[1].fd = wakeFd;
      fds[1].events = POLLIN;
      // sd-bus gives an absolute monotonic time in microseconds, with UINT64_MAX for none; poll
      // wants milliseconds from now, with -1 for no limit.
      uint64_t until = 0;
      int timeout = -1;
      if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000u;
        // Rounded up so that poll does not return before the deadline and spin: 1500 microseconds
        // left gives (1500 + 999) / 1000 = 2. The cap of 60000 keeps the value within int, and a
        // later deadline is worked out again next round. A deadline already past gives 0.
        timeout = until > nowUs
                      ? static_cast<int>(std::min<uint64_t>((until - nowUs + 999) / 1000, 60000))
                      : 0;
      }
      if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        // Reading sets the count back to zero; otherwise poll would keep returning at once.
        uint64_t value;
        [[maybe_unused]] const ssize_t n = read(wakeFd, &value, sizeof value);
      }
    }
  }

  // --- the bus's handlers (bus thread) ---

  static Impl* of(void* userdata) { return static_cast<Impl*>(userdata); }

  static int replyEmpty(sd_bus_message* m) { return sd_bus_reply_method_return(m, ""); }

  static int methodNothing(sd_bus_message* m, void*, sd_bus_error*) { return replyEmpty(m); }

  // One handler serves the six playback methods and tells them apart by member name. A name it
  // does not know queues nothing but still gets the empty reply.
  static int methodCommand(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* member = sd_bus_message_get_member(m);
    const std::string name = member ? member : "";
    int subtype = 0;
    if (name == "Play")
      subtype = RemoteControlEvent::kPlay;
    else if (name == "Pause")
      subtype = RemoteControlEvent::kPause;
    else if (name == "Stop")
      subtype = RemoteControlEvent::kStop;
    else if (name == "PlayPause")
      subtype = RemoteControlEvent::kTogglePlayPause;
    else if (name == "Next")
      subtype = RemoteControlEvent::kNextTrack;
    else if (name == "Previous")
      subtype = RemoteControlEvent::kPreviousTrack;
    if (subtype != 0) of(userdata)->command(subtype);
    return replyEmpty(m);
  }

  static int methodOpenUri(sd_bus_message*, void*, sd_bus_error* error) {
    return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "Opening URIs is not supported");
  }

  static int propFalse(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
  }

  static int propTrue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
  }

  static int propOne(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                     sd_bus_error*) {
    return sd_bus_message_append(reply, "d", 1.0);
  }

  static int propVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* userdata, sd_bus_error*) {
    Impl* self = of(userdata);
    std::lock_guard<std::mutex> lock(self->mutex);
    return sd_bus_message_append(reply, "d", self->volume);
  }

  // A write of Volume from the bus: a number is brought into 0.0-1.0 (the bus allows more, the
  // output does not) and handed to the owner; anything else is refused and changes nothing.
  static int setVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* value,
                       void* userdata, sd_bus_error* error) {
    Impl* self = of(userdata);
    double requested = 0;
    const int r = sd_bus_message_read(value, "d", &requested);
    if (r < 0) return r;
    // Tested before the clamp, since NaN would pass through it unchanged.
    if (!std::isfinite(requested)) {
      return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Volume must be a number");
    }
    const double gain = std::clamp(requested, 0.0, 1.0);
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      // Only a real change is announced, but the handler below is queued for each valid write. If
      // the owner answers by calling NowPlayingCenter::setVolume with the same gain, that returns
      // early and no second signal goes out.
      if (self->volume != gain) {
        self->volume = gain;
        self->volumeChanged = true;
      }
    }
    std::weak_ptr<EventSink> weak = self->sink;
    self->post([weak, gain] {
      const auto target = weak.lock();
      if (target && target->volumeHandler) target->volumeHandler(gain);
    });
    return 1;
  }

  static int propNoStrings(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "as", 0);
  }

  static int propIdentity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void* userdata, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", of(userdata)->identity.c_str());
  }

  static int propHasItem(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                         void* userdata, sd_bus_error*) {
    Impl* self = of(userdata);
    std::lock_guard<std::mutex> lock(self->mutex);
    return sd_bus_message_append(reply, "b", self->info.has_value() ? 1 : 0);
  }

  static int propStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* userdata, sd_bus_error*) {
    Impl* self = of(userdata);
    PlaybackStatus status;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      status = self->status;
    }
    const char* text = status == PlaybackStatus::Playing  ? "Playing"
                       : status == PlaybackStatus::Paused ? "Paused"
                                                          : "Stopped";
    return sd_bus_message_append(reply, "s", text);
  }

  static int propRate(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                      void* userdata, sd_bus_error*) {
    Impl* self = of(userdata);
    double rate = 1.0;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      if (self->info && std::isfinite(self->info->playbackRate) && self->info->playbackRate > 0) {
        rate = self->info->playbackRate;
      }
    }
    return sd_bus_message_append(reply, "d", rate);
  }

  // The position source wins over the item's elapsed time; with neither the answer is 0.
  static int propPosition(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void* userdata, sd_bus_error*) {
    Impl* self = of(userdata);
    double seconds = 0;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      if (self->positionSource) {
        seconds = self->positionSource();
      } else if (self->info && self->info->elapsed) {
        seconds = *self->info->elapsed;
      }
    }
    return sd_bus_message_append(reply, "x", micros(seconds));
  }

  // Writes one key and variant pair of an a{sv} dictionary. value runs while the variant is open
  // and must append exactly what type names. The first failure skips the remaining steps and its
  // negative code is returned with containers still open, so the caller must give up the reply.
  static int appendEntry(sd_bus_message* reply, const char* key, const char* type,
                         const std::function<int()>& value) {
    int r = sd_bus_message_open_container(reply, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(reply, "s", key);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'v', type);
    if (r >= 0) r = value();
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }

  // Copies the item so that the message is built without the lock. r carries the state through the
  // helpers: once it is negative they do nothing and the error is returned. With no item the reply
  // is an empty dictionary.
  static int propMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void* userdata, sd_bus_error*) {
    Impl* self = of(userdata);
    std::optional<NowPlayingInfo> info;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      info = self->info;
    }
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (r < 0 || !info) return r < 0 ? r : sd_bus_message_close_container(reply);
    auto text = [&](const char* key, const std::optional<std::string>& value) {
      if (r < 0 || !usableText(value)) return;
      r = appendEntry(reply, key, "s",
                      [&] { return sd_bus_message_append(reply, "s", value->c_str()); });
    };
    // Artist and genre are arrays in the MPRIS metadata, so the single text becomes a list of one.
    auto list = [&](const char* key, const std::optional<std::string>& value) {
      if (r < 0 || !usableText(value)) return;
      r = appendEntry(reply, key, "as",
                      [&] { return sd_bus_message_append(reply, "as", 1, value->c_str()); });
    };
    const std::string track = NowPlayingCenter::trackPath(info->trackId);
    r = appendEntry(reply, "mpris:trackid", "o",
                    [&] { return sd_bus_message_append(reply, "o", track.c_str()); });
    text("xesam:title", info->title);
    list("xesam:artist", info->artist);
    text("xesam:album", info->album);
    list("xesam:genre", info->genre);
    if (r >= 0 && info->duration) {
      const int64_t length = micros(*info->duration);
      r = appendEntry(reply, "mpris:length", "x",
                      [&] { return sd_bus_message_append(reply, "x", length); });
    }
    text("mpris:artUrl",
         info->artworkUrl.empty() ? std::nullopt : std::optional<std::string>(info->artworkUrl));
    if (r < 0) return r;
    return sd_bus_message_close_container(reply);
  }
};

// Builds a valid object path, whose elements may hold only ASCII letters, digits and underscores.
// Each other byte becomes an underscore and two hex digits, so "a-1" ends the path as "a_2D1". The
// underscore itself is escaped as "_5F", which keeps different ids from giving the same path. An
// empty id gets the path that MPRIS reserves for no track.
std::string NowPlayingCenter::trackPath(const std::string& trackId) {
  if (trackId.empty()) return "/org/mpris/MediaPlayer2/TrackList/NoTrack";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string path = "/org/mpris/MediaPlayer2/brindlow/track/";
  for (const char c : trackId) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) && byte < 0x80) {
      path.push_back(c);
    } else {
      path.push_back('_');
      path.push_back(kHex[byte >> 4]);
      path.push_back(kHex[byte & 0x0F]);
    }
  }
  return path;
}

namespace {

constexpr uint64_t kConst = SD_BUS_VTABLE_PROPERTY_CONST;
constexpr uint64_t kChanging = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
constexpr uint64_t kUnprivileged = SD_BUS_VTABLE_UNPRIVILEGED;
using Impl = NowPlayingCenter::Impl;

// sd-bus keeps pointing at this table rather than copying it, so it must outlive the connection.
const sd_bus_vtable kRootVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", Impl::methodNothing, kUnprivileged),
    SD_BUS_METHOD("Quit", "", "", Impl::methodNothing, kUnprivileged),
    SD_BUS_PROPERTY("CanQuit", "b", Impl::propFalse, 0, kConst),
    SD_BUS_PROPERTY("CanRaise", "b", Impl::propFalse, 0, kConst),
    SD_BUS_PROPERTY("HasTrackList", "b", Impl::propFalse, 0, kConst),
    SD_BUS_PROPERTY("Identity", "s", Impl::propIdentity, 0, kConst),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", Impl::propNoStrings, 0, kConst),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", Impl::propNoStrings, 0, kConst),
    SD_BUS_VTABLE_END};

// Each property's type string must match what its getter appends. Position carries no change flag,
// so clients have to ask for it.
const sd_bus_vtable kPlayerVtable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Next", "", "", Impl::methodCommand, kUnprivileged),
    SD_BUS_METHOD("Previous", "", "", Impl::methodCommand, kUnprivileged),
    SD_BUS_METHOD("Pause", "", "", Impl::methodCommand, kUnprivileged),
    SD_BUS_METHOD("PlayPause", "", "", Impl::methodCommand, kUnprivileged),
    SD_BUS_METHOD("Stop", "", "", Impl::methodCommand, kUnprivileged),
    SD_BUS_METHOD("Play", "", "", Impl::methodCommand, kUnprivileged),
    // No seeking is offered (CanSeek is false): these are accepted and ignored, as the
    // interface asks of a player that cannot seek.
    SD_BUS_METHOD("Seek", "x", "", Impl::methodNothing, kUnprivileged),
    SD_BUS_METHOD("SetPosition", "ox", "", Impl::methodNothing, kUnprivileged),
    SD_BUS_METHOD("OpenUri", "s", "", Impl::methodOpenUri, kUnprivileged),
    SD_BUS_PROPERTY("PlaybackStatus", "s", Impl::propStatus, 0, kChanging),
    SD_BUS_PROPERTY("Rate", "d", Impl::propRate, 0, kChanging),
    SD_BUS_PROPERTY("Metadata", "a{sv}", Impl::propMetadata, 0, kChanging),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", Impl::propVolume, Impl::setVolume, 0,
                             kChanging | kUnprivileged),
    SD_BUS_PROPERTY("Position", "x", Impl::propPosition, 0, 0),
    SD_BUS_PROPERTY("MinimumRate", "d", Impl::propOne, 0, kConst),
    SD_BUS_PROPERTY("MaximumRate", "d", Impl::propOne, 0, kConst),
    SD_BUS_PROPERTY("CanGoNext", "b", Impl::propHasItem, 0, kChanging),
    SD_BUS_PROPERTY("CanGoPrevious", "b", Impl::propHasItem, 0, kChanging),
    SD_BUS_PROPERTY("CanPlay", "b", Impl::propHasItem, 0, kChanging),
    SD_BUS_PROPERTY("CanPause", "b", Impl::propHasItem, 0, kChanging),
    SD_BUS_PROPERTY("CanSeek", "b", Impl::propFalse, 0, kConst),
    SD_BUS_PROPERTY("CanControl", "b", Impl::propTrue, 0, kConst), SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_VTABLE_END};

}  // namespace

NowPlayingCenter::NowPlayingCenter(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

NowPlayingCenter::~NowPlayingCenter() = default;

// The objects are added before the name is requested, so a client that sees the name appear finds
// the player in place. The thread starts last: until then this thread uses the bus, afterwards the
// bus thread does. On failure impl is destroyed here, which releases what had been opened, and
// null is returned, with the reason in error when that is given.
std::unique_ptr<NowPlayingCenter> NowPlayingCenter::connect(Options options, std::string* error) {
  auto fail = [&](const std::string& why, int r) -> std::unique_ptr<NowPlayingCenter> {
    if (error) *error = why + (r < 0 ? std::string(": ") + std::strerror(-r) : std::string());
    return nullptr;
  };
  auto impl = std::make_unique<Impl>();
  impl->identity = options.identity;
  impl->post = options.post ? std::move(options.post) : [](std::function<void()> task) {
    platform::dispatch::Dispatcher::shared()->main().async(std::move(task));
  };
  int r = sd_bus_open_user(&impl->bus);
  if (r < 0) return fail("no session bus", r);
  r = sd_bus_add_object_vtable(impl->bus, &impl->rootSlot, kObjectPath, kRootInterface, kRootVtable,
                               impl.get());
  if (r >= 0) {
    r = sd_bus_add_object_vtable(impl->bus, &impl->playerSlot, kObjectPath, kPlayerInterface,
                                 kPlayerVtable, impl.get());
  }
  if (r < 0) return fail("the media player object cannot be published", r);
  impl->busName = options.busName;
  // With flags 0 the request is not queued, so a name in use fails at once with -EEXIST.
  r = sd_bus_request_name(impl->bus, impl->busName.c_str(), 0);
  if (r == -EEXIST) {
    // Another instance plays already: this one takes a name of its own beside it.
    impl->busName = options.busName + ".instance" + std::to_string(getpid());
    r = sd_bus_request_name(impl->bus, impl->busName.c_str(), 0);
  }
  if (r < 0) return fail("the bus name " + impl->busName + " cannot be taken", r);
  impl->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wakeFd < 0) return fail("no event descriptor", -errno);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<NowPlayingCenter>(new NowPlayingCenter(std::move(impl)));
}

// Each call is announced, even with an equal item. An empty optional takes the item away: Metadata
// becomes empty and the properties served by propHasItem turn false.
void NowPlayingCenter::setNowPlayingInfo(const std::optional<NowPlayingInfo>& info) {
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    mImpl->info = info;
    mImpl->metadataChanged = true;
  }
  mImpl->wake();
}

void NowPlayingCenter::setPlaybackStatus(PlaybackStatus status) {
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (mImpl->status == status) return;
    mImpl->status = status;
    mImpl->statusChanged = true;
  }
  mImpl->wake();
}

// Does not call the volume handler, which is for writes from the bus. A value that is not finite
// is dropped and the old volume stays.
void NowPlayingCenter::setVolume(double volume) {
  if (!std::isfinite(volume)) return;
  volume = std::clamp(volume, 0.0, 1.0);
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (mImpl->volume == volume) return;
    mImpl->volume = volume;
    mImpl->volumeChanged = true;
  }
  mImpl->wake();
}

// The mutex does not cover the handlers: tasks queued through post read them, so set them on the
// thread that runs those tasks.
void NowPlayingCenter::setVolumeHandler(std::function<void(double)> handler) {
  mImpl->sink->volumeHandler = std::move(handler);
}

// The source is called under this mutex, so once this returns the old one is no longer running and
// what it used may go.
void NowPlayingCenter::setPositionSource(std::function<double()> source) {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  mImpl->positionSource = std::move(source);
}

void NowPlayingCenter::setEventHandler(std::function<void(const RemoteControlEvent&)> handler) {
  mImpl->sink->handler = std::move(handler);
}

// Needs no lock: the name is fixed before the bus thread starts. It may carry the instance suffix.
std::string NowPlayingCenter::busName() const { return mImpl->busName; }

}  // namespace platform::nowplaying
