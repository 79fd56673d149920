// The image picker: the photo library, shown as a grid of its photos and videos (newest first,
// the saved photos before the albums), or the camera, which takes one picture. The chosen
// picture or video is handed to the delegate, which dismisses the picker; Cancel reports a
// cancel. It hides the status bar.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/base/BWViewController.h"
#include "platform/image/Image.h"
#include "platform/photos/PhotoLibrary.h"

namespace platform::ui {
class Button;
class Label;
class ScrollView;
}  // namespace platform::ui

constexpr const char* kBWMediaTypeImage = "public.image";
constexpr const char* kBWMediaTypeMovie = "public.movie";

// What was picked: its media type, and the library asset's URL and file, or the camera's
// picture.
struct BWPickedMedia {
  std::string mediaType;
  std::string assetURL;
  std::filesystem::path filePath;
  std::optional<platform::Image> image;
};

class BWImagePickerController;

class BWImagePickerDelegate {
 public:
  virtual ~BWImagePickerDelegate() = default;
  virtual void imagePickerControllerDidFinishPickingMediaWithInfo(BWImagePickerController& picker,
                                                                  const BWPickedMedia& info) = 0;
  virtual void imagePickerControllerDidCancel(BWImagePickerController& picker) = 0;
};

class BWImagePickerController : public BWViewController {
 public:
  enum class Source { PhotoLibrary, Camera };
  static constexpr std::size_t kMaxShown = 120;

  explicit BWImagePickerController(Source source) : mSource(source) {}
  const char* className() const override { return "BWImagePickerController"; }

  // The photo library pickers read: the shared photo library unless tests set one.
  static std::shared_ptr<platform::photos::PhotoLibrary> photoLibrary();
  static void setPhotoLibraryOverride(std::shared_ptr<platform::photos::PhotoLibrary> library);
  // Whether the source exists on this device, and the media types it offers now.
  static bool isSourceTypeAvailable(Source source);
  static std::vector<std::string> availableMediaTypes(Source source);

  std::vector<std::string> mediaTypes;
  bool allowsEditing = false;
  // Zero: full screen. Set (400 x 400) for the older tablet look, where the picker shows as a
  // panel of that size in the middle of the screen.
  platform::ui::Size preferredContentSize;
  std::weak_ptr<BWImagePickerDelegate> delegate;

  bool prefersStatusBarHidden() const { return true; }
  platform::ui::ViewController* childViewControllerForStatusBarHidden() const { return nullptr; }

  void loadView() override;
  void viewDidLoad() override;

  // The assets shown (library source), in grid order.
  const std::vector<platform::photos::Asset>& shownAssets() const { return mAssets; }
  // Picks the shown asset at the index, or takes a picture with the camera.
  void pickAssetAtIndex(std::size_t index);
  void takePicture();
  void cancel();

 private:
  void buildLibraryGrid();
  // Lays the bar, the grid or the shutter out for the window's size now.
  void layoutScreen();
  Source mSource;
  std::vector<platform::photos::Asset> mAssets;
  std::shared_ptr<platform::ui::ScrollView> mGrid;
  std::vector<std::shared_ptr<platform::ui::Button>> mCells;  // the grid's, in asset order
  std::shared_ptr<platform::ui::View> mContent;  // the whole view, or the panel in it
  std::shared_ptr<platform::ui::View> mBar;
  std::shared_ptr<platform::ui::Label> mHeading;
  std::shared_ptr<platform::ui::Button> mBack, mShoot;
};
