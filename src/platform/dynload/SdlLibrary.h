/*
 * Keeps one list of SDL function names and expands it into a struct of function pointers, so calls
 * to SDL go through a table instead of being linked directly. The list is an X-macro:
 * BW_SDL_FUNCTIONS applies whatever macro it is given to each name, and here BW_DYNLOAD_MEMBER
 * turns each into a member. Code reaches the table through sdl().
 */
#pragma once

// The window, input and sound output layer, opened on first use (SharedLibrary.h).

#include <SDL.h>

#include "platform/dynload/SharedLibrary.h"

// clang-format off
#define BW_SDL_FUNCTIONS(X)                                                                     \
  X(SDL_CloseAudioDevice) X(SDL_CreateRenderer) X(SDL_CreateTexture) X(SDL_CreateWindow)        \
  X(SDL_DestroyRenderer) X(SDL_DestroyTexture) X(SDL_DestroyWindow) X(SDL_DisableScreenSaver)   \
  X(SDL_EnableScreenSaver) X(SDL_GL_CreateContext) X(SDL_GL_DeleteContext)                      \
  X(SDL_GL_GetDrawableSize) X(SDL_GL_MakeCurrent) X(SDL_GL_SetAttribute) X(SDL_GL_SwapWindow)   \
  X(SDL_GetAudioDeviceName) X(SDL_GetCurrentAudioDriver) X(SDL_GetError) X(SDL_GetModState) X(SDL_GetMouseState)   \
  X(SDL_GetWindowFlags) X(SDL_RaiseWindow) X(SDL_RestoreWindow) X(SDL_ShowWindow)               \
  X(SDL_InitSubSystem) X(SDL_IsScreenSaverEnabled) X(SDL_OpenAudioDevice)                       \
  X(SDL_PauseAudioDevice) X(SDL_PollEvent) X(SDL_PushEvent) X(SDL_QuitSubSystem)                \
  X(SDL_RegisterEvents) X(SDL_RenderClear) X(SDL_RenderCopy) X(SDL_RenderPresent)               \
  X(SDL_SetHint) X(SDL_StartTextInput) X(SDL_UpdateTexture) X(SDL_WaitEvent)                    \
  X(SDL_WaitEventTimeout) X(SDL_GetCurrentVideoDriver) X(SDL_GetWindowDisplayIndex)             \
  X(SDL_GetDisplayUsableBounds) X(SDL_GetCurrentDisplayMode) X(SDL_SetWindowMinimumSize)        \
  X(SDL_GetDisplayDPI)                                                                          \
  X(SDL_SetWindowSize) X(SDL_SetWindowPosition) X(SDL_GetWindowSize)                            \
  X(SDL_GetWindowSizeInPixels) X(SDL_GetWindowSurface) X(SDL_LockSurface) X(SDL_UnlockSurface)  \
  X(SDL_UpdateWindowSurfaceRects) X(SDL_GetWindowBordersSize) X(SDL_GetWindowPosition)       \
  X(SDL_StopTextInput) X(SDL_SetTextInputRect) X(SDL_GetClipboardText) X(SDL_SetClipboardText)   \
  X(SDL_free) X(SDL_CreateSystemCursor) X(SDL_SetCursor) X(SDL_FreeCursor) X(SDL_SetWindowTitle) \
  X(SDL_EventState) X(SDL_MaximizeWindow)
// clang-format on

namespace platform::dynload {

// Each member starts as nullptr and takes its type from the declaration in SDL.h, so a name that
// the header does not declare as a function fails to compile here.
struct SdlFunctions {
  BW_SDL_FUNCTIONS(BW_DYNLOAD_MEMBER)
};

// The reference is const: callers can call through the pointers but cannot replace them.
const SdlFunctions& sdl();

}  // namespace platform::dynload
