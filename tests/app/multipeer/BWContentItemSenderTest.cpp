/*
 * Checks what BWContentItemSender gives the stream that pulls frames from it and what it reports
 * to its delegate. A test writes a file, builds a sender on it, then pulls frames until a count of
 * 0 or less. The stream's closing call, eof or error, follows, and the test compares counts, bytes
 * and the endings the owner recorded. Several cases alter the file between building the sender and
 * reading, or between two frames, so the order of those steps is what is being tested.
 */
#include "app/multipeer/BWContentItemSender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../content/ContentFixture.h"
#include "app/content/BWAssetItem.h"
#include "app/content/BWFileItem.h"
#include "core/channel/share/ShareRecord.h"
#include "core/content/ContentType.h"

namespace fs = std::filesystem;

namespace {

// Writes down what the owner is told.
class Owner : public BWAirDropSenderOrReceiveDelegate {
 public:
  void postProgress(ADStreamObject&) override { ++progress; }
  void finished(ADStreamObject&) override { ends.push_back("finished"); }
  void errored(ADStreamObject&) override { ends.push_back("errored"); }
  void cancled(ADStreamObject&) override { ends.push_back("cancelled"); }
  int progress = 0;
  // Kept in order and with repeats, so comparing the whole vector also shows that an ending was
  // reported exactly once.
  std::vector<std::string> ends;
};

// Drives a sender as the stream does: frames of at most 10240 bytes until a 0, then eof, or
// until a negative count (an error frame), then error.
struct Streamed {
  // Includes the closing 0 or negative count, so an expected list shows how the stream ended as
  // well as how it was cut into frames.
  std::vector<int32_t> counts;
  std::string bytes;
};
Streamed stream(BWContentItemSender& sender) {
  Streamed out;
  std::vector<uint8_t> frame(10240);
  // The bound keeps a sender that never returns 0 or a negative count from hanging the test.
  for (int i = 0; i < 1000; ++i) {
    const int32_t n = sender.getBytesMax(frame.data(), static_cast<int32_t>(frame.size()));
    out.counts.push_back(n);
    if (n < 0) {
      sender.error(std::nullopt);
      return out;
    }
    if (n == 0) break;
    // Takes only the first n bytes: the buffer is reused, so after a short frame its tail still
    // holds the previous one.
    out.bytes.append(frame.begin(), frame.begin() + n);
  }
  sender.eof();
  return out;
}

class BWContentItemSenderTest : public ContentFixture {
 protected:
  std::string content(std::size_t size) {
    std::string bytes(size, '\0');
    // i * 31 alone repeats every 256 bytes, and a 10240-byte frame is exactly 40 such periods, so
    // swapped frames would look alike. Mixing in i >> 8 makes the blocks differ.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 8));
    return bytes;
  }
  std::shared_ptr<Owner> owner = std::make_shared<Owner>();
};

TEST_F(BWContentItemSenderTest, FramesProgressAndEndsOfAFileItem) {
  const std::string bytes = content(25000);
  testing_support::writeText(documents() / "a.bin", bytes);
  struct Case {
    int64_t offset;
    std::vector<int32_t> counts;
  };
  // From offset 0, 10240 + 10240 + 4520 makes 25000; from 20000, 5000 bytes are left. An offset
  // equal to the length is valid and gives just the closing 0.
  for (const auto& c : {Case{0, {10240, 10240, 4520, 0}}, Case{20000, {5000, 0}},
                        Case{25000, {0}}}) {
    // A fresh owner for each case, so progress and endings start from nothing.
    owner = std::make_shared<Owner>();
    BWContentItemSender sender(BWFileItem::initWithFilePath((documents() / "a.bin").string()),
                               false, c.offset);
    sender.setDelegate(owner);
    EXPECT_EQ(sender.totalLength(), 25000);
    EXPECT_EQ(sender.sendedLength(), c.offset);
    const Streamed got = stream(sender);
    EXPECT_EQ(got.counts, c.counts) << c.offset;
    EXPECT_EQ(got.bytes, bytes.substr(static_cast<std::size_t>(c.offset)));
    EXPECT_EQ(sender.sendedLength(), 25000);
    // The closing 0 frame reports progress too: three data frames give four calls, and the empty
    // tail at 25000 gives one.
    EXPECT_EQ(owner->progress, static_cast<int>(c.counts.size()));
    EXPECT_EQ(owner->ends, std::vector<std::string>{"finished"}) << c.offset;
  }
}

TEST_F(BWContentItemSenderTest, FailuresReachTheOwnerAsErrors) {
  testing_support::writeText(documents() / "short.bin", content(25000));
  // Cut after the reader was opened: an error frame, never an end frame, before totalLength.
  BWContentItemSender cut(BWFileItem::initWithFilePath((documents() / "short.bin").string()),
                          false, 0);
  cut.setDelegate(owner);
  fs::resize_file(documents() / "short.bin", 15000);
  // 15000 - 10240 leaves 4760 for the second frame. The next read finds nothing although 25000 was
  // promised, so it gives -1 and not 0.
  EXPECT_EQ(stream(cut).counts, (std::vector<int32_t>{10240, 4760, -1}));
  EXPECT_EQ(cut.sendedLength(), 15000);

  // A file that is missing, an item that cannot be found, an offset past the end.
  BWContentItemSender missing(BWFileItem::initWithFilePath((documents() / "none.bin").string()),
                              false, 0);
  missing.setDelegate(owner);
  EXPECT_EQ(stream(missing).counts, std::vector<int32_t>{-1});
  BWContentItemSender none(nullptr, false, 0);
  none.setDelegate(owner);
  EXPECT_EQ(stream(none).counts, std::vector<int32_t>{-1});
  testing_support::writeText(documents() / "small.bin", content(10));
  BWContentItemSender past(BWFileItem::initWithFilePath((documents() / "small.bin").string()),
                           false, 50);
  past.setDelegate(owner);
  EXPECT_EQ(stream(past).counts, std::vector<int32_t>{-1});
  // The four senders share one owner, so this also shows that each failed once and none reported
  // an end.
  EXPECT_EQ(owner->ends, (std::vector<std::string>{"errored", "errored", "errored", "errored"}));

  // The stream torn down, the object cancelled.
  cut.error("gone");
  cut.canceled();
  EXPECT_EQ(owner->ends.back(), "cancelled");
  EXPECT_EQ(owner->ends[owner->ends.size() - 2], "errored");
}

// A file goes out only while it is the one its record offered: one changed since the offer
// sends nothing, one changed while it is sent is cut short before its last bytes (the owner
// hears an error, never an end), and the sender says it changed.
TEST_F(BWContentItemSenderTest, AFileChangedSinceItsOfferIsNeverSentWhole) {
  const fs::path path = documents() / "changing.bin";
  const std::string bytes = content(25000);
  // An hour back, so a resize during the test, which stamps the current time, cannot land on the
  // offered time.
  const auto offeredAt = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const std::string typeName = sdk::content::contentTypeToName(sdk::content::CONTENT_TYPE_FILE);
  struct Case {
    const char* what;
    bool beforeTheFirstBytes;
    std::function<void()> change;
  };
  const auto overwrite = [&] {
    // Opening with in as well as out keeps the existing content, so the length stays 25000 and
    // cannot give the change away.
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(24000);  // in the last frame: the bytes before it are the offer's
    out.write("zzzz", 4);
    // Closed before the time is set, since a later flush of the buffered bytes would stamp the
    // file again.
    out.close();
    fs::last_write_time(path, offeredAt + std::chrono::seconds(10));
  };
  const std::vector<Case> cases{
      {"unchanged", false, [] {}},
      {"overwritten in place", false, overwrite},
      {"cut shorter", false, [&] { fs::resize_file(path, 15000); }},
      {"made longer", false, [&] { fs::resize_file(path, 30000); }},
      {"overwritten before it is asked for", true, overwrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier cases have altered the file, so content and time are both restored before the record
    // is made from them.
    testing_support::writeText(path, bytes);
    fs::last_write_time(path, offeredAt);
    const auto record = sdk::channel::ShareRecordFactory::createItemRecord(
        sdk::channel::SHARE_TYPE_SEND,
        BWFileItem::initWithFilePath(path.string())->toCppContentItem());
    // Falls after the record but before the sender exists, so the sender opens a file that already
    // differs. Only comparison with the record can reveal that.
    if (c.beforeTheFirstBytes) c.change();
    owner = std::make_shared<Owner>();
    // The item served is found anew by its path, as a request finds it.
    BWContentItemSender sender(BWFileItem::initWithFilePath(path.string()), false, 0);
    sender.setDelegate(owner);
    const bool asOffered = sender.expectOffered(record, typeName, record->getItem()->getId());
    EXPECT_EQ(asOffered, !c.beforeTheFirstBytes);
    std::vector<uint8_t> frame(10240);
    std::string sent;
    // The first frame is read outside the loop so that the change lands between it and the second
    // frame.
    int32_t n = sender.getBytesMax(frame.data(), static_cast<int32_t>(frame.size()));
    if (n > 0) sent.append(frame.begin(), frame.begin() + n);
    if (!c.beforeTheFirstBytes) c.change();
    while (n > 0) {
      n = sender.getBytesMax(frame.data(), static_cast<int32_t>(frame.size()));
      if (n > 0) sent.append(frame.begin(), frame.begin() + n);
    }
    if (std::string(c.what) == "unchanged") {
      EXPECT_EQ(n, 0);
      EXPECT_TRUE(sent == bytes);
      EXPECT_FALSE(sender.isChanged());
      continue;
    }
    EXPECT_EQ(n, -1);
    // This test pulls frames itself instead of using stream(), so it has to make the stream's
    // closing call for the owner to hear of the failure.
    sender.error(std::nullopt);
    EXPECT_TRUE(sender.isChanged());
    EXPECT_LT(sent.size(), bytes.size());
    // Whatever went out must be a prefix of the offered content; for the overwritten file that
    // means no "zzzz". When the change came first, the prefix is empty.
    EXPECT_TRUE(sent == bytes.substr(0, sent.size()));
    EXPECT_EQ(owner->ends, std::vector<std::string>{"errored"});
  }
}

TEST_F(BWContentItemSenderTest, AThumbnailThatDoesNotExistIsAnEmptyObject) {
  auto item = std::make_shared<BWContentItem>(sdk::content::CONTENT_TYPE_FILE);
  BWContentItemSender sender(item, true, 0);
  sender.setDelegate(owner);
  EXPECT_EQ(sender.totalLength(), 0);
  // A missing thumbnail ends normally with a single 0, unlike the null item above, which gives -1.
  EXPECT_EQ(stream(sender).counts, std::vector<int32_t>{0});
  EXPECT_EQ(owner->ends, std::vector<std::string>{"finished"});
}

TEST_F(BWContentItemSenderTest, SendsALibraryAssetAndFailsOnAShortenedOne) {
  const std::string bytes = content(12000);
  testing_support::writeText(at("lib") / "clip.mp4", bytes);
  auto library = std::make_shared<platform::photos::PhotoLibrary>(at("lib"), at("index.db"));
  auto groups = library->scan();
  // An assertion that stops the test, because the first asset is read just below.
  ASSERT_TRUE(groups && !(*groups)[0].assets.empty());
  auto asset = std::make_shared<BWAsset>();
  asset->library = library;
  asset->asset = (*groups)[0].assets[0];

  BWContentItemSender whole(std::make_shared<BWVideoItem>(asset), false, 0);
  whole.setDelegate(owner);
  const Streamed got = stream(whole);
  EXPECT_EQ(got.bytes, bytes);
  EXPECT_EQ(owner->ends, std::vector<std::string>{"finished"});

  BWContentItemSender shortened(std::make_shared<BWVideoItem>(asset), false, 0);
  shortened.setDelegate(owner);
  // Shortened after the sender was built for 12000 bytes: the 5000 left fit in one frame, and the
  // next read fails instead of ending the stream.
  fs::resize_file(at("lib") / "clip.mp4", 5000);
  EXPECT_EQ(stream(shortened).counts, (std::vector<int32_t>{5000, -1}));
  EXPECT_EQ(owner->ends.back(), "errored");
}

}  // namespace
