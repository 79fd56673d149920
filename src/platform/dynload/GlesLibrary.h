/*
 * Names the OpenGL ES functions once in a macro list and expands it into a struct with one member
 * for each, which gles() fills and returns.
 */
#pragma once

// OpenGL ES 2.0 (the video player's pictures), opened on first use (SharedLibrary.h).

#include <GLES2/gl2.h>

#include "platform/dynload/SharedLibrary.h"

// clang-format off
#define BW_GLES_FUNCTIONS(X)                                                                    \
  X(glActiveTexture) X(glAttachShader) X(glBindAttribLocation) X(glBindFramebuffer)             \
  X(glBindTexture) X(glCheckFramebufferStatus) X(glClear) X(glClearColor) X(glCompileShader)    \
  X(glCreateProgram) X(glCreateShader) X(glDeleteProgram) X(glDeleteShader) X(glDeleteTextures) \
  X(glDrawArrays) X(glEnableVertexAttribArray) X(glFinish) X(glGenTextures) X(glGetError)       \
  X(glGetProgramiv) X(glGetShaderiv) X(glGetUniformLocation) X(glLinkProgram) X(glPixelStorei)  \
  X(glReadPixels) X(glShaderSource) X(glTexImage2D) X(glTexParameterf) X(glTexParameteri)       \
  X(glTexSubImage2D)                                                                            \
  X(glUniform1i) X(glUniform3f) X(glUniformMatrix4fv) X(glUseProgram) X(glValidateProgram)      \
  X(glVertexAttribPointer) X(glViewport)
// clang-format on

namespace platform::dynload {

struct GlesFunctions {
  // MediaLibraries.cpp expands the same list to look the functions up, so a name added there gains
  // both its member and its lookup.
  BW_GLES_FUNCTIONS(BW_DYNLOAD_MEMBER)
};

// Later calls return the same table, so the reference can be kept.
const GlesFunctions& gles();

}  // namespace platform::dynload
