// What the photo viewer pages through when it is opened from the history: the photo records of
// the loaded list, each page the record's picture under its name. No page carries a selection
// mark. The records are read as their pages are shown.
#pragma once

#include <memory>
#include <vector>

#include "app/library/BWShareRecord.h"
#include "app/screens/viewers/BWViewPhotoControllerDatasource.h"

class BWPhotoDatasource : public BWViewPhotoControllerDatasource {
 public:
  // The history row ids of the photo records, in page order.
  explicit BWPhotoDatasource(std::vector<int64_t> rowIds) : photos(std::move(rowIds)) {}

  bool viewPhotoControllerCanSelectd() override { return false; }
  uint32_t viewPhotoControllerNumberOfPhoto() override;
  std::string viewPhotoControllerTitleForIndex(uint32_t index) override;
  std::optional<platform::Image> viewPhotoControllerImageForIndex(uint32_t index) override;

  std::vector<int64_t> photos;

 private:
  // The record of the page, read once while its page is the one asked for.
  BWShareRecordPtr recordAt(uint32_t index);
  uint32_t mCachedIndex = 0;
  BWShareRecordPtr mCached;
};
