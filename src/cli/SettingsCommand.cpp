// `brindlow settings`: the settings object's values, the cloud switch and the service settings
// as one JSON object; or one of them; or setting or removing one.
#include <cctype>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <json/value.h>
#include <json/writer.h>

#include "app/BWStartup.h"
#include "app/cloud/BWAvatarData.h"
#include "app/cloud/BWAvatarEngine.h"
#include "app/cloud/BWCloudConfig.h"
#include "app/cloud/BWConfig.h"
#include "app/cloud/BWDeviceFacts.h"
#include "app/cloud/BWFeedbackEngine.h"
#include "app/cloud/BWITunesEngine.h"
#include "app/cloud/BWSharePeerEngine.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/library/BWAssetsLoader.h"
#include "app/shell/BWWindowSettings.h"
#include "app/web/WebServerManager.h"
#include "cli/CliRuntime.h"
#include "cli/Commands.h"

namespace brindlow::cli {

namespace {

enum class Kind {
  Flag,
  Index,
  Version,
  Host,
  Address,
  AddressStart,
  Token,
  Text,
  Pixels,
  Days,
  AlbumName,
  Rate,
  Scale
};

struct Setting {
  const char* key;
  Kind kind;
};

constexpr Setting kSettings[] = {
    {BWConfig::kConfirmReceiveKey, Kind::Flag},
    {BWConfig::kAutoImportKey, Kind::Flag},
    {BWConfig::kPickerIndexKey, Kind::Index},
    {BWConfig::kMusicExportTimeoutKey, Kind::Index},
    {BWConfig::kStoreVersionKey, Kind::Version},
    {BWFeedbackEngine::kRelayHostKey, Kind::Host},
    {BWAvatarEngine::kHostKey, Kind::Host},
    {BWAvatarData::kTokenKey, Kind::Token},
    {BWITunesEngine::kLookupUrlKey, Kind::Text},
    {BWITunesEngine::kStoreIdKey, Kind::Text},
    {BWDeviceFacts::kScreenPixelsKey, Kind::Pixels},
    {BWSharePeerEngine::kAddressKey, Kind::Address},
    {BWSharePeerEngine::kNetworkKey, Kind::AddressStart},
    {BWStartup::kPartialKeepDaysKey, Kind::Days},
    {BWAssetsLoader::kAlbumNameKey, Kind::AlbumName},
    {WebServerManager::kMinimumBodyRateKey, Kind::Rate},
    {BWWindowSettings::kScaleKey, Kind::Scale},
};

const Setting* find(const std::string& key) {
  for (const Setting& s : kSettings) {
    if (key == s.key) return &s;
  }
  return nullptr;
}

// HOST or HOST:PORT: a name or IPv4 address (letters, digits, "-", "."), or an IPv6 address in
// brackets; a port from 1 to 65535.
bool isHost(const std::string& text) {
  std::string host = text;
  std::string port;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string::npos || close == 1) return false;
    for (std::size_t i = 1; i < close; ++i) {
      const char c = host[i];
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    const std::string rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? "" : rest.substr(1);
    if (!rest.empty() && port.empty()) return false;
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
      port = host.substr(colon + 1);
      host.resize(colon);
      if (port.empty()) return false;
    }
    if (host.empty() || host.size() > 253) return false;
    for (const char c : host) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
  }
  if (port.empty()) return true;
  if (port.size() > 5) return false;
  for (const char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  const int number = std::stoi(port);
  return number >= 1 && number <= 65535;
}

// An IPv4 address in dotted decimal: four numbers from 0 to 255.
bool isIpv4(const std::string& text) {
  int parts = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

// ADDRESS or ADDRESS:PORT with an IPv4 address: where a device is reached without a name.
bool isAddress(const std::string& text) {
  const std::size_t colon = text.find(':');
  return isIpv4(text.substr(0, colon)) && isHost(text);
}

// The start of IPv4 addresses, as one to four numbers each followed by ".": "192.168.43.".
bool isAddressStart(const std::string& text) {
  if (text.empty() || text.back() != '.') return false;
  int parts = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('.', start);
    const std::string part = text.substr(start, end - start);
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    start = end + 1;
  }
  return parts >= 1 && parts <= 3;
}

bool isToken(const std::string& text) {
  if (text.size() != 12) return false;
  for (const char c : text) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

bool isPlainText(const std::string& text) {
  if (text.empty() || text.size() > 2048) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::optional<bool> parseFlag(const std::string& text) {
  if (text == "true" || text == "yes" || text == "on" || text == "1") return true;
  if (text == "false" || text == "no" || text == "off" || text == "0") return false;
  return std::nullopt;
}

Json::Value valueOf(const Setting& setting) {
  const auto config = BWConfig::defaultConfig();
  const std::string key = setting.key;
  if (key == BWConfig::kConfirmReceiveKey) return config->confirmRecieve();
  if (key == BWConfig::kAutoImportKey) return config->autoImport();
  if (key == BWConfig::kPickerIndexKey) return Json::UInt(config->pickerIndex());
  if (key == BWConfig::kMusicExportTimeoutKey) return Json::UInt(config->musicExportTimeout());
  if (key == BWConfig::kStoreVersionKey) {
    const auto version = config->storeVersion();
    return version ? Json::Value(*version) : Json::Value();
  }
  const auto stored = BWUserDefaultUtils::getTextSetting(key);
  return stored ? Json::Value(*stored) : Json::Value();
}

Json::Value allValues() {
  Json::Value all(Json::objectValue);
  for (const Setting& s : kSettings) all[s.key] = valueOf(s);
  all["has_new_version"] = BWConfig::defaultConfig()->hasNewVersion();
  all["sc_use"] = BWCloudConfig::defaultInstance().scEnable();
  return all;
}

std::string styled(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = false;
  return Json::writeString(builder, value);
}

// The error text of a value the setting does not take; empty when it takes it.
std::string check(const Setting& setting, const std::string& value) {
  switch (setting.kind) {
    case Kind::Flag: return parseFlag(value) ? "" : "takes true or false";
    case Kind::Index: {
      if (value.empty() || value.size() > 10 ||
          value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoull(value) > UINT32_MAX) {
        return "takes a number from 0 to 4294967295";
      }
      return "";
    }
    case Kind::Rate:
      if (value.empty() || value.size() > 9 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return "takes a number of bytes per second from 0 to 999999999 (0: no minimum)";
      }
      return "";
    case Kind::Host: return isHost(value) ? "" : "takes HOST or HOST:PORT (no scheme, no path)";
    case Kind::Address:
      return isAddress(value) ? ""
                              : "takes an IPv4 ADDRESS or ADDRESS:PORT (like 192.168.43.1:2999)";
    case Kind::AddressStart:
      return isAddressStart(value) ? ""
                                   : "takes the start of an IPv4 address, ending with \".\" "
                                     "(like 192.168.43.)";
    case Kind::Days:
      if (value.empty() || value.size() > 4 ||
          value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) < 1) {
        return "takes a number of days from 1 to 9999";
      }
      return "";
    case Kind::Token: return isToken(value) ? "" : "takes 12 upper-case letters";
    case Kind::Pixels:
      return BWDeviceFacts::parseScreenPixels(value) ? ""
                                                     : "takes WIDTHxHEIGHT, each from 1 to 100000";
    case Kind::AlbumName:
      return BWAssetsLoader::isAlbumName(value)
                 ? ""
                 : "takes a folder name (no \"/\", no control characters, no leading dot or blank)";
    case Kind::Scale:
      return BWWindowSettings::isScale(value) ? ""
                                              : "takes a number from 1 to 4 (1.25, 1.5, 2 ...)";
    case Kind::Version:
    case Kind::Text: return isPlainText(value) ? "" : "takes a text without spaces or control characters";
  }
  return "";
}

void store(const Setting& setting, const std::string& value) {
  const auto config = BWConfig::defaultConfig();
  const std::string key = setting.key;
  if (key == BWConfig::kConfirmReceiveKey) {
    config->setConfirmRecieve(*parseFlag(value));
  } else if (key == BWConfig::kAutoImportKey) {
    config->setAutoImport(*parseFlag(value));
  } else if (key == BWConfig::kPickerIndexKey) {
    config->setPickerIndex(static_cast<uint32_t>(std::stoull(value)));
  } else if (key == BWConfig::kMusicExportTimeoutKey) {
    config->setMusicExportTimeout(static_cast<uint32_t>(std::stoull(value)));
  } else if (key == BWConfig::kStoreVersionKey) {
    config->setStoreVersion(value);
  } else {
    BWUserDefaultUtils::setTextSetting(key, value);
  }
}

void remove(const Setting& setting) {
  if (std::string(setting.key) == BWConfig::kStoreVersionKey) {
    BWConfig::defaultConfig()->setStoreVersion(std::nullopt);
  } else {
    BWUserDefaultUtils::removeSetting(setting.key);
  }
}

}  // namespace

int runSettings(CliRuntime& runtime, const CommandLine& line) {
  CliOutput& out = runtime.out();
  const std::string key = line.unsetKey ? *line.unsetKey : (line.words.empty() ? "" : line.words[0]);
  const Setting* setting = key.empty() ? nullptr : find(key);
  const bool readOnly = key == "has_new_version" || key == "sc_use";
  if (!key.empty() && !setting && !(readOnly && !line.unsetKey && line.words.size() == 1)) {
    Json::Value fields(Json::objectValue);
    fields["exit_code"] = kExitUsage;
    out.error("no setting " + key + (readOnly ? " can be changed" : "") +
                  " (brindlow help settings: the settings)",
              fields);
    return kExitUsage;
  }
  if (line.unsetKey) {
    remove(*setting);
    Json::Value fields(Json::objectValue);
    fields["key"] = key;
    out.event("setting_removed", fields, key + " removed");
    return 0;
  }
  if (line.words.size() == 2) {
    const std::string problem = check(*setting, line.words[1]);
    if (!problem.empty()) {
      Json::Value fields(Json::objectValue);
      fields["exit_code"] = kExitUsage;
      out.error(key + " " + problem, fields);
      return kExitUsage;
    }
    store(*setting, line.words[1]);
    Json::Value fields(Json::objectValue);
    fields["key"] = key;
    fields["value"] = valueOf(*setting);
    out.event("setting", fields, key + " = " + line.words[1]);
    return 0;
  }
  // Reading asks no server: sc_use is what this run's cloud configuration enabled, and this
  // run fetches none.
  const Json::Value all = allValues();
  Json::Value fields(Json::objectValue);
  if (key.empty()) {
    fields["settings"] = all;
  } else {
    fields["key"] = key;
    fields["value"] = all[key];
  }
  if (out.json()) {
    out.event(key.empty() ? "settings" : "setting", fields, "");
  } else {
    // The writer escapes every control and non-ASCII character: the text is safe as it is.
    std::fputs((styled(key.empty() ? all : all[key]) + "\n").c_str(), stdout);
  }
  return 0;
}

}  // namespace brindlow::cli
