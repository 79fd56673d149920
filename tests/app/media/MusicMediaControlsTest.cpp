// The music player driven over a private session bus, as the desktop's media keys and
// controls drive it, with the sound written to a file by the disk audio driver.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/media/MusicPlayerFixture.h"
#include "fixtures/PrivateBus.h"
#include "fixtures/ScopedEnv.h"
#include "platform/audio/AudioFilePlayer.h"
#include "platform/audio/mvAudioManager.h"
#include "platform/nowplaying/NowPlayingCenter.h"

extern char** environ;

namespace {

// The first player on a bus gets exactly this name; a second one is given a suffix, as
// ASecondInstanceTakesANameOfItsOwn shows.
constexpr const char* kName = "org.mpris.MediaPlayer2.brindlow";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

// The status stays -1 when the command could not be started. Otherwise it is what pclose gives, a
// wait status and not a plain exit code, so tests only compare it with 0.
struct Output {
  int status = -1;
  std::string text;
};

// Runs busctl on the session bus with the arguments; its exit status and output.
Output busctl(const std::string& arguments) {
  Output result;
  // The line goes through a shell, which splits the arguments at spaces. Error output is joined to
  // the normal output so that a failed call leaves its reason in the text.
  const std::string command = "busctl --user " + arguments + " 2>&1";
  // The test's thread is blocked here until busctl has its reply, so the player has to answer
  // without the test's main loop running. The effect of a call is therefore awaited with runUntil
  // afterwards.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.text.append(buffer, n);
  result.status = pclose(pipe);
  return result;
}

Output call(const std::string& method, const std::string& extra = "") {
  return busctl(std::string("call ") + kName + " " + kPath + " " + kPlayer + " " + method +
                (extra.empty() ? "" : " " + extra));
}

// Answers busctl's own form, a type followed by the value, such as d 0.25 for a volume. Callers
// search within the text instead of comparing all of it.
std::string property(const std::string& name, const std::string& interface = kPlayer) {
  return busctl(std::string("get-property ") + kName + " " + kPath + " " + interface + " " + name)
      .text;
}

// Watches the player object's PropertiesChanged signals on a connection of its own.
class SignalWatch {
 public:
  // If the bus cannot be opened no thread is started and the count stays at 0, so a test waiting
  // for a signal fails instead of hanging. The match is added before the thread starts, because
  // the connection is then used by that thread alone.
  SignalWatch() {
    if (sd_bus_open_user(&mBus) < 0) return;
    // The match names the object path but no sender, so signals of any player on this bus would be
    // counted. The object's own address is handed to the callback, so the watch must stay where it
    // is while the thread runs.
    sd_bus_add_match(mBus, nullptr,
                     "type='signal',interface='org.freedesktop.DBus.Properties',"
                     "member='PropertiesChanged',path='/org/mpris/MediaPlayer2'",
                     &SignalWatch::onSignal, this);
    mThread = std::thread([this] {
      while (!mStop) {
        // Handles everything already received before waiting. The wait lasts at most 50000
        // microseconds, so a stop request is noticed after about 50 ms even on a quiet bus.
        while (sd_bus_process(mBus, nullptr) > 0) {
        }
        sd_bus_wait(mBus, 50000);
      }
    });
  }
  ~SignalWatch() {
    // The thread has to be joined before the connection is closed, since it uses it up to its last
    // round.
    mStop = true;
    if (mThread.joinable()) mThread.join();
    sd_bus_flush_close_unref(mBus);
  }
  int count() const { return mCount; }

 private:
  static int onSignal(sd_bus_message*, void* userdata, sd_bus_error*) {
    ++static_cast<SignalWatch*>(userdata)->mCount;
    return 0;
  }
  sd_bus* mBus = nullptr;
  // Both are shared between the test's thread and the watching thread: one writes the stop and
  // reads the count, the other does the reverse.
  std::atomic<bool> mStop{false};
  std::atomic<int> mCount{0};
  std::thread mThread;
};

class MusicMediaControls : public MusicPlayerFixture {
 protected:
  // The order matters: the sound driver is chosen first, then the private bus is started and its
  // address put in the environment, and only then does the base fixture set up. A player made in a
  // test thus finds the private bus and not the desktop's.
  void SetUp() override {
    ASSERT_TRUE(dir.valid());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir.path() / "sound.raw").c_str(), 1);
    // The music's output may still be open on the driver an earlier test chose: the next
    // play opens it afresh on the disk.
    platform::audio::AudioFilePlayer::outputDevice().deactivateAudioSession();
    mBus.emplace(dir.path());
    ASSERT_TRUE(mBus->ready()) << mBus->error();
    mBusAddress.emplace("DBUS_SESSION_BUS_ADDRESS", mBus->address().c_str());
    MusicPlayerFixture::SetUp();
  }
  // Runs backwards: the old bus address is restored before the private bus goes away, so the
  // environment never names a bus that has ended.
  void TearDown() override {
    MusicPlayerFixture::TearDown();
    mBusAddress.reset();
    mBus.reset();
  }

  // The fixture's environment with the connection to the bus switched on; a player made with plain
  // environment() is not given this setting here.
  BWMusicPlayer::Environment busEnvironment() {
    BWMusicPlayer::Environment env = environment();
    env.connectNowPlaying = true;
    return env;
  }

 private:
  std::optional<testing_support::PrivateBus> mBus;
  std::optional<testing_support::ScopedEnv> mBusAddress;
};

