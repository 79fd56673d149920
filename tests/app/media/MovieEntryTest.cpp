/*
 * Checks that a movie player keeps its path and parameters, that present() hands that same player
 * to the installed presenter, and that it answers false when none is installed.
 */
#include <gtest/gtest.h>

#include "app/media/mvMovieViewController.h"

namespace {

TEST(MovieEntry, HandsThePlayerWithItsParametersToTheInstalledPresenter) {
  auto player = mvMovieViewController::movieViewControllerWithContentPathParameters(
      "/home/u/Documents/a.wmv", {{mvMovieParameterMinBufferedDuration, 5.0},
                                  {mvMovieParameterDisableDeinterlacing, 1}});
  EXPECT_FALSE(player->present());  // nothing installed

  std::shared_ptr<mvMovieViewController> shown;
  mvMovieViewController::setPresenter([&](const std::shared_ptr<mvMovieViewController>& p) {
    shown = p;
    return true;
  });
  EXPECT_TRUE(player->present());
  ASSERT_EQ(shown, player);
  EXPECT_EQ(shown->contentPath(), "/home/u/Documents/a.wmv");
  EXPECT_EQ(shown->parameter(mvMovieParameterMinBufferedDuration), 5.0);
  EXPECT_EQ(shown->parameter(mvMovieParameterDisableDeinterlacing), 1.0);
  EXPECT_EQ(shown->parameter("other", -1), -1.0);
  // The presenter is shared by all players and its lambda refers to the local shown, so it has to
  // be removed before this function returns.
  mvMovieViewController::setPresenter(nullptr);
  EXPECT_FALSE(player->present());
}

}  // namespace
