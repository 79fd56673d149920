/*
 * Checks how paths are split, joined and turned into names that can be stored, and how the file
 * calls behave on a real folder tree. The name tests are pure tables of wide strings. The others
 * use a fixture that makes a fresh temporary folder for each test and removes it afterwards. Path
 * conversions and log capture reach beyond a single object, so a test that installs them must not
 * leave them behind for the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/common/FileUtils.h"
#include "core/common/StringUtils.h"
#include "fixtures/LogCapture.h"

using namespace sdk::common;
using testing_support::LogCapture;
namespace fs = std::filesystem;

namespace {

// The bound on a name counts UTF-8 bytes, not wide characters, so the length of the wide string
// would be the wrong measure: "é" is one character but two bytes.
std::size_t utf8Bytes(const std::wstring& text) { return WStringToString(text).size(); }

// Gives each test its own root folder. Tests name files relative to it: path() yields the wide
// form the calls under test take, touch() creates the file.
class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/brindlow-fileutils-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    mRoot = pattern;
  }
  void TearDown() override {
    // The conversions are held statically and would otherwise rewrite the paths of later tests.
    FileUtils::setPathConversions(nullptr, nullptr);
    std::error_code ec;
    // Access to the root is given back first, since a folder without write permission cannot be
    // emptied. The error_code forms report failure without throwing, so a failed cleanup does not
    // fail the test.
    fs::permissions(mRoot, fs::perms::owner_all, ec);
    fs::remove_all(mRoot, ec);
  }
  std::wstring path(const std::string& relative) const {
    return StringToWString((mRoot / relative).string());
  }
  // Makes missing parent folders, then writes the file. A file that is already there is replaced,
  // not appended to.
  void touch(const std::string& relative, std::size_t bytes = 0) const {
    fs::create_directories((mRoot / relative).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the test asks for the size.
    std::ofstream(mRoot / relative, std::ios::binary) << std::string(bytes, 'x');
  }

  fs::path mRoot;
};

}  // namespace

TEST(FileNames, SplitNames) {
  struct Case {
    std::wstring path, name, withoutExtension, extension, folder;
  };
  // The name starts after the last "/", or after the last "\" when there is no "/". The extension
  // is whatever follows the last "." of the whole path. A path without "/" has the folder ".", and
  // "/top" keeps "/" as its folder.
  const Case cases[] = {
      {L"a/b\\c", L"b\\c", L"b\\c", L"", L"a"},  // a "/" wins over a later "\"
      {L"a\\b", L"b", L"b", L"", L"."},            // the folder is cut at "/" only
      {L"abc", L"abc", L"abc", L"", L"."},
      {L"", L"", L"", L"", L"."},
      {L"/x/photo.1.jpg", L"photo.1.jpg", L"photo.1", L"jpg", L"/x"},
      {L"/x/.profile", L".profile", L"", L"profile", L"/x"},
      {L"a.b/c", L"c", L"c", L"b/c", L"a.b"},  // a "." in a folder name counts for the extension
      {L"/dir/", L"", L"", L"", L"/dir"},
      {L"name.", L"name.", L"name", L"", L"."},
      {L"/top", L"top", L"top", L"", L"/"},
      {L"NSDocumentDirectory:/a", L"a", L"a", L"", L"NSDocumentDirectory:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getFileNameFromPath(c.path), c.name) << WStringToString(c.path);
    EXPECT_EQ(getFileNameWithoutExtension(c.path), c.withoutExtension)
        << WStringToString(c.path);
    EXPECT_EQ(getFileExtension(c.path), c.extension) << WStringToString(c.path);
    EXPECT_EQ(getFolderOfPath(c.path), c.folder) << WStringToString(c.path);
  }
  EXPECT_TRUE(equalsInt64(1LL << 40, 1LL << 40));
  // The low 32 bits of 1 << 40 are all zero, so a comparison narrowed to 32 bits would call these
  // equal.
  EXPECT_FALSE(equalsInt64(1LL << 40, 0));
  EXPECT_FALSE(isIgnoredPath(L"/any/path"));
}

TEST(FileNames, SafeComponents) {
  // A character that cannot be stored becomes "_", and dots at the front are dropped. So
  // "../../etc/passwd" reads ".._.._etc_passwd" with its slashes replaced, and "_.._etc_passwd"
  // without the leading dots. What has nothing left but dots and spaces becomes "unnamed".
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"photo.jpg", L"photo.jpg"},
      {L"a/b", L"a_b"},
      {L"a\\b", L"a_b"},
      {L"..", L"unnamed"},
      {L".", L"unnamed"},
      {L"", L"unnamed"},
      {L"../../etc/passwd", L"_.._etc_passwd"},
      {L".hidden", L"hidden"},
      {L"...x", L"x"},
      {std::wstring(L"a\0b", 3), L"a_b"},
      {L"tab\there\n", L"tab_here_"},
      {L"\x7F", L"_"},
      // C1 controls and bidi controls count as controls too (sdk::common::isControlOrBidi):
      // a name must not show as something else ("\u202Eexe.txt" as "txt.exe").
      {L"a\x85"
       L"b\x9B",
       L"a_b_"},
      {L"\u202Eexe.txt", L"_exe.txt"},
      {L"x\u2066y\u2069", L"x_y_"},
      {L"a\u202Fb", L"a\u202Fb"},  // a narrow no-break space is no control
      {L"a.b. ", L"a.b. "},
      // Spaces and dots alone are no name: joined to its folder, a blank one names the folder.
      {L"   ", L"unnamed"},
      {L"..  ", L"unnamed"},
      {L" . .", L"unnamed"},
      {L" a", L" a"},
      {L"日本語.txt", L"日本語.txt"},
      {std::wstring(1, wchar_t(0xD800)) + L"x", L"\xFFFDx"},  // a lone surrogate
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(toSafeFileName(name), expected) << WStringToString(name);
    EXPECT_TRUE(isSafeFileName(toSafeFileName(name)));
  }
  EXPECT_EQ(toSafeFileName(L"..", L"file"), L"file");
  // The fallback has to be a safe name itself; one that is not gives way to "unnamed".
  EXPECT_EQ(toSafeFileName(L"..", L".."), L"unnamed");
  EXPECT_FALSE(isSafeFileName(L".."));
  EXPECT_FALSE(isSafeFileName(L""));
  EXPECT_FALSE(isSafeFileName(L"a/b"));

  // Long names are cut to the bound, keeping a short extension and whole characters.
  std::wstring longName = std::wstring(300, L'x') + L".jpg";
  std::wstring cut = toSafeFileName(longName);
  EXPECT_EQ(utf8Bytes(cut), kMaxFileNameBytes);
  EXPECT_TRUE(EndsWith(cut, std::wstring(L".jpg"), true));
  std::wstring wide = toSafeFileName(std::wstring(200, L'é'));
  EXPECT_LE(utf8Bytes(wide), kMaxFileNameBytes);
  // 127 two-byte letters make 254 bytes. One more would make 256 and pass the bound, and half a
  // letter is not kept to fill the gap.
  EXPECT_EQ(wide, std::wstring(127, L'é'));
  // An extension too long to keep is cut like the rest of the name: the start "a.e" stays and the
  // end goes.
  std::wstring longExtension = toSafeFileName(L"a." + std::wstring(400, L'e'));
  EXPECT_EQ(utf8Bytes(longExtension), kMaxFileNameBytes);
  EXPECT_TRUE(StartsWith(longExtension, std::wstring(L"a.e"), true));
}

// What a line about a received file says of its name: why it was changed, or nothing.
TEST(FileNames, WhyASafeNameDiffers) {
  // One reason is given even where several apply: "../../../../tmp/x.txt" both starts with dots
  // and holds slashes, and is reported for its folders.
  const std::pair<std::wstring, std::string> cases[] = {
      {L"photo.jpg", ""},
      {L"a.b. ", ""},
      {L"   ", "the name had nothing usable: a name was made up"},
      {L"..  ", "the name had nothing usable: a name was made up"},
      {L"", "the name had nothing usable: a name was made up"},
      {L"../../../../tmp/x.txt", "the name held folders, which a received file never takes"},
      {L"a\\b", "the name held folders, which a received file never takes"},
      {std::wstring(300, L'x') + L".txt", "the name was too long: shortened"},
      {L".profile", "a name beginning with \".\" would be hidden"},
      {L"tab\there", "the name held characters a file name cannot"},
      {std::wstring(1, wchar_t(0xD800)) + L".txt", "the name held characters a file name cannot"},
  };
  for (const auto& [name, why] : cases) {
    EXPECT_EQ(safeFileNameChange(name), why) << WStringToString(name);
    // Ties the two functions together: a reason is given exactly when toSafeFileName changes the
    // name. A new rule in one needs its counterpart in the other.
    EXPECT_EQ(why.empty(), toSafeFileName(name) == name) << WStringToString(name);
  }
  // The bound is the one the name is stored under.
  EXPECT_EQ(safeFileNameChange(std::wstring(250, L'x'), 240), "the name was too long: shortened");
  // The limit is inclusive: 240 one-byte letters still fit a bound of 240.
  EXPECT_EQ(safeFileNameChange(std::wstring(240, L'x'), 240), "");
}

TEST(FileNames, ReplaceIllegalCharacters) {
  // Stricter than toSafeFileName: brackets, "&", ":" and the wildcard and quoting characters are
  // replaced as well, one "_" for each. The rules for leading dots and empty names are the same.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"a[1]&b:c", L"a_1__b_c"},
      {L"*?\"<>|", L"______"},
      {L"plain name", L"plain name"},
      {L"..", L"unnamed"},
      {L"../x", L"_x"},
      {L"", L"unnamed"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(replaceIllegalFileNameChars(name), expected) << WStringToString(name);
  }
}

TEST(FileNames, CombinePath) {
  // A part that is blank counts as empty, and two empty parts give ".". At the joint, one slash is
  // taken off each side and one put in: "/x/" and "/y" give "/x/y", while "/x" and "//y" keep the
  // second slash of "//y".
  const std::tuple<std::wstring, std::wstring, std::wstring> cases[] = {
      {L"", L"", L"."},     {L" ", L"  ", L"."},   {L"", L"y", L"y"},
      {L"x", L"", L"x"},    {L"/x/", L"/y", L"/x/y"}, {L"x", L"y", L"x/y"},
      {L"/x", L"//y", L"/x//y"}, {L"/x/", L"y", L"/x/y"},
  };
  for (const auto& [a, b, expected] : cases) {
    EXPECT_EQ(FileUtils::combinePath(a, b), expected)
        << WStringToString(a) << " + " << WStringToString(b);
  }
}

TEST_F(FileUtilsTest, StatusAndSizes) {
  touch("d/f.bin", 10);
  EXPECT_TRUE(FileUtils::exists(path("d")));
  EXPECT_TRUE(FileUtils::exists(path("d/f.bin")));
  EXPECT_FALSE(FileUtils::exists(path("missing")));
  EXPECT_FALSE(FileUtils::exists(L""));
  EXPECT_TRUE(FileUtils::isDirectory(path("d")));
  EXPECT_FALSE(FileUtils::isDirectory(path("d/f.bin")));
  EXPECT_EQ(FileUtils::getFileSize(path("d/f.bin")), 10);
  // A folder and a missing path both give 0, so the size alone does not tell an empty file from no
  // file; exists() does.
  EXPECT_EQ(FileUtils::getFileSize(path("d")), 0);
  EXPECT_EQ(FileUtils::getFileSize(path("missing")), 0);
  EXPECT_EQ(FileUtils::getLastModifiedTime(path("missing")), 0);
}

TEST_F(FileUtilsTest, ModificationTimeKeepsAllBits) {
  LogCapture log;
  touch("f");
  // Past 2^32 = 4294967296: a time cut to 32 bits would come back as 705032704.
  const int64_t beyond32Bits = 5000000000LL;  // the year 2128
  EXPECT_TRUE(FileUtils::setFileModified(path("f"), beyond32Bits));
  EXPECT_EQ(FileUtils::getLastModifiedTime(path("f")), beyond32Bits);
  EXPECT_EQ(log.count("setFileModified(" + (mRoot / "f").string() + ",5000000000) return=0"), 1);
  EXPECT_TRUE(FileUtils::setFileModified(path("f"), 1000));
  EXPECT_EQ(FileUtils::getLastModifiedTime(path("f")), 1000);
  EXPECT_FALSE(FileUtils::setFileModified(path("missing"), 1000));
  EXPECT_EQ(log.count("return=2"), 1);  // ENOENT
}

TEST_F(FileUtilsTest, RenameRemoveCreate) {
  touch("from", 3);
  touch("to", 1);
  // The target exists already with 1 byte. Renaming replaces it, which the size of 3 below shows.
  EXPECT_TRUE(FileUtils::renameFile(path("from"), path("to")));
  EXPECT_EQ(FileUtils::getFileSize(path("to")), 3);
  EXPECT_FALSE(FileUtils::renameFile(path("from"), path("other")));

  EXPECT_TRUE(FileUtils::removeFile(path("to")));
  // Removing what is already gone is reported as a failure, not as success.
  EXPECT_FALSE(FileUtils::removeFile(path("to")));
  touch("full/x");
  EXPECT_FALSE(FileUtils::removeFile(path("full")));  // not empty
  fs::create_directory(mRoot / "empty");
  EXPECT_TRUE(FileUtils::removeFile(path("empty")));

  EXPECT_TRUE(FileUtils::createDirectories(path("n1/n2/n3")));
  EXPECT_TRUE(FileUtils::isDirectory(path("n1/n2/n3")));
  EXPECT_TRUE(FileUtils::createDirectories(path("n1/n2")));  // already there
  EXPECT_FALSE(FileUtils::createDirectories(path("full/x/sub")));  // under a file
  EXPECT_FALSE(FileUtils::createDirectories(L""));

  touch("some", 5);
  // An existing file is emptied, not left alone: its 5 bytes are gone afterwards.
  EXPECT_TRUE(FileUtils::createEmptyFile(path("some")));
  EXPECT_EQ(FileUtils::getFileSize(path("some")), 0);
  EXPECT_TRUE(FileUtils::createEmptyFile(path("new")));
  EXPECT_TRUE(FileUtils::exists(path("new")));
  // Unlike createDirectories, this does not make the missing parent folder.
  EXPECT_FALSE(FileUtils::createEmptyFile(path("nowhere/new")));
}

TEST_F(FileUtilsTest, DirectorySize) {
  touch("file", 4);
  // -1 means that the path is no folder or does not exist, which keeps it apart from the 0 of an
  // empty folder.
  EXPECT_EQ(FileUtils::getDirectorySize(path("file")), -1);
  EXPECT_EQ(FileUtils::getDirectorySize(path("missing")), -1);
  fs::create_directory(mRoot / "empty");
  EXPECT_EQ(FileUtils::getDirectorySize(path("empty")), 0);

  touch("tree/a", 10);
  touch("tree/sub/b", 20);
  touch("tree/sub/deeper/c", 30);
  fs::create_directory(mRoot / "tree/emptysub");
  EXPECT_EQ(FileUtils::getDirectorySize(path("tree")), 60);

  // A link back to an ancestor is not followed; a link to a file counts its target.
  fs::create_directory_symlink(mRoot / "tree", mRoot / "tree/sub/loop");
  fs::create_symlink(mRoot / "file", mRoot / "tree/filelink");
  fs::create_symlink(mRoot / "missing", mRoot / "tree/dangling");
  // The 60 bytes from before plus 4 for the target of filelink. The dangling link adds nothing and
  // does not turn the result into -1.
  EXPECT_EQ(FileUtils::getDirectorySize(path("tree")), 64);

  // A folder that cannot be listed counts 0 and does not stop the walk.
  if (::geteuid() != 0) {
    touch("locked/inner", 7);
    fs::permissions(mRoot / "locked", fs::perms::none);
    touch("outer/x", 1);
    fs::create_directory_symlink(mRoot / "locked", mRoot / "outer/l");
    fs::rename(mRoot / "locked", mRoot / "outer/locked");
    EXPECT_EQ(FileUtils::getDirectorySize(path("outer")), 1);
    EXPECT_EQ(FileUtils::getDirectorySize(path("outer/locked")), 0);
    fs::permissions(mRoot / "outer/locked", fs::perms::owner_all);
  }
}

TEST_F(FileUtilsTest, StoredPathsAreConverted) {
  const std::wstring prefix = L"STORE:";
  // Joining with an empty name leaves a slash at the end of the root. The second conversion relies
  // on it: what it cuts off includes that slash, so it puts "/" back after the prefix.
  const std::wstring base = path("");
  // Installs a pair of functions, stored form to real path and back. They capture by value because
  // they stay installed until TearDown, when the locals of this test are gone.
  FileUtils::setPathConversions(
      [prefix, base](const std::wstring& p) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Other paths pass through unchanged, as "/elsewhere" does below.
        if (p.rfind(prefix, 0) != 0) return p;
        if (p == prefix + L"/empty") return std::wstring();
        if (p == prefix + L"/throw") throw std::runtime_error("no");
        return FileUtils::combinePath(base, p.substr(prefix.size()));
      },
      [prefix, base](const std::wstring& p) {
        if (p.rfind(base, 0) != 0) return p;
        return prefix + L"/" + p.substr(base.size());
      });
  touch("docs/a.txt", 6);
  EXPECT_EQ(FileUtils::getAbsolutePath(L"STORE:/docs/a.txt"), path("docs/a.txt"));
  EXPECT_EQ(FileUtils::getAbsolutePath(L"/elsewhere"), L"/elsewhere");
  EXPECT_EQ(FileUtils::getRelativePath(path("docs/a.txt")), L"STORE:/docs/a.txt");
  // The file calls convert a stored path themselves; callers need not do it first.
  EXPECT_TRUE(FileUtils::exists(L"STORE:/docs/a.txt"));
  EXPECT_EQ(FileUtils::getFileSize(L"STORE:/docs/a.txt"), 6);
  EXPECT_EQ(FileUtils::getDirectorySize(L"STORE:/docs"), 6);

  LogCapture log;
  EXPECT_EQ(FileUtils::getAbsolutePath(L"STORE:/empty"), L"");
  EXPECT_FALSE(FileUtils::exists(L"STORE:/empty"));
  EXPECT_EQ(FileUtils::getAbsolutePath(L"STORE:/throw"), L"");
  // The conversion that yields nothing ran twice and the throwing one once, so the single line
  // belongs to the throw. All the same, both kinds of failure give the caller an empty path.
  EXPECT_EQ(log.count("path conversion failed"), 1);
}
