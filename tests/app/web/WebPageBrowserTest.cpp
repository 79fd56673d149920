// The upload page in a real browser: headless Chromium, driven over its DevTools protocol by
// tests/web/page_test.py, against the upload service on loopback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "WebTestSupport.h"
#include "app/web/WebUploader.h"

namespace fs = std::filesystem;

TEST(WebPageInBrowser, ListsUploadsMovesCreatesDownloadsAndDeletes) {
  std::string which;
  // The shell exits non-zero when neither browser name is on the PATH. The test then fails, so a
  // missing browser is not mistaken for a pass. It is skipped only when the environment variable
  // is set, and an empty value counts as set.
  if (webtest::run({"sh", "-c", "command -v chromium || command -v chromium-browser"}, &which) != 0) {
    if (std::getenv("BRINDLOW_SKIP_BROWSER")) GTEST_SKIP() << "no Chromium";
    FAIL() << "Chromium is missing: run scripts/setup (or set BRINDLOW_SKIP_BROWSER)";
  }
  webtest::ScratchFolder scratch("page");
  fs::path docs = scratch.path() / "Documents";
  fs::create_directories(docs / "Photos");
  webtest::writeFile(docs / "hello.txt", "hello");
  auto uploader = WebUploader::initWithUploadDirectory(docs.native(), BRINDLOW_SOURCE_DIR "/resources/web");
  ASSERT_TRUE(uploader);
  uploader->setRefuseHiddenItems(true);
  platform::http::ServerOptions options;
  options.bindAddress = "127.0.0.1";
  ASSERT_TRUE(uploader->start(options));
  // The script is a separate process and gets these as arguments: the URL, whose port is known
  // only once start() has succeeded, and the folder being served.
  std::vector<std::string> argv = {"python3", BRINDLOW_SOURCE_DIR "/tests/web/page_test.py",
                                   "http://127.0.0.1:" + std::to_string(uploader->port()), docs.native()};
  if (const char* shot = std::getenv("BRINDLOW_PAGE_SCREENSHOT")) {
    argv.push_back("--screenshot");
    argv.push_back(shot);
  }
  std::string output;
  int rc = webtest::run(argv, &output);
  // The service has to stay up until the script exits, so it stops here and not earlier. The
  // script's output is shown only when its exit code is not 0.
  uploader->stop();
  EXPECT_EQ(rc, 0) << output;
}
