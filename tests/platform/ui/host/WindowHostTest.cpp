#include "platform/ui/host/WindowHost.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "fixtures/ScopedEnv.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/ui/draw/Renderer.h"
#include "platform/ui/view/Controller.h"
#include "platform/ui/view/Window.h"

namespace ui = platform::ui;

namespace {

// SDL's offscreen video driver for a test's windows. Under AddressSanitizer the leak check is
// off meanwhile: the libraries SDL loads at run time keep memory under frames no suppression
// can name (they are unloaded by the end); what the window's own code allocates is checked
// elsewhere.
struct OffscreenVideo {
  testing_support::ScopedEnv driver{"SDL_VIDEODRIVER", "offscreen"};
#if defined(__SANITIZE_ADDRESS__)
  OffscreenVideo() { __lsan_disable(); }
  ~OffscreenVideo() { __lsan_enable(); }
#endif
};

// The window minimised and shown again reaches the application once per change: repeated
// notices (shown after restored) are not told twice, and a window hidden and shown again (as
// making its renderer does) was never minimised.
TEST(WindowHost, MinimisingAndShowingAreToldOncePerChange) {
  OffscreenVideo offscreen;
  testing_support::ScopedEnv drawing("SDL_RENDER_DRIVER", "software");
  auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>();
  std::vector<bool> told;
  {
    ui::Application app(dispatcher, ui::ScreenSpec::phone());
    auto window = std::make_shared<ui::Window>(app.screenBounds());
    window->makeKeyAndVisible();
    ui::Renderer renderer(app);
    ui::WindowHost host(app, renderer);
    if (!host.open("test")) GTEST_SKIP() << "no offscreen video driver";
    host.onVisibilityChanged = [&](bool shown) {
      told.push_back(shown);
    };
    const Uint8 notices[] = {SDL_WINDOWEVENT_HIDDEN,    SDL_WINDOWEVENT_SHOWN,
                             SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_HIDDEN,
                             SDL_WINDOWEVENT_RESTORED,  SDL_WINDOWEVENT_SHOWN,
                             SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_MAXIMIZED};
    for (Uint8 notice : notices) {
      SDL_Event e{};
      e.type = SDL_WINDOWEVENT;
      e.window.event = notice;
      ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    host.run();
    window->setRootViewController(nullptr);
  }
  dispatcher->shutdown();
  EXPECT_EQ(told, (std::vector<bool>{false, true, false, true}));
}

// The window resized by the user or a window manager: the logical screen is its size in
// points at the scale, the windows and the root screen follow it, and a size below the
// minimum (a resize to 1x1) leaves the screen at the minimum and draws its top left part.
TEST(WindowHost, TheScreenFollowsTheWindowsSizeInPoints) {
  OffscreenVideo offscreen;
  auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>();
  {
    ui::Application app(dispatcher, ui::ScreenSpec::phone());
    ui::Renderer renderer(app);
    ui::WindowHost host(app, renderer);
    if (!host.open(ui::WindowOptions{"test", {}, "2"})) GTEST_SKIP() << "no offscreen video driver";
    // The phone's default width at the scale asked for, in the phone profile; the offscreen
    // display is 1024x768 pixels, so the height is the minimum.
    EXPECT_EQ(app.screen(), (ui::ScreenSpec{375, 480, 2, false}));
    EXPECT_EQ(host.windowPixels(), (ui::Size{750, 960}));
    auto window = std::make_shared<ui::Window>(app.screenBounds());
    window->makeKeyAndVisible();
    auto root = std::make_shared<ui::View>(app.screenBounds());
    root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    window->addSubview(root);
    SDL_Window* sdlWindow = SDL_GetWindowFromID(1);
    ASSERT_TRUE(sdlWindow);
    struct Step {
      int w, h;
      ui::Size points;
    } steps[] = {{840, 1600, {420, 800}},
                 {2000, 1400, {1000, 700}},
                 {1, 1, {320, 480}},
                 {641, 961, {320.5, 480.5}}};
    for (const Step& s : steps) {
      SDL_SetWindowSize(sdlWindow, s.w, s.h);
      host.runPending();
      EXPECT_EQ(app.screen().width, s.points.width) << s.w;
      EXPECT_EQ(app.screen().height, s.points.height) << s.h;
      EXPECT_EQ(window->frame(), app.screenBounds()) << s.w;
      EXPECT_EQ(root->frame(), app.screenBounds()) << s.w;
      EXPECT_FALSE(app.screen().tablet);  // the profile of the start stays
    }
    window.reset();
  }
  dispatcher->shutdown();
}

// The window's title names the screen on top before the program, without the control or
// direction characters a peer's name could bring.
TEST(WindowHost, TheTitleFollowsTheTopScreen) {
  OffscreenVideo offscreen;
  auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>();
  {
    ui::Application app(dispatcher, ui::ScreenSpec::phone());
    ui::Renderer renderer(app);
    ui::WindowHost host(app, renderer);
    if (!host.open(ui::WindowOptions{"Brindlow", {}, ""}))
      GTEST_SKIP() << "no offscreen video driver";
    auto window = std::make_shared<ui::Window>(app.screenBounds());
    window->makeKeyAndVisible();
    auto first = std::make_shared<ui::ViewController>();
    auto nav = std::make_shared<ui::NavigationController>(first);
    window->setRootViewController(nav);
    EXPECT_EQ(host.windowTitle(), "Brindlow");
    auto second = std::make_shared<ui::ViewController>();
    second->title = "Send";
    nav->pushViewController(second, false);
    EXPECT_EQ(host.windowTitle(), "Send \u2014 Brindlow");
    second->title = "Eve\u202e\x07lyn";  // a right-to-left override and a bell
    EXPECT_EQ(host.windowTitle(), "Evelyn \u2014 Brindlow");
    nav->popViewController(false);
    EXPECT_EQ(host.windowTitle(), "Brindlow");
    window->setRootViewController(nullptr);
    window.reset();
  }
  dispatcher->shutdown();
}

}  // namespace
