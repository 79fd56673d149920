// A hidden window that shows what a benchmark draws as a person's window would show it: each
// frame's pixels uploaded into a texture and presented through SDL, so that the figures
// count the copy to the display as well as the drawing.
#pragma once

#include <SDL.h>

#include "platform/ui/draw/Bitmap.h"

class BenchPresenter {
 public:
  explicit BenchPresenter(int width = 640, int height = 1136) {
    SDL_Init(SDL_INIT_VIDEO);
    mWindow = SDL_CreateWindow("bench", 0, 0, width, height, SDL_WINDOW_HIDDEN);
    mRenderer = mWindow ? SDL_CreateRenderer(mWindow, -1, 0) : nullptr;
    mTexture = mRenderer ? SDL_CreateTexture(mRenderer, SDL_PIXELFORMAT_ARGB8888,
                                             SDL_TEXTUREACCESS_STREAMING, width, height)
                         : nullptr;
  }
  ~BenchPresenter() {
    if (mTexture) SDL_DestroyTexture(mTexture);
    if (mRenderer) SDL_DestroyRenderer(mRenderer);
    if (mWindow) SDL_DestroyWindow(mWindow);
    SDL_Quit();
  }
  BenchPresenter(const BenchPresenter&) = delete;
  BenchPresenter& operator=(const BenchPresenter&) = delete;

  // Uploads and presents the frame; nothing without a window (no video driver).
  void show(const platform::ui::Bitmap& frame) {
    if (!mTexture || frame.empty()) return;
    SDL_UpdateTexture(mTexture, nullptr, frame.data(), frame.stride());
    SDL_RenderCopy(mRenderer, mTexture, nullptr, nullptr);
    SDL_RenderPresent(mRenderer);
  }

 private:
  SDL_Window* mWindow = nullptr;
  SDL_Renderer* mRenderer = nullptr;
  SDL_Texture* mTexture = nullptr;
};
