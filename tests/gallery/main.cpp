// The gallery program: renders every gallery screen to PNG files, or shows the controls screen
// in a window for a person (and the X11 test) to use.
//
//   ui_gallery --png DIR [--images DIR]
//   ui_gallery --window [--frame FILE.png] [--ui-control SOCKET] [--images DIR] [--scale N]
//
// In a window, what the person does is printed on standard output, one line each ("tap send",
// "text ...", "push table", "shown table", "select S.R", "pop"), and "frame N" after each
// frame shown; with --frame the last frame shown is also written to the file.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "GalleryScreens.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/draw/UiImage.h"
#include "platform/ui/host/WindowHost.h"
#include "platform/ui/testing/ControlSocket.h"
#include "platform/ui/testing/UiTestDriver.h"

namespace ui = platform::ui;

namespace {

int renderAll(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (const auto& name : gallery::screenNames()) {
    ui::testing::UiTestDriver driver;
    gallery::buildScreen(name, driver.window());
    driver.settle();
    auto file = dir / (name + ".png");
    if (!driver.renderPng(file)) {
      std::fprintf(stderr, "ui_gallery: cannot write %s\n", file.c_str());
      return 1;
    }
    std::printf("%s\n", file.c_str());
  }
  return 0;
}

int showWindow(const std::string& framePath, const std::string& controlPath,
               const std::string& scale) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>();
  int rc = 0;
  {
    ui::Application app(dispatcher, ui::ScreenSpec::phone());
    auto window = std::make_shared<ui::Window>(app.screenBounds());
    window->setBackgroundColor(ui::Color::white());
    window->makeKeyAndVisible();
    gallery::buildScreen("controls", *window, [](const std::string& what) { std::printf("%s\n", what.c_str()); });
    ui::Renderer renderer(app);
    ui::WindowHost host(app, renderer);
    host.onFrame = [&](std::size_t n) {
      if (!framePath.empty()) {
        auto tmp = framePath + ".part";
        if (renderer.writePng(tmp)) std::filesystem::rename(tmp, framePath);
      }
      std::printf("frame %zu\n", n);
    };
    ui::ControlSocket control(app, renderer);
    control.statusValues = [&host](std::map<std::string, std::string>& values) {
      values["frames_shown"] = std::to_string(host.framesShown());
      values["title"] = host.windowTitle();
    };
    control.frameTimes = [&host] {
      std::vector<double> times;
      for (const ui::WindowHost::FrameStat& frame : host.takeFrameStats())
        times.push_back(frame.ms);
      return times;
    };
    if (!host.open(ui::WindowOptions{"Brindlow gallery", {}, scale})) {
      rc = 1;
    } else if (!controlPath.empty() && !control.start(controlPath)) {
      rc = 1;
    } else {
      if (!controlPath.empty()) std::printf("control %s\n", controlPath.c_str());
      host.run();
    }
    control.stop();
    window->setRootViewController(nullptr);
  }
  dispatcher->shutdown();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");  // lets the window system's input method hand over UTF-8
  std::string png, frame, control, scale;
  bool window = false;
  ui::UiImage::setImagesFolder(BRINDLOW_IMAGES_DIR);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--png" && i + 1 < argc) png = argv[++i];
    else if (a == "--frame" && i + 1 < argc) frame = argv[++i];
    else if (a == "--images" && i + 1 < argc) ui::UiImage::setImagesFolder(argv[++i]);
    else if (a == "--window") window = true;
    else if (a == "--ui-control" && i + 1 < argc) control = argv[++i];
    else if (a == "--scale" && i + 1 < argc)
      scale = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: ui_gallery --png DIR | --window [--frame FILE] [--ui-control SOCKET] "
                   "[--images DIR] [--scale N]\n");
      return 2;
    }
  }
  if (!png.empty()) return renderAll(png);
  if (window) return showWindow(frame, control, scale);
  std::fprintf(stderr,
               "usage: ui_gallery --png DIR | --window [--frame FILE] [--ui-control SOCKET] "
               "[--images DIR] [--scale N]\n");
  return 2;
}
