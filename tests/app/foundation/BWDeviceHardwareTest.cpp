// The device's model name from the firmware's files, with the fallbacks.
#include "app/foundation/system/BWDeviceHardware.h"

#include <gtest/gtest.h>

#include "fixtures/TempDir.h"

using testing_support::TempDir;
using testing_support::writeText;

// Each row gets a fresh folder that stands for the file system root, so the answer depends on that
// row's files and host name alone. A source that holds nothing usable passes the choice to the
// next one, not straight to the host name: "System Product Name" beside a device tree gives
// "Pine64 PinePhone". With no source left the answer is "Linux".
TEST(BWDeviceHardware, ModelNameComesFromFirmwareThenDeviceTreeThenHostName) {
  const struct {
    const char* what;
    const char* dmi;         // null: no file
    const char* deviceTree;  // null: no file
    const char* host;
    std::string expected;
  } cases[] = {
      {"DMI product name", "ThinkPad X1 Carbon\n", "Raspberry Pi 4", "box", "ThinkPad X1 Carbon"},
      {"device tree with its NUL", nullptr, "Raspberry Pi 4 Model B Rev 1.4", "pi",
       "Raspberry Pi 4 Model B Rev 1.4"},
      {"firmware placeholder", "To Be Filled By O.E.M.\n", nullptr, "desk", "desk"},
      {"another placeholder", "System Product Name\n", "Pine64 PinePhone", "pp",
       "Pine64 PinePhone"},
      {"blank file", "  \n", nullptr, "desk", "desk"},
      {"control characters", "Bad\x01Name\n", nullptr, "desk", "desk"},
      {"no files", nullptr, nullptr, " host-7 ", "host-7"},
      {"nothing at all", nullptr, nullptr, "", "Linux"},
  };
  for (const auto& c : cases) {
    TempDir root;
    ASSERT_TRUE(root.valid());
    if (c.dmi) writeText(root.path() / "sys/class/dmi/id/product_name", c.dmi);
    if (c.deviceTree) {
      // The model text is written with a trailing NUL that the expected name lacks, so the reader
      // has to drop it.
      writeText(root.path() / "proc/device-tree/model", std::string(c.deviceTree) + '\0');
    }
    EXPECT_EQ(BWDeviceHardware::platformStringAt(root.path(), c.host), c.expected) << c.what;
  }
  TempDir root;
  // A name of 300 characters is refused like a placeholder, and the host name answers.
  writeText(root.path() / "sys/class/dmi/id/product_name", std::string(300, 'x'));
  EXPECT_EQ(BWDeviceHardware::platformStringAt(root.path(), "h"), "h");
}

TEST(BWDeviceHardware, ThisMachineHasARealModelName) {
  // The name differs between machines, so only what holds on each of them is checked.
  const std::string model = BWDeviceHardware::platformString();
  EXPECT_FALSE(model.empty());
  EXPECT_NE(model, "Simulator");
  EXPECT_FALSE(BWDeviceHardware::platform().empty());
}
