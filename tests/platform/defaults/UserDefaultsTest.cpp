/*
 * Tests a key-value store kept in one JSON file, from type conversions to several processes
 * writing at once. Most tests set values through one store and then open a second on the same
 * path, since only a fresh store shows what reached the disk. Failure tests put something unusable
 * where the file or its folder belongs and check both the answers and what is left on disk. The
 * process tests fork, let the children write, and reap them before the final read. Each test has
 * its own temporary folder, declared before its stores so that it outlives them.
 */
#include "platform/defaults/UserDefaults.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <json/reader.h>

#include "fixtures/LogCapture.h"
#include "fixtures/Poll.h"
#include "platform/paths/AppHome.h"

namespace fs = std::filesystem;
using platform::UserDefaults;
using testing_support::kPlatformWarnings;
using testing_support::LogCapture;

namespace {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs this writable string and not a
    // literal. The changed string is then the folder's path.
    std::string pattern = (fs::temp_directory_path() / "bw-defaults-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    mPath = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form is used so that a failed removal doesn't throw out of the destructor.
    fs::remove_all(mPath, ec);
  }
  const fs::path& path() const { return mPath; }

 private:
  fs::path mPath;
};

// A missing file reads as an empty string rather than an error, which lets the kill test poll
// before the first write has landed.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// True only when the whole text is a single JSON object. By default the parser would stop after
// the first value and accept what follows it; failIfExtra makes such a tail an error, so a file
// with remains of an older, longer content doesn't pass.
bool parseObject(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), out, &errors) && out->isObject();
}

}  // namespace

TEST(UserDefaults, EveryTypeSurvivesReopening) {
  TempDir dir;
  const fs::path file = dir.path() / "prefs" / "defaults.json";  // folder made on first write
  // The value has nine digits below the second, so a store that rounded dates to micro- or
  // milliseconds would fail the comparison.
  const auto date = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1714567890123456789LL));
  Json::Value raw(Json::objectValue);
  raw["nested"]["list"].append(1);
  raw["nested"]["name"] = "x";
  {
    // The block closes the writing store before the next one opens, so the values below come from
    // the file and not from memory.
    UserDefaults d(file);
    EXPECT_TRUE(d.setString("s", "h\xC3\xA9llo \"quoted\"\n"));
    // This is -(2^53 + 1); a detour through a double would round it to -9007199254740992.
    EXPECT_TRUE(d.setInt("i", -9007199254740993LL));  // not representable as a double
    // The largest 64-bit value, which does not fit a signed integer, so it has to be stored and
    // read as unsigned.
    EXPECT_TRUE(d.setUInt64("u", 18446744073709551615ULL));
    EXPECT_TRUE(d.setDouble("d", 0.1 + 0.2));
    EXPECT_TRUE(d.setBool("b", true));
    EXPECT_TRUE(d.setStringList("l", {"a", "", "c"}));
    EXPECT_TRUE(d.setStringList("empty", {}));
    EXPECT_TRUE(d.setJson("j", raw));
    EXPECT_TRUE(d.setDate("t", date));
  }
  UserDefaults d(file);
  EXPECT_EQ(d.getString("s"), "h\xC3\xA9llo \"quoted\"\n");
  EXPECT_EQ(d.getInt("i"), -9007199254740993LL);
  EXPECT_EQ(d.getUInt64("u"), 18446744073709551615ULL);
  // The sum is not exactly 0.3, and exact equality holds only if the file keeps enough digits, 17
  // in this case.
  EXPECT_EQ(d.getDouble("d"), 0.1 + 0.2);
  EXPECT_EQ(d.getBool("b"), true);
  EXPECT_EQ(d.getStringList("l"), (UserDefaults::StringList{"a", "", "c"}));
  EXPECT_EQ(d.getStringList("empty"), UserDefaults::StringList{});
  EXPECT_EQ(d.getJson("j"), raw);
  EXPECT_EQ(d.getDate("t"), date);
  EXPECT_EQ(d.keys().size(), 9u);

  EXPECT_TRUE(d.remove("s"));
  // The temporary store reads the file anew, so this shows that the removal was written and not
  // just applied in memory.
  EXPECT_FALSE(UserDefaults(file).contains("s"));
}

