// Mail and web pages handed to the desktop's programs: a mailto: URL to xdg-email, an address
// to xdg-open, each run beside the main loop and its end told on it. The addresses the screens
// hand over (the store page, the web site's two editions, the forum, the support mail) are
// user defaults without default values: one that is unset hands nothing over.
#pragma once

#include <functional>
#include <string>

#include "app/foundation/system/BWSettings.h"

namespace BWHandOver {

using Done = std::function<void(bool ok)>;

// The settings that hold the addresses (the table of BWSettings).
constexpr const char* kStorePageKey = kBWSettingStorePage;
constexpr const char* kSiteKey = kBWSettingSite;
constexpr const char* kSiteChineseKey = kBWSettingSiteChinese;
constexpr const char* kForumKey = kBWSettingForum;
constexpr const char* kSupportMailKey = kBWSettingSupportMail;

// The address stored under the key; empty when unset or when it is not one line of text.
std::string address(const std::string& key);

// A mailto: URL (RFC 6068), every part percent-encoded but letters, digits and -_.!~*'().
std::string mailtoUrl(const std::string& to, const std::string& subject, const std::string& body);

// Whether a mail can be written: the desktop's mail hand-over exists (xdg-email on PATH, or
// the launcher a test installed).
bool canSendMail();

// Hands the mail or the page over; `done` runs on the main loop with whether it was taken.
void mail(const std::string& mailtoUrl, Done done);
void openPage(const std::string& url, Done done);

// Tests: where the two hand-overs go instead of the desktop's programs (null: back to them).
void setLaunchers(std::function<void(const std::string& url, Done)> mailer,
                  std::function<void(const std::string& url, Done)> opener);

}  // namespace BWHandOver
