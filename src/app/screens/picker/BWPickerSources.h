// Where the picker's pages get their content: the shared photo-library, music and file
// loaders of the application. Tests put loaders of their own over fixture folders; the
// address book is chosen by its folder (BWContactLoader setContactsFolder).
#pragma once

#include <memory>

class BWAssetsLoader;
class BWMediaQueryLoader;
class BWFileLoader;

struct BWPickerSources {
  static std::shared_ptr<BWAssetsLoader> assetsLoader();
  static std::shared_ptr<BWMediaQueryLoader> mediaQueryLoader();
  static std::shared_ptr<BWFileLoader> fileLoader();
  // Null puts the shared loader back. Main thread.
  static void setAssetsLoader(std::shared_ptr<BWAssetsLoader> loader);
  static void setMediaQueryLoader(std::shared_ptr<BWMediaQueryLoader> loader);
  static void setFileLoader(std::shared_ptr<BWFileLoader> loader);
};