TEST(UserDefaults, MissingAndMistypedValuesReadAsEmpty) {
  TempDir dir;
  UserDefaults d(dir.path() / "defaults.json");
  EXPECT_FALSE(d.getString("none"));
  // The getters return optionals, so these checks ask whether there is a value, not whether it is
  // zero or false.
  EXPECT_FALSE(d.getInt("none"));
  EXPECT_FALSE(d.getDate("none"));
  EXPECT_EQ(d.intValue("none", 7), 7);
  EXPECT_FALSE(d.boolValue("none"));
  EXPECT_FALSE(fs::exists(d.path()));  // reading writes nothing

  d.setJson("obj", Json::Value(Json::objectValue));
  // Builds the array ["a", 2]. One element that is no string makes the whole list unreadable as a
  // string list; it is not shortened to ["a"].
  d.setJson("mixed", [] {
    Json::Value v(Json::arrayValue);
    v.append("a");
    v.append(2);
    return v;
  }());
  d.setString("word", "abc");
  d.setInt("negative", -1);
  // Far outside the 64-bit integer range, so getInt must answer nothing instead of converting a
  // value that doesn't fit.
  d.setDouble("huge", 1e300);
  EXPECT_FALSE(d.getString("obj"));
  EXPECT_FALSE(d.getInt("obj"));
  EXPECT_FALSE(d.getStringList("mixed"));
  EXPECT_FALSE(d.getInt("word"));
  EXPECT_FALSE(d.getBool("word"));
  EXPECT_FALSE(d.getDate("word"));
  EXPECT_FALSE(d.getUInt64("negative"));
  EXPECT_FALSE(d.getInt("huge"));
  // JSON has no way to write NaN. The set is refused and leaves no key behind.
  EXPECT_FALSE(d.setDouble("nan", std::nan("")));
  EXPECT_FALSE(d.contains("nan"));
}

TEST(UserDefaults, NumbersFlagsAndTextsConvert) {
  TempDir dir;
  UserDefaults d(dir.path() / "defaults.json");
  d.setDouble("d", -2.9);
  d.setBool("b", true);
  d.setString("n", "42");
  d.setString("yes", "YES");
  d.setInt("i", 3);
  // Conversion cuts toward zero: -2.9 gives -2, where rounding down would give -3.
  EXPECT_EQ(d.getInt("d"), -2);
  EXPECT_EQ(d.getInt("b"), 1);
  EXPECT_EQ(d.getInt("n"), 42);
  EXPECT_EQ(d.getUInt64("n"), 42u);
  EXPECT_EQ(d.getBool("yes"), true);
  EXPECT_EQ(d.getBool("i"), true);
  EXPECT_EQ(d.getDouble("i"), 3.0);
}

TEST(UserDefaults, DateTextsRoundTripAndRejectGarbage) {
  using namespace std::chrono;
  // This is -999999995 ns from 1970. The second has to be rounded down, to 23:59:59, which leaves
  // 5 ns as the fraction; cutting toward zero would give second 0 and a negative fraction.
  const system_clock::time_point before1970(seconds(-1) + nanoseconds(5));
  EXPECT_EQ(UserDefaults::formatDate(before1970), "1969-12-31T23:59:59.000000005Z");
  EXPECT_EQ(UserDefaults::parseDate("1969-12-31T23:59:59.000000005Z"), before1970);
  // The fraction is read as decimal places, so .5 means 500 ms and not 5 ns.
  EXPECT_EQ(UserDefaults::parseDate("2001-01-01T00:00:00.5Z"),
            system_clock::time_point(seconds(978307200) + milliseconds(500)));
  // The clock's range: nanoseconds on either side of 1970 reach 1677 and 2262.
  EXPECT_TRUE(UserDefaults::parseDate("2262-01-01T00:00:00.0Z"));
  EXPECT_TRUE(UserDefaults::parseDate("1678-01-01T00:00:00.0Z"));
  // The fraction is required, so a time ending in 00Z is refused. January 1677 and the year 2263
  // lie just outside what 64-bit nanoseconds can hold; without a range check they would overflow
  // into some other date.
  for (const char* bad :
       {"", "2001-01-01", "2001-13-01T00:00:00.0Z", "2001-01-01T00:00:00.0Zx",
        "2001-01-01T00:00:00Z", "2263-01-01T00:00:00.0Z", "9999-12-31T23:59:59.999999999Z",
        "1677-01-01T00:00:00.0Z", "-999-01-01T00:00:00.0Z"}) {
    EXPECT_FALSE(UserDefaults::parseDate(bad)) << bad;
  }
}

