/*
 * Builds zip, rar and 7z archives in a temporary folder, unpacks them with ArchiveExtractor and
 * checks the resulting file tree and error text. The fixture writes an archive, runs a configured
 * extractor over it and keeps the error for the test's messages. Success is judged by reading
 * files back, refusal by listing folders and expecting the archive alone. Because those listings
 * are exact, tests that try several archives in a loop of refusals delete each before the next.
 */
#include "platform/archive/ArchiveExtractor.h"

#include <gtest/gtest.h>

#include <set>

#include "fixtures/ArchiveFiles.h"
#include "fixtures/TempDir.h"

namespace fs = std::filesystem;
using platform::archive::ArchiveExtractor;
using testing_support::ArchiveEntry;

namespace {

// The check the application gives: a plain, visible name of printable text.
bool plainName(std::string_view name) {
  // The empty test has to come first, since front() on an empty view is undefined.
  if (name.empty() || name == "." || name == ".." || name.front() == '.') return false;
  // Bytes are read as unsigned: as signed char, the bytes of a UTF-8 name such as 0xE4 would be
  // negative, fall below 0x20 and be refused.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/') return false;
  }
  return true;
}

// Walks the whole tree and gives paths relative to the folder, directories included, so a stray
// empty folder shows up as well as a stray file.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    names.insert(fs::relative(e.path(), folder).string());
  }
  return names;
}

// The archives live in "Received", one level below the sandbox, so something written above that
// folder still lands where a listing of the sandbox finds it. The sandbox is declared before dir
// because dir's initializer uses its path.
class Unpacking : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir / name;
    testing_support::writeBytes(path, bytes);
    return path;
  }
  // Runs a local extractor with plainName and the given limits. The result is copied to out on
  // failure too, replacing whatever the caller's extractor held, so a caller can ask it for
  // extractedTo() afterwards.
  bool extract(const fs::path& archive, ArchiveExtractor* out = nullptr,
               platform::archive::Limits limits = {}) {
    ArchiveExtractor x(archive);
    x.setNameCheck(plainName);
    x.setLimits(limits);
    const bool ok = x.extract();
    error = x.error();
    if (out) *out = x;
    return ok;
  }
  void SetUp() override { fs::create_directories(dir); }
  testing_support::TempDir sandbox;
  fs::path dir = sandbox.path() / "Received";
  std::string error;
};

// The binary entry passes its length, 4, because a string built from the bare literal would end at
// the leading zero byte and be empty.
const std::vector<ArchiveEntry> kGood = {
    {"a.txt", "alpha\n"},
    {"pics/", "", ArchiveEntry::Folder},
    {"pics/b.bin", std::string("\0\1\2\3", 4)},
    {"deep/er/c.txt", "gamma"},
};

void expectGood(const fs::path& folder) {
  EXPECT_EQ(testing_support::readText(folder / "a.txt"), "alpha\n");
  EXPECT_EQ(testing_support::readText(folder / "pics" / "b.bin"), std::string("\0\1\2\3", 4));
  EXPECT_EQ(testing_support::readText(folder / "deep" / "er" / "c.txt"), "gamma");
}

// Each kind unpacks beside itself into a folder of its name without the extension; the
// archive stays, and nothing else appears.
TEST_F(Unpacking, EachKindUnpacksIntoAFolderOfItsName) {
  const fs::path zip = write("photos.zip", testing_support::storedZip(kGood));
  // The upper-case extension checks that the kind is recognised whatever its case.
  const fs::path rar = write("music.RAR", testing_support::storedRar(kGood));
  const fs::path sevenZip = dir / "docs.7z";
  ASSERT_TRUE(testing_support::writeWithLibarchive(sevenZip, "7zip", kGood));
  for (const fs::path& archive : {zip, rar, sevenZip}) {
    ArchiveExtractor x(archive);
    ASSERT_TRUE(extract(archive, &x)) << archive << ": " << error;
    // Works on a copy, since replace_extension() changes the path it is called on.
    const fs::path folder = fs::path(archive).replace_extension();
    EXPECT_EQ(x.extractedTo(), folder);
    expectGood(folder);
    EXPECT_TRUE(fs::exists(archive));
  }
  EXPECT_EQ(fs::directory_iterator(dir) == fs::directory_iterator(), false);
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(dir)) top.insert(e.path().filename());
  EXPECT_EQ(top, (std::set<std::string>{"photos.zip", "photos", "music.RAR", "music", "docs.7z",
                                        "docs"}));
}

