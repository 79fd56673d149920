// The album grid and the photo viewer in a window of their own, over a photo library folder,
// for the window test under Xvfb (viewers_x11_test.py) until the screens that open them in the
// application (the transfer screens, the history) reach them by clicks from the main screen.
//
//   viewer_window --library DIR --album NAME --home DIR [--ui-control SOCKET]
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/content/Thumbnail/BWImageCache.h"
#include "app/content/Thumbnail/BWLocalThumbnail.h"
#include "app/content/Thumbnail/BWLocalThumbnailHooks.h"
#include "app/foundation/utils/BWLocalized.h"
#include "app/library/BWAssetsLoader.h"
#include "app/screens/viewers/BWPreviewPhotoController.h"
#include "app/screens/viewers/BWViewAlbumController.h"
#include "app/screens/viewers/BWViewPhotoController.h"
#include "app/ui/pictures/BWImageFetch.h"
#include "app/ui/views/BWNoDataView.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/paths/AppHome.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/host/WindowHost.h"
#include "platform/ui/testing/ControlSocket.h"
#include "platform/ui/view/Storyboard.h"
#include "platform/ui/view/Window.h"

namespace fs = std::filesystem;
namespace ui = platform::ui;

// Returns 2 when a required option is missing, 1 when the window or the control socket cannot be
// opened, otherwise 0.
int main(int argc, char** argv) {
  // Only character handling follows the environment; numbers keep the C locale's decimal point.
  std::setlocale(LC_CTYPE, "");
  std::string library, album, home, control;
  // Options are read in pairs. A last option without a value is ignored: with "--library DIR
  // --album", argc is 4, the loop ends at i = 3, album stays empty and the usage line follows.
  // Unknown options are skipped with their value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--library")
      library = argv[i + 1];
    else if (a == "--album")
      album = argv[i + 1];
    else if (a == "--home")
      home = argv[i + 1];
    else if (a == "--ui-control")
      control = argv[i + 1];
  }
  if (library.empty() || album.empty() || home.empty()) {
    std::fprintf(
        stderr,
        "usage: viewer_window --library DIR --album NAME --home DIR [--ui-control SOCKET]\n");
    return 2;
  }
  platform::AppHome::setRoot(home);
  platform::AppHome::ensureFolders();
  BWSetStringsFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "strings");
  BWSetStringsLanguage("en");
  ui::UiImage::setImagesFolder(fs::path(BRINDLOW_SOURCE_DIR) / "resources" / "images");
  auto dispatcher = platform::dispatch::Dispatcher::shared();
  int rc = 0;
  {
    ui::Application app(dispatcher, ui::ScreenSpec::phone());
    ui::Renderer renderer(app);
    ui::WindowHost host(app, renderer);
    if (!host.open("Brindlow viewers")) return 1;
    BWRegisterNoDataViewNib();
    BWViewPhotoController::registerScene();
    BWPreviewPhotoController::registerScene();
    BWViewAlbumController::registerScene();
    // The photo index is kept under home, apart from the library folder it describes.
    auto loader = BWAssetsLoader::create(std::make_shared<platform::photos::PhotoLibrary>(
        library, fs::path(home) / "photo-index.db"));
    loader->installLookups();
    // The loader is handed over through a static setter, so it has to be set before the grid is
    // shown and cleared again below.
    BWViewAlbumController::setAssetsLoader(loader);
    BWImageCacheOptions cache;
    cache.hooks = BWLocalThumbnailCacheHooks();
    cache.diskFolder = fs::path(home) / "image-cache";
    BWInstallImageFetch(BWImageCache::create(cache));

    auto window = std::make_shared<ui::Window>(app.screenBounds());
    window->setBackgroundColor(ui::Color::white());
    auto grid = std::make_shared<BWViewAlbumController>();
    // Album and filters are set before the grid enters the window, so they are in place when it
    // first loads.
    grid->setAlbumName(album);
    grid->setShowImage(true);
    grid->setShowVideo(true);
    auto nav = std::make_shared<ui::NavigationController>(grid);
    nav->setNavigationBarHidden(true);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    ui::ControlSocket socket(app, renderer);
    // The socket is optional. If it was asked for and cannot start, the event loop is skipped, but
    // the clean-up below still runs.
    if (!control.empty() && !socket.start(control)) rc = 1;
    if (rc == 0) host.run();
    socket.stop();
    // Takes the screens down first, then releases the image fetch, thumbnail provider and loader
    // they use, which are held globally and would otherwise outlive this block.
    window->setRootViewController(nullptr);
    ui::setImageFetch(nullptr);
    BWSetAssetThumbnailProvider(nullptr);
    BWViewAlbumController::setAssetsLoader(nullptr);
    // Runs what is still queued for the main loop while the application, renderer and window
    // exist.
    dispatcher->main().runUntilIdle();
  }
  // Comes after the block, when the objects that were built on the dispatcher have been destroyed.
  dispatcher->shutdown();
  return rc;
}