TEST(UserDefaults, CorruptOrUnusableFileGivesEmptyStoreAndIsKeptAside) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The deep case is balanced JSON, 5000 arrays inside one another, and must end in an empty store
  // like the others instead of exhausting the stack.
  const Case cases[] = {
      {"truncated", "{\"a\": 1, \"b\": [1, 2"},
      {"not an object", "[1, 2, 3]"},
      {"empty", ""},
      {"trailing garbage", "{\"a\": 1} xyz"},
      {"too deep", std::string(5000, '[') + std::string(5000, ']')},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir.path() / "defaults.json";
    writeFile(file, c.content);
    // The capture starts before the store is opened, so a warning given while opening is counted.
    // Exactly one is expected per bad file.
    LogCapture warnings(kPlatformWarnings);
    UserDefaults d(file);
    EXPECT_TRUE(d.keys().empty()) << c.name;
    EXPECT_EQ(warnings.lines().size(), 1u) << c.name;
    EXPECT_FALSE(fs::exists(file)) << c.name;
    // The bad content is moved aside unchanged, not deleted, and the original name is free for the
    // next write.
    EXPECT_EQ(readFile(dir.path() / "defaults.json.corrupt"), c.content) << c.name;
    EXPECT_TRUE(d.setInt("fresh", 1)) << c.name;
    EXPECT_EQ(UserDefaults(file).getInt("fresh"), 1) << c.name;
  }
  // A folder in place of the file cannot be read either.
  TempDir dir;
  // A folder opens differently from a file with bad content, but it is handled the same way: it is
  // renamed, still as a folder, and the store starts empty.
  fs::create_directory(dir.path() / "defaults.json");
  LogCapture warnings(kPlatformWarnings);
  UserDefaults d(dir.path() / "defaults.json");
  EXPECT_TRUE(d.keys().empty());
  EXPECT_TRUE(fs::is_directory(dir.path() / "defaults.json.corrupt"));
}

TEST(UserDefaults, FailedWriteIsReportedAndRetriedBySynchronize) {
  TempDir dir;
  // The store's parent path is a plain file, so the folder it needs can't be created and writes
  // fail whatever user runs the test.
  const fs::path blocker = dir.path() / "blocker";
  writeFile(blocker, "a file where the folder should be");
  LogCapture warnings(kPlatformWarnings);
  UserDefaults d(blocker / "defaults.json");
  // False means "not on disk", not "rejected": the value is kept in memory and stays pending until
  // a write succeeds.
  EXPECT_FALSE(d.setInt("k", 5));
  EXPECT_EQ(d.getInt("k"), 5);  // kept in memory
  EXPECT_FALSE(d.synchronize());
  EXPECT_FALSE(warnings.lines().empty());
  fs::remove(blocker);
  // With the blocker gone, synchronize creates the folder and writes the pending value; no second
  // setInt is needed.
  EXPECT_TRUE(d.synchronize());
  EXPECT_EQ(UserDefaults(blocker / "defaults.json").getInt("k"), 5);
}

TEST(UserDefaults, StandardStoreFollowsTheApplicationHome) {
  TempDir a;
  TempDir b;
  platform::AppHome::setRoot(a.path());
  UserDefaults& first = UserDefaults::standard();
  EXPECT_EQ(&first, &UserDefaults::standard());
  EXPECT_EQ(first.path(), a.path() / "Library" / "Preferences" / "defaults.json");
  first.setString("last.version", "1.0");
  // Changing the root makes standard() answer with another store. The first reference is used
  // again below, so the earlier store has to stay alive with its values.
  platform::AppHome::setRoot(b.path());
  UserDefaults& second = UserDefaults::standard();
  EXPECT_NE(&first, &second);
  EXPECT_FALSE(second.contains("last.version"));
  EXPECT_EQ(first.getString("last.version"), "1.0");
}

