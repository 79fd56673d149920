// A music player on a test clock: its posted tasks run when the test says, its usage
// events are recorded, its notifications counted; songs are generated tones.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/media/BWMusicPlayer.h"
#include "fixtures/Poll.h"
#include "fixtures/TempDir.h"
#include "fixtures/ToneFiles.h"
#include "platform/dispatch/Clock.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/AppHome.h"
#include "platform/paths/Resources.h"

// Gives music player tests an environment they drive by hand. SetUp points the app home into a
// temporary folder and subscribes to two player notifications, whose payloads land in loads and
// playings. environment() hands the player the virtual clock, a usage recorder and a post hook
// that only queues tasks, so posted work runs when a test calls runUntil, settle or runPosted. The
// recorders and the post hook hold a bare pointer to the fixture, so a player built on this
// environment must not call them after the fixture is gone.
class MusicPlayerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.valid());
    platform::AppHome::setRoot(dir.path() / "home");
    ASSERT_TRUE(platform::AppHome::ensureFolders());
    platform::Resources::setDirectory(std::filesystem::path(BRINDLOW_SOURCE_DIR) / "resources");
    // A driver already chosen in the environment wins; otherwise the dummy one lets the tests run
    // on a machine without a sound device.
    if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto& center = platform::notify::NotificationCenter::defaultCenter();
    mLoads = center.addObserver(BWMusicPlayer::kNotificationPlayNew,
                                [this](const platform::notify::Notification& n) {
                                  // The pointer form of any_cast gives null for another type, so a
                                  // notification whose object is not a string is passed over
                                  // instead of throwing.
                                  if (const auto* id = std::any_cast<std::string>(&n.object)) {
                                    loads.push_back(*id);
                                  }
                                });
    mPlayings = center.addObserver(BWMusicPlayer::kNotificationPlaying,
                                   [this](const platform::notify::Notification& n) {
                                     if (const auto* value = std::any_cast<bool>(&n.object)) {
                                       playings.push_back(*value);
                                     }
                                   });
  }
  void TearDown() override {
    // The center is process-wide and the observers capture this fixture, so the registrations are
    // let go before the fixture is destroyed.
    mLoads.reset();
    mPlayings.reset();
  }

  BWMusicPlayer::Environment environment() {
    BWMusicPlayer::Environment env;
    env.clock = clock;
    env.usageEvent = [this](const std::string& name, int32_t seconds) {
      usage.emplace_back(name, seconds);
    };
    env.post = [this](std::function<void()> task) {
      std::lock_guard<std::mutex> lock(mTasksLock);
      mTasks.push_back(std::move(task));
    };
    env.connectNowPlaying = false;
    return env;
  }

  // Runs the posted tasks until the condition holds.
  bool runUntil(const std::function<bool()>& done) {
    return testing_support::waitUntil(
        done, testing_support::kPollLimit, [this] { runPosted(); }, std::chrono::milliseconds(10));
  }
  // Runs what has been posted until nothing more is (for checks that nothing happens): a bus
  // call is answered once what it asks for has been posted, so this follows what it did.
  void settle() {
    for (;;) {
      {
        // The lock covers only the check: runPosted takes the same non-recursive mutex, so holding
        // it across that call would deadlock. Tasks that keep posting new ones keep this loop
        // going.
        std::lock_guard<std::mutex> lock(mTasksLock);
        if (mTasks.empty()) return;
      }
      runPosted();
    }
  }
  void runPosted() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mTasksLock);
      // The queue is swapped out so that tasks run without the lock and may post again. What they
      // post waits for the next call: if A posts B, this call runs A and leaves B queued.
      tasks.swap(mTasks);
    }
    for (auto& task : tasks) task();
  }

  // A song item over a generated tone.
  BWMediaItemPtr tone(const std::string& name, double frequency, double seconds = 0.3) {
    // The name serves as both file stem and content id, so a second tone of the same name in one
    // test overwrites the first one's file.
    const auto path = dir.path() / (name + ".wav");
    testing_support::writeToneWav(path, frequency, seconds, 8000, 1);
    return item(name, path);
  }
  BWMediaItemPtr item(const std::string& name, const std::filesystem::path& path) {
    auto song = std::make_shared<BWMediaItem>();
    song->setContentId("i.music.loc." + name);
    song->setName(name);
    song->setFilePath(path.string());
    return song;
  }

  std::vector<std::pair<std::string, int32_t>> usageNamed(const std::string& name) const {
    std::vector<std::pair<std::string, int32_t>> found;
    for (const auto& event : usage) {
      if (event.first == name) found.push_back(event);
    }
    return found;
  }

  testing_support::TempDir dir;
  std::shared_ptr<platform::dispatch::VirtualClock> clock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::vector<std::pair<std::string, int32_t>> usage;
  std::vector<std::string> loads;
  std::vector<bool> playings;

 private:
  std::mutex mTasksLock;
  std::deque<std::function<void()>> mTasks;
  platform::notify::Registration mLoads;
  platform::notify::Registration mPlayings;
};
