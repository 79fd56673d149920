#pragma once

// Shared libraries opened on first use instead of at start.
//
// The media stack (the decoders, the filter graph, the window and sound layer, OpenGL ES and
// the MP3 encoder) and everything those libraries pull in are about half of what a process of
// this program has resident before it does anything, and most commands never decode, draw or
// play. Linked at start, every command pays for them; opened here, only a command that reaches
// one of their functions does. Each family's table of functions lives beside this file
// (FFmpegLibrary.h, AvFilterLibrary.h, SdlLibrary.h, GlesLibrary.h, LameLibrary.h); code calls
// through the table, e.g. ffmpeg().av_read_frame(...), and the table is filled, once and for
// every thread, by the first call.

#include <bit>
#include <initializer_list>

namespace platform::dynload {

// Opens the library of that soname (and what it needs) and returns its handle. A library that
// cannot be opened ends the program with one line naming it: the installation is incomplete,
// as when the dynamic loader cannot find a library linked at start, and no caller could go on
// without the function it was about to call.
void* openOrExit(const char* soname);

// The address of the function of that name in the first of the handles that has it; ends the
// program with one line when none has it (a library older than the one built against).
void* symbolOrExit(std::initializer_list<void*> handles, const char* name);

// The same, typed as the function pointer the caller's header declares.
template <typename Function>
Function functionOrExit(std::initializer_list<void*> handles, const char* name) {
  static_assert(sizeof(Function) == sizeof(void*),
                "a function pointer is as wide as an object pointer on this system");
  return std::bit_cast<Function>(symbolOrExit(handles, name));
}

}  // namespace platform::dynload

// Declares one member per function of a family, typed from the library's own header so that a
// call through the table is checked like a direct call.
#define BW_DYNLOAD_MEMBER(name) decltype(&::name) name = nullptr;
