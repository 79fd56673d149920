// Names on disk that are not UTF-8 (written by another program, or unpacked from an old archive):
// the browser lists them with their bytes escaped and opens, deletes and imports them by their
// real bytes.
#include "FilesScreenSupport.h"
#include "core/common/DisplayText.h"

namespace files_test {
namespace {

using RawNames = FilesScreen;

TEST_F(RawNames, AreShownEscapedAndOpenedDeletedAndImportedByTheirBytes) {
  const std::string text = "note\xff.txt", gone = "gone\xfe.pdf", photo = "photo\xc3.jpg";
  for (const auto& name : {text, gone, photo}) file(name);
  file("plain.txt");
  show();
  ASSERT_EQ(rows(), (std::vector<std::string>{gone, text, photo, "plain.txt"}));

  // The label shows the bytes as escapes, never the raw bytes.
  for (const auto& name : {text, gone, photo}) {
    SCOPED_TRACE(sdk::common::escapeForDisplay(name));
    auto cell = cellOf(name);
    ASSERT_TRUE(cell);
    auto* label = cell->viewWithOutlet("lblTitle");
    ASSERT_TRUE(label);
    const std::string shown = label->textContent();
    EXPECT_TRUE(sdk::common::isValidUtf8(shown)) << shown;
    EXPECT_EQ(shown, sdk::common::escapeForDisplay(name));
  }

  ASSERT_TRUE(tapRow(text));
  EXPECT_EQ(opener->calls, std::vector<std::string>{"preview " + absolute(stored(text))});

  ASSERT_FALSE(openSheet(gone).empty());
  ASSERT_TRUE(press("delete"));
  EXPECT_FALSE(fs::exists(absolute(stored(gone))));
  EXPECT_EQ(rowOf(gone), -1);

  ASSERT_FALSE(openSheet(photo).empty());
  ASSERT_TRUE(press("import"));
  ASSERT_TRUE(waitFor([&] { return !toastTexts().empty(); }));
  EXPECT_EQ(imports, std::vector<std::string>{"2 " + stored(photo)});
  EXPECT_EQ(rows(), (std::vector<std::string>{text, "plain.txt"}));
}

}  // namespace
}  // namespace files_test
