// Opening a file from the browser: the usage event, the choice between the built-in player,
// the preview and another application by extension and language, the text conversion before
// the preview, and archives unpacked beside themselves.
#include "FilesScreenSupport.h"
#include "app/ui/desktop/BWDesktopFileOpener.h"
#include "fixtures/ArchiveFiles.h"
#include "platform/locale/LocalizedFormat.h"

namespace files_test {
namespace {

using Opening = FilesScreen;

TEST_F(Opening, TheExtensionAndTheLanguageChooseHowAFileOpens) {
  struct Case {
    std::string name, language, expected;  // expected: "play", "preview", "open" or "unpack"
  } cases[] = {
      {"movie.MP4", "zh-Hans", "preview"},  // the list is compared as written
      {"movie.mp4", "zh-Hans", "play"},    {"movie.mp4", "en", "preview"},
      {"clip.mkv", "en", "open"},  // the previewer refuses mkv
      {"clip.mkv", "zh-Hant", "play"},     {"clip.mkv", "fr", "open"},
      {"A.ZIP", "en", "preview"},  // an ordinary file
      {"photos.zip", "zh-Hans", "unpack"}, {"noext", "en", "preview"},
  };
  for (const auto& c : cases) file(c.name);
  show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.language);
    language = c.language;
    opener->calls.clear();
    ASSERT_TRUE(tapRow(c.name));
    const std::string path = absolute(stored(c.name));
    if (c.expected == "unpack") {
      EXPECT_TRUE(opener->calls.empty());
      EXPECT_EQ(alertMessage(), formatted("decompress_file_confirm", c.name));
      EXPECT_TRUE(press("cancel"));
      continue;
    }
    EXPECT_EQ(opener->calls, std::vector<std::string>{c.expected + " " + path});
  }
  // Each opening was reported with the file's extension, unchanged.
  const auto events = usageEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "open_suffix MP4"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "open_suffix mkv"), 3);
  EXPECT_EQ(std::count(events.begin(), events.end(), "open_suffix "), 1);
}

// Whatever a text's encoding, it reaches the desktop's program byte for byte as it was.
TEST_F(Opening, TextsAreHandedOverUnchanged) {
  const std::string texts[] = {
      "plain UTF-8 notes, 25 b.\n",      // UTF-8
      "\xC4\xE3\xBA\xC3",                // "ni hao" in GBK
      std::string("\xFF\xFEh\0i\0", 6),  // UTF-16 with its mark
  };
  for (std::size_t i = 0; i < std::size(texts); ++i)
    file("t" + std::to_string(i) + ".txt", texts[i]);
  show();
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const std::string name = "t" + std::to_string(i) + ".txt";
    SCOPED_TRACE(name);
    opener->calls.clear();
    ASSERT_TRUE(tapRow(name));
    EXPECT_EQ(opener->calls, std::vector<std::string>{"preview " + absolute(stored(name))});
    EXPECT_EQ(testing_support::readText(absolute(stored(name))), texts[i]);
  }
}

// Said as what happened, by the file's name: it is gone, not refused by the desktop.
TEST_F(Opening, AFileGoneSinceItWasListedOpensNothingAndSaysSo) {
  const std::string gone = file("gone.pdf");
  show();
  fs::remove(absolute(gone));
  ASSERT_TRUE(tapRow("gone.pdf"));
  EXPECT_TRUE(opener->calls.empty());
  EXPECT_EQ(toastTexts(), std::vector<std::string>{BWFileGoneText(absolute(gone))});
  EXPECT_NE(toastTexts()[0].find("“gone.pdf”"), std::string::npos);
  EXPECT_EQ(rowOf("gone.pdf"), -1);  // listed again
}

class Unpacking : public FilesScreen {
 protected:
  void zip(const std::string& name, const std::vector<testing_support::ArchiveEntry>& entries) {
    testing_support::writeBytes(absolute(stored(name)), testing_support::storedZip(entries));
  }
  void unpack(const std::string& name) {
    ASSERT_TRUE(tapRow(name));
    ASSERT_EQ(alertMessage(), formatted("decompress_file_confirm", name));
    ASSERT_TRUE(press("ok"));
    settleLoad();
    ASSERT_TRUE(waitFor([] { return ui::AlertCenter::shared().visible() != nullptr; }));
  }
};