TEST_F(MusicMediaControls, TonesInOrderAndTheCommandsOfTheBus) {
  BWMusicPlayer player(busEnvironment());
  player.listenRemoteControl();
  ASSERT_EQ(player.nowPlayingBusName(), kName);
  SignalWatch signals;
  auto a = tone("first", 440, 0.6);
  auto b = tone("second", 660, 0.6);
  auto c = tone("third", 880, 0.6);
  player.setPlayList(BWMusicPlayList::initWithMusics({a, b, c}));
  ASSERT_TRUE(player.play());
  EXPECT_NE(property("PlaybackStatus").find("Playing"), std::string::npos);
  // The three play out one after another and the list wraps to the first.
  ASSERT_TRUE(runUntil([&] { return loads.size() >= 4; }));
  // The first load comes from installing the list, so four loads mean that three tones have played
  // to their end.
  EXPECT_EQ(std::vector<std::string>(loads.begin(), loads.begin() + 4),
            (std::vector<std::string>{"i.music.loc.first", "i.music.loc.second",
                                      "i.music.loc.third", "i.music.loc.first"}));

  // Next over the bus.
  const int signalsBefore = signals.count();
  ASSERT_EQ(call("Next").status, 0);
  ASSERT_TRUE(runUntil([&] { return loads.size() >= 5; }));
  EXPECT_EQ(loads.back(), "i.music.loc.second");
  EXPECT_TRUE(player.isPlaying());
  const std::string metadata = property("Metadata");
  EXPECT_NE(metadata.find("\"xesam:title\" s \"second\""), std::string::npos) << metadata;
  // Desktop applets need a track id: one object path per item, the same every time.
  const std::string track =
      "\"mpris:trackid\" o \"" +
      platform::nowplaying::NowPlayingCenter::trackPath("i.music.loc.second") + "\"";
  EXPECT_NE(metadata.find(track), std::string::npos) << metadata;
  // An object path element may hold only letters, digits and underscores, so each dot of the id is
  // written as _2E, its code in hexadecimal.
  EXPECT_EQ("/org/mpris/MediaPlayer2/brindlow/track/i_2Emusic_2Eloc_2Esecond",
            platform::nowplaying::NowPlayingCenter::trackPath("i.music.loc.second"));
  // An empty id gets the path that stands for no track, not a path with an empty last element.
  EXPECT_EQ("/org/mpris/MediaPlayer2/TrackList/NoTrack",
            platform::nowplaying::NowPlayingCenter::trackPath(""));
  EXPECT_NE(metadata.find("mpris:length"), std::string::npos);
  EXPECT_NE(metadata.find("mpris:artUrl"), std::string::npos);
  // The tones have no artist or album, and such fields must be left out rather than sent empty.
  EXPECT_EQ(metadata.find("xesam:artist"), std::string::npos);
  EXPECT_EQ(metadata.find("xesam:album"), std::string::npos);
  EXPECT_TRUE(runUntil([&] { return signals.count() > signalsBefore; }));

  ASSERT_EQ(call("Pause").status, 0);
  ASSERT_TRUE(runUntil([&] { return !player.isPlaying(); }));
  EXPECT_EQ(playings.back(), false);
  EXPECT_NE(property("PlaybackStatus").find("Paused"), std::string::npos);
  ASSERT_EQ(call("PlayPause").status, 0);
  ASSERT_TRUE(runUntil([&] { return player.isPlaying(); }));
  EXPECT_NE(property("PlaybackStatus").find("Playing"), std::string::npos);
  ASSERT_EQ(call("PlayPause").status, 0);
  ASSERT_TRUE(runUntil([&] { return !player.isPlaying(); }));
  ASSERT_EQ(call("Play").status, 0);
  ASSERT_TRUE(runUntil([&] { return player.isPlaying(); }));
  ASSERT_EQ(call("Stop").status, 0);
  ASSERT_TRUE(runUntil([&] { return !player.isPlaying(); }));
  EXPECT_EQ(playings.back(), false);
  // Pause and Stop both leave isPlaying() false; only the status on the bus tells them apart.
  EXPECT_NE(property("PlaybackStatus").find("Stopped"), std::string::npos);

  // Not listening: the bus's calls are answered and change nothing.
  player.unlistenRemoteControl();
  ASSERT_EQ(call("Play").status, 0);
  settle();
  EXPECT_FALSE(player.isPlaying());

  // What the device was given: the three tones, in order.
  const auto samples = testing_support::readFloatSamples(dir.path() / "sound.raw");
  // The raw file carries no header, so its rate and channel count are taken from the device that
  // wrote it.
  auto& device = platform::audio::AudioFilePlayer::outputDevice();
  const auto heard = testing_support::toneSequence(
      testing_support::windowFrequencies(samples, static_cast<int>(device.samplingRate()),
                                         static_cast<int>(device.numOutputChannels())),
      {440, 660, 880});
  // Only the first three tones are compared, since the wrap to the first song and the bus commands
  // add more sound behind them.
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(std::vector<int>(heard.begin(), heard.begin() + 3), (std::vector<int>{440, 660, 880}));
}

