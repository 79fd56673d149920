// The entry of the built-in video player: a player for one file with its parameters. The
// player screen installs itself as the presenter; present() hands the player to it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

// Parameter keys (each text equal to its name): the minimum and maximum buffered durations in
// seconds, and 1 to switch deinterlacing off.
inline constexpr const char* mvMovieParameterMinBufferedDuration =
    "mvMovieParameterMinBufferedDuration";
inline constexpr const char* mvMovieParameterMaxBufferedDuration =
    "mvMovieParameterMaxBufferedDuration";
inline constexpr const char* mvMovieParameterDisableDeinterlacing =
    "mvMovieParameterDisableDeinterlacing";
using mvMovieParameters = std::map<std::string, double>;

class mvMovieViewController {
 public:
  using Presenter = std::function<bool(const std::shared_ptr<mvMovieViewController>&)>;

  static std::shared_ptr<mvMovieViewController> movieViewControllerWithContentPathParameters(
      const std::string& path, const mvMovieParameters& parameters);

  const std::string& contentPath() const { return mPath; }
  const mvMovieParameters& parameters() const { return mParameters; }
  // The parameter's value, or the fallback when it is not set.
  double parameter(const std::string& key, double fallback = 0) const;

  // Shows the player through the installed presenter; false when no presenter is installed
  // or it refused.
  bool present();
  static void setPresenter(Presenter presenter);

  mvMovieViewController(std::string path, mvMovieParameters parameters)
      : mPath(std::move(path)), mParameters(std::move(parameters)) {}

 private:
  std::string mPath;
  mvMovieParameters mParameters;
  std::weak_ptr<mvMovieViewController> mSelf;
};