// Four threads share one store object and write 10 different keys each. A write that lost another
// thread's change would leave fewer than the 40 keys counted from the file.
TEST(UserDefaults, ConcurrentWritersLoseNoKey) {
  TempDir dir;
  const fs::path file = dir.path() / "defaults.json";
  UserDefaults d(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&d, t] {
      for (int i = 0; i < 10; ++i) d.setInt("k" + std::to_string(t) + "." + std::to_string(i), i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(UserDefaults(file).keys().size(), 40u);
}

// A process killed in the middle of writes leaves a file that parses and holds one of the
// states it wrote: never a torn mixture, never a missing file once the first write landed.
TEST(UserDefaults, FileSurvivesAKillDuringWrites) {
  TempDir dir;
  const fs::path file = dir.path() / "defaults.json";
  // The 64 KiB filler makes each write take longer, so that the kill has a chance to land inside
  // one. The number stands on both sides of it: state 25 has a payload of 65540 characters that
  // starts and ends with 25, and a mix of two states would not match.
  const std::string blob(64 * 1024, 'x');
  for (int round = 0; round < 3; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      UserDefaults d(file);
      // The loop has no end; the child leaves it only by being killed, so it never runs on into
      // the parent's checks.
      for (std::int64_t i = 1;; ++i) {
        // One write per state: the number and a payload derived from it.
        Json::Value state(Json::objectValue);
        state["n"] = static_cast<Json::Int64>(i);
        state["payload"] = std::to_string(i) + blob + std::to_string(i);
        d.setJson("state", state);
      }
    }
    // Let the child get well into its writes, then kill it.
    EXPECT_TRUE(testing_support::waitUntil(
        [&] {
          // parseObject runs first, so an absent file just means another poll. A missing state
          // reads as number 0 and also keeps the wait going. The bound is 20 in round 0, 40 in
          // round 1 and 60 in round 2.
          Json::Value root;
          return parseObject(readFile(file), &root) &&
                 root["state"]["n"].asInt64() > 20 + round * 20;
        },
        testing_support::kPollLimit, {}, std::chrono::milliseconds(1)));
    ::kill(child, SIGKILL);
    // Reaping the child before the file is read makes sure that nothing is still writing to it.
    // The signal check then shows that the child was cut short and had not ended by itself.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    Json::Value root;
    // The raw file is parsed before any store opens it, because opening cleans up and could hide a
    // damaged state.
    ASSERT_TRUE(parseObject(readFile(file), &root)) << "round " << round;
    const auto n = root["state"]["n"].asInt64();
    EXPECT_GT(n, 0);
    EXPECT_EQ(root["state"]["payload"].asString(), std::to_string(n) + blob + std::to_string(n));
    // Reopening removes what the killed writer left behind.
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.getJson("state"), root["state"]);
    // Counts names other than the store and its lock; a temporary file or a .corrupt copy left in
    // the folder would show up here.
    int leftovers = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      // The lock file stays: it is the same for every writer, and holds nothing.
      leftovers +=
          e.path().filename() != "defaults.json" && e.path().filename() != "defaults.json.lock";
    }
    EXPECT_EQ(leftovers, 0);
  }
}

