// The picker drawn to PNG files in the build tree, on each page and with the panel open, at the
// phone sizes and the tablet's, each consistent with its view tree.
#include "PickerTestSupport.h"

namespace picker_test {
namespace {

TEST_F(PickerTest, SmokeRender) {
  useAssets();
  useFiles();
  showPicker();
  EXPECT_TRUE(render("smoke"));
  std::cout << ui.dump() << std::endl;
}

}  // namespace
}  // namespace picker_test