TEST_F(MusicMediaControls, BadCallsGetErrorsAndChangeNothing) {
  BWMusicPlayer player(busEnvironment());
  player.listenRemoteControl();
  // Songs far longer than the test on a loaded machine: none ends (and moves play on) by itself.
  auto a = tone("a", 440, 300);
  auto b = tone("b", 660, 300);
  auto c = tone("c", 880, 300);
  player.setPlayList(BWMusicPlayList::initWithMusics({a, b, c}));
  ASSERT_TRUE(player.play());
  EXPECT_NE(property("Identity", "org.mpris.MediaPlayer2").find("Brindlow"), std::string::npos);
  EXPECT_NE(property("CanSeek").find("false"), std::string::npos);
  EXPECT_NE(property("CanQuit", "org.mpris.MediaPlayer2").find("false"), std::string::npos);

  // In order: an unknown method, an argument too many, a request to open a file, writes to two
  // properties that refuse them, and a right method on a wrong object path.
  const std::vector<std::string> bad = {
      std::string("call ") + kName + " " + kPath + " " + kPlayer + " Explode",
      std::string("call ") + kName + " " + kPath + " " + kPlayer + " Next s extra",
      std::string("call ") + kName + " " + kPath + " " + kPlayer + " OpenUri s file:///etc/passwd",
      std::string("set-property ") + kName + " " + kPath + " " + kPlayer + " Rate d 2.0",
      std::string("set-property ") + kName + " " + kPath + " " + kPlayer +
          " PlaybackStatus s Paused",
      std::string("call ") + kName + " /elsewhere " + kPlayer + " Next",
  };
  for (const std::string& arguments : bad) {
    SCOPED_TRACE(arguments);
    EXPECT_NE(busctl(arguments).status, 0);
  }
  // Gives an effect that arrives late the chance to show before the state is checked.
  settle();
  EXPECT_TRUE(player.isPlaying());
  EXPECT_EQ(player.currentMusic(), a);
  EXPECT_NE(property("Rate").find("d 1"), std::string::npos);

  // A burst of Next calls is handled in order, each once.
  sd_bus* bus = nullptr;
  // The calls are sent on one connection, which keeps them in order, and none waits for its reply,
  // so they pile up before the player steps.
  ASSERT_GE(sd_bus_open_user(&bus), 0);
  for (int i = 0; i < 100; ++i) {
    ASSERT_GE(
        sd_bus_call_method_async(bus, nullptr, kName, kPath, kPlayer, "Next", nullptr, nullptr, ""),
        0);
  }
  ASSERT_GE(sd_bus_flush(bus), 0);
  // Taken before the main loop runs again, so the loads of the burst are still to come and the
  // count can be exact.
  const size_t before = loads.size();
  ASSERT_TRUE(runUntil([&] { return loads.size() >= before + 100; }));
  sd_bus_flush_close_unref(bus);
  EXPECT_EQ(loads.size(), before + 100);
  for (size_t i = before; i < loads.size(); ++i) {
    const char* expected[] = {"i.music.loc.a", "i.music.loc.b", "i.music.loc.c"};
    // Playing starts at a, so the first step gives index (0 + 1) % 3 = 1, which is b, and the last
    // gives (99 + 1) % 3 = 1, b again.
    EXPECT_EQ(loads[i], expected[(i - before + 1) % 3]) << i;
  }
  EXPECT_EQ(player.currentMusic(), b);  // 100 steps from the first of three
  EXPECT_TRUE(player.isPlaying());
}

