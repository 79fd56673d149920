#include "platform/ui/WindowHost.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "fixtures/ScopedEnv.h"
#include "platform/dispatch/Dispatcher.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"

namespace ui = platform::ui;

namespace {

// The window minimised and shown again reaches the application once per change: repeated
// notices (shown after restored) are not told twice, and a window hidden and shown again (as
// making its renderer does) was never minimised.
TEST(WindowHost, MinimisingAndShowingAreToldOncePerChange) {
  testing_support::ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
  testing_support::ScopedEnv drawing("SDL_RENDER_DRIVER", "software");
  auto dispatcher = std::make_shared<platform::dispatch::Dispatcher>();
  std::vector<bool> told;
#if defined(__SANITIZE_ADDRESS__)
  // The libraries SDL loads at run time keep memory under frames no suppression can name
  // (they are unloaded by the end); what the window's own code allocates is checked elsewhere.
  struct LeakCheckOff {
    LeakCheckOff() { __lsan_disable(); }
    ~LeakCheckOff() { __lsan_enable(); }
  } leakCheckOff;
#endif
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

}  // namespace