TEST_F(Unpacking, AnArchiveUnpacksBesideItselfNeverIntoAnExistingFolder) {
  zip("photos.zip", {{"a.jpg", "A"}, {"sub/b.jpg", "B"}});
  show();
  unpack("photos.zip");
  EXPECT_EQ(alertMessage(), formatted("decompress_file_complete", "photos.zip"));
  EXPECT_TRUE(press("ok"));
  settleLoad();
  EXPECT_EQ(rows(), (std::vector<std::string>{"photos/", "photos.zip"}));
  EXPECT_TRUE(fs::exists(absolute(stored("photos/sub/b.jpg"))));

  // Again: the first folder stays as it is, the second gets the next free name.
  testing_support::writeText(absolute(stored("photos/mine.txt")), "mine");
  unpack("photos.zip");
  EXPECT_EQ(alertMessage(), formatted("decompress_file_complete", "photos.zip"));
  press("ok");
  settleLoad();
  EXPECT_EQ(rows(), (std::vector<std::string>{"photos/", "photos-1/", "photos.zip"}));
  EXPECT_FALSE(fs::exists(absolute(stored("photos-1/mine.txt"))));
  EXPECT_TRUE(fs::exists(absolute(stored("photos/mine.txt"))));
}

// What an archive unpacks is announced as arrivals are, so that lists and libraries following
// arrivals (the songs among them) take it in.
TEST_F(Unpacking, WhatUnpacksIsAnnouncedLikeArrivals) {
  std::vector<std::string> files, folders;
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  auto fileObserver = center.addObserver(FILE_ADDED, [&](const platform::notify::Notification& n) {
    const auto* info = BWFileManager::dictionaryOf(n);
    const auto found = info ? info->find(NEW_NAME) : decltype(info->end()){};
    if (info && found != info->end()) {
      if (const auto* path = std::any_cast<std::string>(&found->second))
        files.push_back(absolute(*path));
    }
  });
  auto folderObserver =
      center.addObserver(DIRECTORY_ADDED, [&](const platform::notify::Notification& n) {
        if (const std::string* path = BWFileManager::pathOf(n)) folders.push_back(absolute(*path));
      });
  zip("songs.zip", {{"a.mp3", "A"}, {"sub/b.txt", "B"}});
  show();
  unpack("songs.zip");
  EXPECT_EQ(alertMessage(), formatted("decompress_file_complete", "songs.zip"));
  press("ok");
  settleLoad();
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(files, (std::vector<std::string>{absolute(stored("songs/a.mp3")),
                                             absolute(stored("songs/sub/b.txt"))}));
  EXPECT_EQ(folders,
            (std::vector<std::string>{absolute(stored("songs")), absolute(stored("songs/sub"))}));
  // Announced and listed again, the folder is one row.
  EXPECT_EQ(rows(), (std::vector<std::string>{"songs/", "songs.zip"}));
}

TEST_F(Unpacking, HostileArchivesWriteNothingAndSaySo) {
  using Entry = testing_support::ArchiveEntry;
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string bytes;  // instead of entries
  } cases[] = {
      {"climb.zip", {{"../evil.txt", "x"}}, ""},
      {"absolute.zip", {{"/tmp/evil.txt", "x"}}, ""},
      {"link.zip", {{"l", "/etc/passwd", Entry::Symlink}}, ""},
      {"locked.zip", {{"a.txt", "x", Entry::File, true}}, ""},
      {"control.zip", {{"a\x1b[2J.txt", "x"}}, ""},
      {"fake.7z", {}, "this is no archive"},
  };
  for (const auto& c : cases) {
    if (c.bytes.empty()) {
      zip(c.name, c.entries);
    } else {
      testing_support::writeBytes(absolute(stored(c.name)), c.bytes);
    }
  }
  show();
  const auto before = rows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unpack(c.name);
    EXPECT_EQ(alertMessage(), formatted("decompress_file_error", c.name));
    press("ok");
    settleLoad();
    EXPECT_EQ(rows(), before);
  }
  EXPECT_FALSE(fs::exists(absolute(received) + "/../evil.txt"));
  // Nothing but the archives themselves in the folder, hidden work folders included.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(absolute(received))) ++entries;
  EXPECT_EQ(entries, std::size(cases));
}

TEST_F(Unpacking, ABombStopsAtItsLimit) {
  // A highly compressible archive that would unpack to far more than it allows.
  const fs::path bomb = absolute(stored("bomb.zip"));
  ASSERT_TRUE(testing_support::writeWithLibarchive(bomb, "zip",
                                                   {{"zeros.bin", std::string(40u << 20, '\0')}}));
  show();
  unpack("bomb.zip");
  EXPECT_EQ(alertMessage(), formatted("decompress_file_error", "bomb.zip"));
  EXPECT_FALSE(fs::exists(absolute(stored("bomb"))));
}

}  // namespace
}  // namespace files_test