// A folder of the target's name is never replaced: the entries land beside it.
TEST_F(Unpacking, ATakenNameIsNeverReplaced) {
  const fs::path zip = write("photos.zip", testing_support::storedZip(kGood));
  fs::create_directories(dir / "photos");
  testing_support::writeText(dir / "photos" / "a.txt", "mine");
  ArchiveExtractor x(zip);
  ASSERT_TRUE(extract(zip, &x)) << error;
  EXPECT_EQ(testing_support::readText(dir / "photos" / "a.txt"), "mine");
  EXPECT_EQ(x.extractedTo().filename(), "photos (1)");
  expectGood(x.extractedTo());
}

// A zip name that is not UTF-8 is GBK; a UTF-8 one stays as it is.
TEST_F(Unpacking, ZipNamesThatAreNotUtf8AreReadAsGbk) {
  // The bytes D6 D0 cannot be UTF-8: D6 opens a two-byte sequence and D0 is no continuation byte.
  // The name must come out as E4 B8 AD E6 96 87 followed by ".txt".
  const std::string gbk = "\xd6\xd0\xce\xc4.txt";  // 中文.txt in GBK
  const fs::path zip =
      write("names.zip", testing_support::storedZip({{gbk, "1"}, {"\xe6\x97\xa5.txt", "2"}}));
  ASSERT_TRUE(extract(zip)) << error;
  EXPECT_EQ(testing_support::readText(dir / "names" / "\xe4\xb8\xad\xe6\x96\x87.txt"), "1");
  EXPECT_EQ(testing_support::readText(dir / "names" / "\xe6\x97\xa5.txt"), "2");
}

// Whatever is refused, nothing is written anywhere: not inside the target, not beside it,
// not above it; the archive stays.
TEST_F(Unpacking, HostileArchivesWriteNothing) {
  const std::string zeros(4 << 20, '\0');
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
  };
  // The "parent" case puts a harmless entry first, so a refusal met later must also leave nothing
  // of the earlier one. Unpacked into "bad", both "../x" and "a/../../x" would resolve to x beside
  // the archive.
  const std::vector<Case> cases = {
      {"parent", {{"ok.txt", "x"}, {"../x", "escaped"}}},
      {"inner parent", {{"a/../../x", "escaped"}}},
      {"absolute", {{"/tmp/abs-brindlow-test", "escaped"}}},
      {"symlink", {{"link", "/etc", ArchiveEntry::Symlink}, {"link/passwd", "x"}}},
      {"hidden", {{".profile", "x"}}},
      {"control", {{"a\x1b[2Jb", "x"}}},
      {"encrypted", {{"secret.txt", "plain", ArchiveEntry::File, true}}},
      {"duplicate", {{"same.txt", "1"}, {"same.txt", "2"}}},
  };
  for (const auto& c : cases) {
    for (const char* kind : {"zip", "rar", "7z"}) {
      if (std::string(kind) == "7z" && c.entries.front().encrypted)
        continue;  // no 7z writer encrypts
      const fs::path archive = dir / (std::string("bad.") + kind);
      if (std::string(kind) == "zip") {
        testing_support::writeBytes(archive, testing_support::storedZip(c.entries));
      } else if (std::string(kind) == "rar") {
        testing_support::writeBytes(archive, testing_support::storedRar(c.entries));
      } else {
        ASSERT_TRUE(testing_support::writeWithLibarchive(archive, "7zip", c.entries)) << c.what;
      }
      EXPECT_FALSE(extract(archive)) << c.what << " " << kind;
      EXPECT_FALSE(error.empty());
      // Covers the target folder and its surroundings; the sandbox listing after it covers the
      // level above.
      EXPECT_EQ(listing(dir), std::set<std::string>{archive.filename().string()})
          << c.what << " " << kind;
      EXPECT_EQ(listing(sandbox.path()),
                (std::set<std::string>{"Received", "Received/" + archive.filename().string()}))
          << c.what << " " << kind;
      // The next archive shares the stem "bad", and its listing must hold that archive alone.
      fs::remove(archive);
    }
  }
  // The absolute path lies outside the sandbox, where neither listing would see it.
  EXPECT_FALSE(fs::exists("/tmp/abs-brindlow-test"));
}

