// Libraries opened on first use: a function is found in whichever of the handles has it, and
// a library or function that is missing ends the program with one line saying which, as the
// dynamic loader does at start for a library linked into the program.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/dynload/AvFilterLibrary.h"
#include "platform/dynload/FFmpegLibrary.h"
#include "platform/dynload/GlesLibrary.h"
#include "platform/dynload/LameLibrary.h"
#include "platform/dynload/SdlLibrary.h"
#include "platform/dynload/SharedLibrary.h"

namespace {

using platform::dynload::functionOrExit;
using platform::dynload::openOrExit;
using platform::dynload::symbolOrExit;

TEST(SharedLibrary, AFunctionIsFoundInWhicheverHandleHasItAndCallsThrough) {
  // The maths library has no "zlibVersion" and the compression library no "cos": each name is
  // looked up in the handles in turn.
  void* maths = openOrExit("libm.so.6");
  void* zlib = openOrExit("libz.so.1");
  const auto cosine = functionOrExit<double (*)(double)>({zlib, maths}, "cos");
  EXPECT_DOUBLE_EQ(std::cos(0.5), cosine(0.5));
  const auto version = functionOrExit<const char* (*)()>({maths, zlib}, "zlibVersion");
  ASSERT_NE(nullptr, version());
  EXPECT_EQ('1', version()[0]);
  // Opening again gives the library already open.
  EXPECT_EQ(maths, openOrExit("libm.so.6"));
}

TEST(SharedLibrary, AMissingLibraryOrFunctionEndsTheProgramNamingIt) {
  EXPECT_EXIT(openOrExit("libbrindlow-no-such-library.so.0"), ::testing::ExitedWithCode(127),
              "cannot load libbrindlow-no-such-library.so.0");
  EXPECT_EXIT(symbolOrExit({openOrExit("libm.so.6")}, "bw_no_such_function"),
              ::testing::ExitedWithCode(127), "lack bw_no_such_function");
}

// Each family's sonames are made from the headers' major versions and its functions are looked
// up by name: a soname made wrong or a function the installed library lacks would end the
// program at the first video, window or export instead.
TEST(SharedLibrary, EveryMediaFamilyOpensWithAllItsFunctions) {
#define BW_EXPECT_FOUND(name) EXPECT_TRUE(family.name != nullptr) << #name;
  {
    const auto& family = platform::dynload::ffmpeg();
    BW_FFMPEG_FUNCTIONS(BW_EXPECT_FOUND)
    EXPECT_EQ(&family, &platform::dynload::ffmpeg());
  }
  {
    const auto& family = platform::dynload::avfilter();
    BW_AVFILTER_FUNCTIONS(BW_EXPECT_FOUND)
  }
  {
    const auto& family = platform::dynload::sdl();
    BW_SDL_FUNCTIONS(BW_EXPECT_FOUND)
  }
  {
    const auto& family = platform::dynload::gles();
    BW_GLES_FUNCTIONS(BW_EXPECT_FOUND)
  }
  {
    const auto& family = platform::dynload::lame();
    BW_LAME_FUNCTIONS(BW_EXPECT_FOUND)
  }
#undef BW_EXPECT_FOUND
}

}  // namespace
