// The folder of songs exported from the music library for sending: the application's
// temporary folder itself.
#pragma once

#include <string>

class LocalFileStoreImpl {
 public:
  LocalFileStoreImpl() = delete;
  // "NSTemporaryDirectory:" (stored form).
  static std::string dirOfExportedMusic();
  // Removes every entry of that folder (files left there by others included); errors
  // are ignored.
  static void cleanExportedMusic();
};
