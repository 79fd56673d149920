// The photo page (asset type 1) and the video page (asset type 2) of the media picker: the
// photo library as a grid, one section per library group with a header (name, number of
// assets, select-all), one cell per asset; the first cell of the first section is the camera,
// whose shot is saved into the library and shown selected at the top of the camera-roll group.
// Pressing and holding a cell opens the photo viewer over every asset of the page, where
// assets can be selected too. A fully selected photo group is handed over as one album.
//
// An asset's selectedForUi is the truth; the page counts each item at most once, so a change
// reported again (a mark the panel cleared, then told of) changes no count and counts never
// drift or wrap. The same library asset in two groups is two items with marks of their own.
// Loaded from the interface file "BWPickerAssetView".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/content/BWAssetItem.h"
#include "app/content/BWGroup.h"
#include "app/screens/picker/BWBasePickerView.h"
#include "app/screens/picker/BWPickerAssetCells.h"
#include "app/screens/viewers/BWViewPhotoControllerDatasource.h"
#include "app/ui/base/BWImagePickerController.h"
#include "app/ui/views/BWNoDataView.h"
#include "platform/ui/controls/Toast.h"
#include "platform/ui/view/CollectionView.h"

class BWPickerAssetView : public platform::ui::View,
                          public BWBasePickerView,
                          public platform::ui::CollectionViewDataSource,
                          public platform::ui::CollectionViewDelegate,
                          public BWPickerAssetSectionDelegate,
                          public BWPickerAssetCellDelegate,
                          public BWImagePickerDelegate,
                          public BWViewPhotoControllerDatasource,
                          public BWViewPhotoControllerDelegate {
 public:
  static constexpr const char* kNibName = "BWPickerAssetView";
  static constexpr uint32_t kPhotos = 1;
  static constexpr uint32_t kVideos = 2;
  // The platform's saved-photos group: the camera roll.
  static constexpr uint32_t kSavedPhotosGroup = 16;
  static constexpr double kSelectAfterLoad = 0.5;

  using View::View;
  const char* className() const override { return "BWPickerAssetView"; }

  uint32_t assetType() const { return mAssetType; }
  void setAssetType(uint32_t type) { mAssetType = type; }
  const std::optional<std::vector<BWAssetGroupPtr>>& groups() const { return mGroups; }
  std::weak_ptr<platform::ui::CollectionView> collectionView;
  std::shared_ptr<BWNoDataView> noDataView() const { return mNoDataView.lock(); }
  uint32_t systemGroupIndex() const { return mSystemGroupIndex; }

  // Whether the photo library may be read (NO: its folder exists but cannot be read); tests
  // put their own answer (null restores it).
  static void setAuthorizationCheck(std::function<bool()> check);

  void setupUi();
  void awakeFromNib() override;
  void layoutSubviews() override;
  // The loader's answer: the library's groups in display order.
  void groupsLoaded(std::vector<BWAssetGroupPtr> groups);
  void clickCamera();
  void allSelected(bool selected);
  void updateItem(const BWAssetItemPtr& item);
  void groupIndexPathIncreaseSelected(platform::ui::IndexPath ip, bool selected);
  BWAssetItemPtr assetItemByIndexPath(platform::ui::IndexPath ip) const;
  void reloadData();
  std::optional<platform::ui::IndexPath> indexPathForGlobalIndex(uint32_t index) const;
  BWAssetItemPtr assetItemForGlobalIndex(uint32_t index) const;
  // The index path of a group's child, and the global index of an index path.
  platform::ui::IndexPath indexPathOfChild(std::size_t group, std::size_t child) const;
  uint32_t globalIndexOfIndexPath(platform::ui::IndexPath ip) const;

  // BWBasePickerView.
  void loadData() override;
  bool isLoaded() const override { return mLoaded; }
  void freeResouce() override;
  void selectAll() override { allSelected(true); }
  void deselectAll() override { allSelected(false); }
  void updateMedia(const BWContentObjectPtr& media) override;
  std::vector<BWContentObjectPtr> getSelectedMedias() override { return getSelectedItems(); }
  std::vector<BWContentObjectPtr> getSelectedItems() override;
  uint32_t numberOfItems() const override { return mNumberOfItems; }
  uint32_t numberOfSelected() const override { return mNumberOfSelected; }

  // Grid.
  int numberOfSectionsInCollectionView(platform::ui::CollectionView&) override;
  int collectionViewNumberOfItemsInSection(platform::ui::CollectionView&, int section) override;
  std::shared_ptr<platform::ui::CollectionViewCell> collectionViewCellForItemAtIndexPath(
      platform::ui::CollectionView& grid, platform::ui::IndexPath ip) override;
  std::shared_ptr<platform::ui::CollectionReusableView>
  collectionViewViewForSupplementaryElementOfKindAtIndexPath(platform::ui::CollectionView& grid,
                                                             const std::string& kind,
                                                             platform::ui::IndexPath ip) override;
  bool collectionViewShouldSelectItemAtIndexPath(platform::ui::CollectionView&,
                                                 platform::ui::IndexPath ip) override;
  void collectionViewDidSelectItemAtIndexPath(platform::ui::CollectionView&,
                                              platform::ui::IndexPath ip) override;
  void collectionViewDidDeselectItemAtIndexPath(platform::ui::CollectionView&,
                                                platform::ui::IndexPath ip) override;
  // Headers and cells.
  void pickerAssetSectionClicked(BWPickerAssetSection& header) override;
  void pickerAssetSectionSelectedAll(BWPickerAssetSection& header) override;
  void pickerAssetCellLongPressed(BWPickerAssetCell& cell) override;
  // The camera.
  void imagePickerControllerDidFinishPickingMediaWithInfo(BWImagePickerController& picker,
                                                          const BWPickedMedia& info) override;
  void imagePickerControllerDidCancel(BWImagePickerController& picker) override;
  // The photo viewer, by global index.
  bool viewPhotoControllerCanSelectd() override { return true; }
  uint32_t viewPhotoControllerNumberOfPhoto() override { return mNumberOfItems; }
  std::string viewPhotoControllerTitleForIndex(uint32_t index) override;
  std::optional<platform::Image> viewPhotoControllerImageForIndex(uint32_t index) override;
  bool viewPhotoControllerSelectedForIndex(uint32_t index) override;
  void viewPhotoControllerCurrentIndexChanged(uint32_t) override {}
  void viewPhotoControllerIndexSelected(uint32_t index, bool selected) override;

 private:
  void cameraSaved(const BWAssetItemPtr& item);
  void hideBusy();
  void placeNoDataView();
  // The mark of the child at the index path is set to the flag and its cell follows (when its
  // group is expanded); the counts are counted again.
  void setMark(platform::ui::IndexPath ip, const BWAssetItemPtr& item, bool selected,
               bool animated);
  // Counts the item of the group as selected or not: +1, -1, or 0 when it already counted
  // so. The group's and the page's counts follow.
  int32_t count(std::size_t group, const BWAssetItemPtr& item, bool selected);
  // Counts every marked item of every group afresh (a load); the difference.
  int32_t recountAll();
  std::shared_ptr<BWPickerAssetView> self();

  uint32_t mAssetType = kPhotos;
  std::optional<std::vector<BWAssetGroupPtr>> mGroups;
  bool mLoaded = false;
  uint32_t mNumberOfItems = 0;
  uint32_t mNumberOfSelected = 0;
  uint32_t mSystemGroupIndex = 0;
  // 1 when the first group opens with the camera's tile (a camera is found), else 0: read
  // when the groups load, so the grid's places stay as they were counted.
  int mCameraTile = 0;
  BWAssetItemPtr mSelectedItem;
  std::weak_ptr<BWNoDataView> mNoDataView;
  std::shared_ptr<platform::ui::Toast> mBusy;
  // The items counted as selected (held by the groups while counted).
  std::set<const BWAssetItem*> mCounted;
};

void BWRegisterPickerAssetViewNib();
