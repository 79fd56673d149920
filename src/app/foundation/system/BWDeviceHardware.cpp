/*
 * Names the machine by trying firmware files in a fixed order, then the host name, then the
 * literal "Linux". platformString passes the real root and host name to platformStringAt, which
 * makes the choice. firstLine turns a missing, overlong or garbled file into an empty string, so
 * each of these simply leads to the next source. Nothing is cached: a new call reads the files
 * again.
 */
#include "app/foundation/system/BWDeviceHardware.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "app/foundation/text/BWString.h"
#include "core/common/StringUtils.h"

namespace {

// Longer texts in these files are not model names.
constexpr std::size_t kLongestModel = 128;

// The file's first line, without a device tree's trailing NUL, trimmed; "" when unreadable.
std::string firstLine(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  // One byte beyond the limit is read so that a longer line shows up as 129 characters and is
  // refused below instead of being cut to 128.
  std::string text(kLongestModel + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // The explicit length 2 keeps the NUL in the search set; as a plain literal the set would end
  // after the newline.
  text = text.substr(0, text.find_first_of(std::string("\n\0", 2)));
  text = BWString::trim(text);
  if (text.size() > kLongestModel) return {};
  // Control characters would be no name at all.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return {};
  }
  return sdk::common::sanitizeUtf8(text, kLongestModel);
}

// Compares the whole text in lower case, so entries of the list must be lower case.
bool isPlaceholder(const std::string& model) {
  static const char* const placeholders[] = {
      "to be filled by o.e.m.", "system product name", "default string", "not applicable",
      "not specified",          "none",                "unknown",        "o.e.m.",
      "oem",                    "product name",        "system name",    "type1productconfigid",
      "123456789",              "x.x",                 "n/a",            "invalid"};
  const std::string lower = sdk::common::toLowerAscii(model);
  for (const char* p : placeholders) {
    if (lower == p) return true;
  }
  return false;
}

std::string hostName() {
  char host[256] = {};
  // The last byte of the zeroed buffer stays untouched, so even a truncated name is terminated.
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

}  // namespace

std::string BWDeviceHardware::platform() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  return names.machine;
}

std::string BWDeviceHardware::platformString() { return platformStringAt("/", hostName()); }

std::string BWDeviceHardware::platformStringAt(const std::filesystem::path& root,
                                               const std::string& host) {
  // The sources have no leading slash: joining an absolute path would replace root.
  for (const char* source : {"sys/class/dmi/id/product_name", "proc/device-tree/model",
                             "sys/firmware/devicetree/base/model"}) {
    const std::string model = firstLine(root / source);
    if (!model.empty() && !isPlaceholder(model)) return model;
  }
  const std::string name = BWString::trim(host);
  if (!name.empty()) return sdk::common::sanitizeUtf8(name, kLongestModel);
  return "Linux";
}