TEST_F(Unpacking, TruncatedAndMisnamedArchivesFail) {
  // Large enough that half of a stored zip or rar ends inside big.bin, after a.txt is complete:
  // the intact first entry must not be left behind either.
  const std::string data(300000, 'q');
  std::vector<std::pair<std::string, std::string>> archives;
  const std::string zip = testing_support::storedZip({{"a.txt", "hello"}, {"big.bin", data}});
  const std::string rar = testing_support::storedRar({{"a.txt", "hello"}, {"big.bin", data}});
  ASSERT_TRUE(testing_support::writeWithLibarchive(dir / "x.7z", "7zip",
                                                   {{"a.txt", "hello"}, {"big.bin", data}}));
  const std::string sevenZip = testing_support::readText(dir / "x.7z");
  fs::remove(dir / "x.7z");
  // Valid bytes under the wrong extension are refused as well: a rar named .zip, a zip named .7z,
  // and a sound zip under .tar.
  archives = {
      {"cut.zip", zip.substr(0, zip.size() / 2)},
      {"cut.rar", rar.substr(0, rar.size() / 2)},
      {"cut.7z", sevenZip.substr(0, sevenZip.size() / 2)},
      {"really-rar.zip", rar},
      {"really-zip.7z", zip},
      {"empty.zip", ""},
      {"text.rar", "not an archive at all"},
      {"archive.tar", zip},
  };
  for (const auto& [name, bytes] : archives) {
    const fs::path path = write(name, bytes);
    EXPECT_FALSE(extract(path)) << name;
    EXPECT_EQ(listing(dir), std::set<std::string>{name}) << name;
    fs::remove(path);
  }
}

// A zip bomb is refused by the ratio to the archive's size; a plain archive of the same
// bytes is not. Too many entries are refused too.
TEST_F(Unpacking, OutputIsBounded) {
  platform::archive::Limits limits;
  limits.maxRatio = 10;
  limits.minimumAllowance = 0;
  const std::string zeros(2 << 20, '\0');
  const fs::path bomb = dir / "bomb.zip";
  ASSERT_TRUE(testing_support::writeWithLibarchive(bomb, "zip",
                                                   {{"zeros.bin", zeros}, {"more.bin", zeros}}));
  // Makes sure the ratio is what decides: below 100,000 bytes, ten times the archive is under
  // 1,000,000, while the two entries unpack to 4,194,304.
  ASSERT_LT(fs::file_size(bomb), 100000u);
  EXPECT_FALSE(extract(bomb, nullptr, limits));
  EXPECT_NE(error.find("too much"), std::string::npos) << error;
  EXPECT_EQ(listing(dir), std::set<std::string>{"bomb.zip"});
  fs::remove(bomb);

  // Stored uncompressed, the archive is at least as large as its 2,097,152 bytes of content, a
  // ratio of about 1 against the limit of 10.
  const fs::path plain = write("plain.zip", testing_support::storedZip({{"zeros.bin", zeros}}));
  EXPECT_TRUE(extract(plain, nullptr, limits)) << error;
  EXPECT_EQ(fs::file_size(dir / "plain" / "zeros.bin"), zeros.size());

  // Back to the defaults, so that only the entry count, 4 against 3, can cause the refusal.
  limits = {};
  limits.maxEntries = 3;
  const fs::path many = write(
      "many.zip", testing_support::storedZip({{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}}));
  EXPECT_FALSE(extract(many, nullptr, limits));
  EXPECT_FALSE(fs::exists(dir / "many"));

  // The free space less the reserve bounds it as well.
  limits = {};
  // A reserve of about 9.2e18 bytes exceeds the free space of any real disk, so even the archive
  // that unpacked above is refused.
  limits.reserveBytes = UINT64_MAX / 2;
  EXPECT_FALSE(extract(plain, nullptr, limits));
  EXPECT_NE(error.find("free space"), std::string::npos) << error;
}

TEST_F(Unpacking, WithoutANameCheckNothingIsAccepted) {
  const fs::path zip = write("a.zip", testing_support::storedZip({{"a.txt", "a"}}));
  // Uses the extractor directly because the fixture's extract() would install plainName.
  ArchiveExtractor x(zip);
  EXPECT_FALSE(x.extract());
  EXPECT_FALSE(fs::exists(dir / "a"));
}

}  // namespace