namespace {

// Runs `body` in a child process (another program writing the same file) and waits for it;
// whether it ended with 0.
bool inAnotherProcess(const std::function<bool()>& body) {
  // The child works on a copy of the parent's memory, so the exit code is the only result that
  // comes back, and a failed expectation inside the body would go unnoticed. _exit keeps the child
  // from running the parent's exit handlers and the remaining tests.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  // The test for child > 0 comes first because waitpid with -1, the value of a failed fork, would
  // wait for any child. Death by a signal counts as failure.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

// The window keeps its store open for hours while commands set and remove values beside it:
// its writes change only their own key, on the file as it is then, and its reads see what the
// others wrote.
TEST(UserDefaults, WritesOfALongOpenStoreKeepWhatOthersWrote) {
  TempDir dir;
  const fs::path file = dir.path() / "defaults.json";
  UserDefaults window(file);
  ASSERT_TRUE(window.setBool("config.confirm.receive", false));
  ASSERT_TRUE(window.setString("user.name", "Desk"));

  ASSERT_TRUE(inAnotherProcess([&] {
    // The child opens its own store instead of using the inherited one, as a separate program
    // would.
    UserDefaults command(file);
    return command.setString("relay.server.host", "127.0.0.1:9") && command.remove("user.name");
  }));
  // The window has not been reopened: its reads have to pick up the file as the other process left
  // it, removals included.
  EXPECT_EQ(window.getString("relay.server.host"), "127.0.0.1:9");
  EXPECT_FALSE(window.contains("user.name"));

  // The window knew user.name before it was removed elsewhere. Writing out its whole old content
  // here would bring the name back, which the fresh reader below checks.
  ASSERT_TRUE(window.setBool("config.confirm.receive", true));
  ASSERT_TRUE(window.setBool("config.auto.import", false));
  UserDefaults reader(file);
  EXPECT_EQ(reader.getString("relay.server.host"), "127.0.0.1:9");
  EXPECT_FALSE(reader.contains("user.name"));  // a removal is not undone either
  EXPECT_EQ(reader.getBool("config.confirm.receive"), true);
  EXPECT_EQ(reader.getBool("config.auto.import"), false);
}

// A change that failed to be written is kept and written later, over what others wrote
// meanwhile, not in place of it.
TEST(UserDefaults, AChangeWrittenLateKeepsWhatOthersWroteMeanwhile) {
  TempDir dir;
  const fs::path blocker = dir.path() / "blocker";
  writeFile(blocker, "a file where the folder should be");
  LogCapture warnings(kPlatformWarnings);
  const fs::path file = blocker / "defaults.json";
  UserDefaults late(file);
  EXPECT_FALSE(late.setInt("late", 1));
  fs::remove(blocker);
  // This store creates the folder and the file itself, so the late store finds content there that
  // it has never seen.
  ASSERT_TRUE(UserDefaults(file).setInt("meanwhile", 2));
  EXPECT_EQ(late.getInt("late"), 1);  // still kept in memory
  // The late store answers from both sources at once: its own unwritten change from memory and the
  // other key from the file.
  EXPECT_EQ(late.getInt("meanwhile"), 2);
  EXPECT_TRUE(late.synchronize());
  UserDefaults reader(file);
  EXPECT_EQ(reader.getInt("late"), 1);
  EXPECT_EQ(reader.getInt("meanwhile"), 2);
}

// Several processes raising one counter and setting keys of their own at once: every raise
// counts and every key is there.
TEST(UserDefaults, ProcessesWritingAtOnceLoseNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "defaults.json";
  constexpr int kProcesses = 3;
  constexpr int kRounds = 20;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Opened after the fork, so each process has a store of its own and they meet only at the
      // file.
      UserDefaults d(file);
      bool ok = true;
      for (int i = 0; i < kRounds; ++i) {
        // The callback gets null while the key is absent and then starts the count at 1. Reading
        // and writing must be one step across processes: if two of them read 7 and both wrote 8,
        // one raise would be lost.
        ok = ok && d.update("count", [](const Json::Value* current) {
          return Json::Value(static_cast<Json::Int64>(current ? current->asInt64() + 1 : 1));
        });
        // After a first failure ok stays false, so the child makes no more changes and exits with
        // 1.
        ok = ok && d.setInt("p" + std::to_string(p) + "." + std::to_string(i), i);
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  // All children are reaped before the file is read, so the totals are final.
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  UserDefaults reader(file);
  // 3 processes with 20 rounds give a count of 60, and the file holds 61 keys: the counter and
  // p0.0 to p2.19.
  EXPECT_EQ(reader.getInt("count"), kProcesses * kRounds);
  EXPECT_EQ(reader.keys().size(), 1u + kProcesses * kRounds);
}
