// The album grid: one album of the photo library as a grid of thumbnails, the album a received
// photo or video collection was saved into. The receive screen and the history open it
// ("receiver_view_album", "history_view_album") after setting the album's name and which kinds
// it shows (showImage for a photo collection, showVideo for a video one).
//
// Tapping a photo opens the photo viewer ("album_view_photo") at that photo, paging over the
// album's photos with this screen as the viewer's data source; with both kinds shown the
// viewer pages over the photos alone, starting at the tapped one's place among them. Tapping a
// video plays the library's file of it (in the video player once there is one; until then the
// desktop previews or opens it).
//
// The album loads once, off the main loop, with a busy toast over the screen; an album that
// does not exist, cannot be read or is empty shows the placeholder "no_data_album" and no grid.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/content/BWAssetItem.h"
#include "app/content/BWGroup.h"
#include "app/screens/viewers/BWViewAlbumControllerInput.h"
#include "app/screens/viewers/BWViewPhotoControllerDatasource.h"
#include "app/ui/base/BWViewController.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/text/Label.h"
#include "platform/ui/view/CollectionView.h"

class BWAssetsLoader;
class BWNoDataView;

class BWViewAlbumController : public BWViewController,
                              public BWViewAlbumControllerInput,
                              public BWViewPhotoControllerDatasource,
                              public platform::ui::CollectionViewDataSource,
                              public platform::ui::CollectionViewDelegate {
 public:
  static constexpr const char* kSceneId = "BWViewAlbumController";
  // The banner's bar of controls, under the phone's status bar (none on the desktop); the
  // banner reaches from the top of the screen to the bar's foot.
  static constexpr double kBannerBarHeight = 44;
  static double bannerHeight() { return statusBarHeight() + kBannerBarHeight; }
  static constexpr double kItemSide = 78;
  static constexpr double kItemSidePad = 126;
  static constexpr double kSpacing = 2;

  BWViewAlbumController();
  const char* className() const override { return "BWViewAlbumController"; }
  // Registers the scene, the cell's interface file and the transitions that open the grid.
  static void registerScene();
  // The loader albums come from (null: the shared one).
  static void setAssetsLoader(std::shared_ptr<BWAssetsLoader> loader);
  // What plays a tapped video's file (an absolute path); false when nothing could. By default
  // the video player when one is installed, else the desktop's preview or opening.
  static void setVideoOpener(std::function<bool(const std::string& path)> opener);

  const std::string& albumName() const { return mAlbumName; }
  void setAlbumName(const std::string& name) override { mAlbumName = name; }
  bool showImage() const { return mShowImage; }
  void setShowImage(bool show) override { mShowImage = show; }
  bool showVideo() const { return mShowVideo; }
  void setShowVideo(bool show) override { mShowVideo = show; }
  const BWGroupPtr& group() const { return mGroup; }

  void loadView() override;
  void viewDidLoad() override;
  void prepareForSegue(platform::ui::Segue& segue, void* sender) override;
  void clickBack();
  void loadData();
  // Opens the child at the row: a video plays, anything else opens the viewer.
  void openItemAtRow(int row);

  // The grid.
  int collectionViewNumberOfItemsInSection(platform::ui::CollectionView&, int section) override;
  std::shared_ptr<platform::ui::CollectionViewCell> collectionViewCellForItemAtIndexPath(
      platform::ui::CollectionView& grid, platform::ui::IndexPath ip) override;
  void collectionViewDidSelectItemAtIndexPath(platform::ui::CollectionView& grid,
                                              platform::ui::IndexPath ip) override;

  // The viewer's data source: the album's photos, no marks.
  bool viewPhotoControllerCanSelectd() override { return false; }
  std::uint32_t viewPhotoControllerNumberOfPhoto() override;
  std::string viewPhotoControllerTitleForIndex(std::uint32_t index) override;
  std::optional<platform::Image> viewPhotoControllerImageForIndex(std::uint32_t index) override;
  ImageLoader viewPhotoControllerImageLoaderForIndex(std::uint32_t index) override;

  // Outlets.
  std::weak_ptr<platform::ui::CollectionView> collectionView;
  std::weak_ptr<platform::ui::Label> lblTitle;
  std::weak_ptr<BWNoDataView> noDataView;

 private:
  void layoutScreen();
  platform::ui::Rect placeholderFrame(const platform::ui::Rect& grid) const;
  void groupLoaded(BWGroupPtr group);
  BWAssetItemPtr childAt(int row) const;
  std::shared_ptr<BWPhotoItem> photoAt(std::uint32_t index) const;
  // The grid's layout for its width.
  platform::ui::FlowLayout flowLayout(double width) const;

  std::string mAlbumName;
  bool mShowImage = false;
  bool mShowVideo = false;
  BWGroupPtr mGroup;
  // The group's children, and its photos in their order (what the viewer pages over).
  std::vector<BWAssetItemPtr> mChildren;
  std::vector<std::shared_ptr<BWPhotoItem>> mPhotos;
  std::shared_ptr<platform::ui::Toast> mToast;
  double mGridWidth = 0;
};
