// What the photo viewer pages through when it is opened from the history: the photo records of
// the loaded list, each page the record's picture under its name. No page carries a selection
// mark.
#pragma once

#include <memory>
#include <vector>

#include "app/library/BWShareRecord.h"
#include "app/screens/viewers/BWViewPhotoControllerDatasource.h"

class BWPhotoDatasource : public BWViewPhotoControllerDatasource {
 public:
  explicit BWPhotoDatasource(std::vector<BWShareRecordPtr> list) : photos(std::move(list)) {}

  bool viewPhotoControllerCanSelectd() override { return false; }
  uint32_t viewPhotoControllerNumberOfPhoto() override;
  std::string viewPhotoControllerTitleForIndex(uint32_t index) override;
  std::optional<platform::Image> viewPhotoControllerImageForIndex(uint32_t index) override;

  std::vector<BWShareRecordPtr> photos;
};
