// Every file-type picture the icon table names is in the images folder (as NAME.png, which the
// lists, the picker and the history read), and every extension the table names comes to a
// picture that is there: no file type shows the missing-image mark or the unknown file's.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/foundation/BWFileIcons.h"
#include "app/foundation/utils/BWUtils.h"
#include "platform/paths/Resources.h"

namespace {

TEST(BWFileIcons, EveryNamedPictureAndEveryExtensionHasItsArtwork) {
  const std::filesystem::path images =
      std::filesystem::path(BRINDLOW_SOURCE_DIR) / "resources" / "images";
  platform::Resources::setDirectory(BRINDLOW_SOURCE_DIR "/resources");
  std::set<std::string> missing;
  for (const BWFileIconRow& row : BWFileIconTable()) {
    ASSERT_EQ(row.icon.substr(row.icon.size() - 4), ".png") << row.icon;
    if (!std::filesystem::exists(images / row.icon)) missing.insert(row.icon);
    for (const std::string& ext : row.extensions) {
      const std::string icon = BWUtils::fileIconName("NSDocumentDirectory:/a." + ext);
      EXPECT_NE(icon, "ic_content_unknow.png") << ext << " is named but has no picture";
      EXPECT_TRUE(BWUtils::fileIcon("NSDocumentDirectory:/a." + ext)) << ext << ": " << icon;
    }
  }
  std::string list;
  for (const std::string& file : missing) list += " " + file;
  EXPECT_TRUE(missing.empty()) << missing.size() << " pictures missing:" << list;
}

}  // namespace
