/*
 * Hands mails and web pages to the desktop's programs, or to launchers installed in their place.
 * Both hand-overs look first at their launcher, kept under one shared mutex, and fall back to the
 * desktop when it is empty.
 */
#include "app/ui/desktop/BWHandOver.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "app/foundation/system/BWSettings.h"
#include "core/common/UrlUtils.h"
#include "platform/ui/host/DesktopLaunch.h"

namespace BWHandOver {

namespace {

std::mutex gMutex;
std::function<void(const std::string&, Done)> gMailer, gOpener;

// Tries each PATH entry with access(); an unset PATH gives false and empty entries are skipped.
// With "/usr/bin:/bin" the passes start at 0 and 9, then start becomes 14, past the size of 13,
// and the loop ends.
bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all = path;
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    const std::string dir = all.substr(start, end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string address(const std::string& key) {
  // One line of printable text (the table's rule): nothing that a program would read as more
  // than an address.
  return BWSettings::stored(key).value_or("");
}

std::string mailtoUrl(const std::string& to, const std::string& subject, const std::string& body) {
  return "mailto:" + urlEncode(to, false, 0) + "?subject=" + urlEncode(subject, false, 0) +
         "&body=" + urlEncode(body, false, 0);
}

bool canSendMail() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gMailer) return true;
  }
  return onPath("xdg-email");
}

void mail(const std::string& url, Done done) {
  std::function<void(const std::string&, Done)> mailer;
  {
    // Copied under the lock and called after its release: a launcher that calls mail or
    // setLaunchers itself would otherwise block on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(gMutex);
    mailer = gMailer;
  }
  if (mailer) return mailer(url, std::move(done));
  platform::ui::mailWithDesktop(url, std::move(done));
}

void openPage(const std::string& url, Done done) {
  std::function<void(const std::string&, Done)> opener;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    opener = gOpener;
  }
  if (opener) return opener(url, std::move(done));
  platform::ui::openWithDesktop(url, std::move(done));
}

void setLaunchers(std::function<void(const std::string& url, Done)> mailer,
                  std::function<void(const std::string& url, Done)> opener) {
  std::lock_guard<std::mutex> lock(gMutex);
  gMailer = std::move(mailer);
  gOpener = std::move(opener);
}

}  // namespace BWHandOver