TEST_F(MusicMediaControls, ASecondInstanceTakesANameOfItsOwn) {
  BWMusicPlayer first(busEnvironment());
  first.listenRemoteControl();
  // The first player is still alive and holds the plain name, which is what forces the second to
  // add the process id.
  BWMusicPlayer second(busEnvironment());
  second.listenRemoteControl();
  EXPECT_EQ(first.nowPlayingBusName(), kName);
  EXPECT_EQ(second.nowPlayingBusName(),
            std::string(kName) + ".instance" + std::to_string(getpid()));
}

TEST_F(MusicMediaControls, WithoutASessionBusThePlayerStillPlays) {
  // The address names a socket that does not exist and covers the fixture's private bus until the
  // end of the test. The player then has an empty bus name but plays.
  testing_support::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS",
                                   ("unix:path=" + (dir.path() / "nothing").string()).c_str());
  BWMusicPlayer player(busEnvironment());
  player.listenRemoteControl();
  EXPECT_EQ(player.nowPlayingBusName(), "");
  player.setPlayList(BWMusicPlayList::initWithMusics({tone("a", 440, 5)}));
  EXPECT_TRUE(player.play());
}

}  // namespace

namespace {

// Volume over the bus is the player's gain both ways: a write sets it (brought into range), a
// change of the gain is shown and signalled; a value that is no number is refused.
TEST_F(MusicMediaControls, VolumeIsThePlayersGainBothWays) {
  // listenRemoteControl is not called in this test: volume writes take effect without it, unlike
  // the Play call in the test above.
  BWMusicPlayer player(busEnvironment());
  std::vector<float> told;
  auto observation = player.observeGain([&told](float gain) { told.push_back(gain); });
  player.setPlayList(BWMusicPlayList::initWithMusics({tone("a", 440, 5)}));
  ASSERT_EQ(player.nowPlayingBusName(), kName);
  EXPECT_NE(property("Volume").find("d 1"), std::string::npos) << property("Volume");

  const std::string set =
      std::string("set-property ") + kName + " " + kPath + " " + kPlayer + " Volume d ";
  // The 7 is brought down to 1 and the -3 up to 0. The two dashes end busctl's options, so that -3
  // is read as a value and not as an option.
  for (auto [written, gain] :
       {std::pair{"0.5", 0.5f}, std::pair{"7", 1.0f}, std::pair{"-- -3", 0.0f}}) {
    SCOPED_TRACE(written);
    ASSERT_EQ(busctl(set + written).status, 0);
    const float want = gain;  // copied: clang 14 cannot capture a structured binding
    // The reply to a write can come before the gain has changed, so the new gain is waited for.
    ASSERT_TRUE(runUntil([&] { return player.gain() == want; }));
  }
  EXPECT_EQ(told, (std::vector<float>{0.5f, 1.0f, 0.0f}));
  // Over the bus nan is refused with an error, whereas setVolume called directly turns it into 0.
  // The next write fails for its type, a string in place of a double.
  EXPECT_NE(busctl(set + "nan").status, 0);
  EXPECT_NE(
      busctl(std::string("set-property ") + kName + " " + kPath + " " + kPlayer + " Volume s loud")
          .status,
      0);
  settle();
  EXPECT_EQ(player.gain(), 0.0f);

  SignalWatch signals;
  const int before = signals.count();
  player.setVolume(0.25f);
  EXPECT_TRUE(runUntil([&] { return signals.count() > before; }));
  EXPECT_NE(property("Volume").find("d 0.25"), std::string::npos) << property("Volume");

  // A burst of writes ends at the last one.
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_open_user(&bus), 0);
  // Writes 0.01 up to 1.0, each waiting for its reply. The gain was 0.25 before, so only the last
  // write, 100 / 100.0, can bring it to exactly 1.
  for (int i = 1; i <= 100; ++i) {
    ASSERT_GE(sd_bus_set_property(bus, kName, kPath, kPlayer, "Volume", nullptr, "d", i / 100.0),
              0);
  }
  sd_bus_flush_close_unref(bus);
  ASSERT_TRUE(runUntil([&] { return player.gain() == 1.0f; }));
}

}  // namespace
