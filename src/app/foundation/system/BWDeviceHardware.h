// The device's model name, shown to the user and announced to peers: the DMI product name,
// else the device-tree model, else the machine's host name. Placeholder texts that firmware
// leaves in the product name ("To Be Filled By O.E.M.", "System Product Name", ...) count as
// missing. Never a name of some other kind of device.
#pragma once

#include <filesystem>
#include <string>

class BWDeviceHardware {
 public:
  // The hardware's machine identifier (the architecture, such as "x86_64").
  static std::string platform();
  // The model name of this machine.
  static std::string platformString();
  // The same, with the files read below `root` instead of "/" and the given host name.
  static std::string platformStringAt(const std::filesystem::path& root,
                                      const std::string& hostName);
};
