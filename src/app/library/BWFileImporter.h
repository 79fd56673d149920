// The file importer: files a received or chosen file where its kind belongs. Photos and
// videos go into the photo library through the media save queue, songs into the received
// music folder and the media table, vCards into the address book (every card of the file);
// other files stay files. The outcome is written back to the received item, the item table
// and the transfer history, and the caller hears it once through its completion block.
//
// Four switches decide what is imported automatically; the launch sequence and the settings
// set the photo and video switches from the one automatic-import setting.
//
// Answers (AppComplete): success, content type (0 music, 1 video, 2 photo, 3 app, 4 contact,
// 5 file), a path or none, the result item or none. Photo and video answers arrive on the main
// thread (from the save queue's reports); the others on the calling thread. Every entry
// answers exactly once, except a typed contact record, which waits for the user's own command
// and is not answered here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/content/BWContentItem.h"
#include "app/content/BWMediaItem.h"
#include "app/library/BWRecord.h"

class BWFileImporter {
 public:
  using AppComplete = std::function<void(bool success, int32_t type,
                                         const std::optional<std::string>& path,
                                         const BWContentItemPtr& result)>;
  using ItemComplete = std::function<void(const BWContentItemPtr& result)>;

  static BWFileImporter& defaultImporter();
  BWFileImporter();

  // Callers that import received items one at a time hold this while they do.
  std::mutex& lock() { return mLock; }

  bool autoImportContact() const { return mAutoImportContact.load(); }
  bool autoImportMusic() const { return mAutoImportMusic.load(); }
  bool autoImportPhoto() const { return mAutoImportPhoto.load(); }
  bool autoImportVideo() const { return mAutoImportVideo.load(); }
  void setAutoImportContact(bool on) { mAutoImportContact = on; }
  void setAutoImportMusic(bool on) { mAutoImportMusic = on; }
  void setAutoImportPhoto(bool on) { mAutoImportPhoto = on; }
  void setAutoImportVideo(bool on) { mAutoImportVideo = on; }

  // One received item of an item or collection record, by the record's content type.
  void ImportBWRecordRawItemIdItemPathOnCompletion(const BWRecordPtr& record,
                                                   const std::string& rawItemId,
                                                   const std::string& itemPath,
                                                   AppComplete onCompletion);
  // A received item of another type, by the probable kind of its file.
  void importRawFileRawItemIdItemPathComplete(const BWRecordPtr& record,
                                              const std::string& rawItemId,
                                              const std::string& itemPath, AppComplete complete);
  // Writes the outcome back and answers; nothing happens for no result (neither an item nor
  // a path).
  void onImportCompleteImportRecordImportTYpeRawItemIdAppComplete(
      const BWContentItemPtr& result, const std::optional<std::string>& resultPath,
      const BWRecordPtr& record, int32_t type, const std::string& rawItemId,
      AppComplete appComplete);
  // A received song: moved into the received music folder, recorded in the media table.
  void importMusicFileMediaItemIdFilePathComplete(const BWRecordPtr& record,
                                                  const std::string& rawItemId,
                                                  const std::string& filePath,
                                                  const std::function<void(const BWMediaItemPtr&)>& complete);
  // The file browser's import commands (0 music, 1 video, 2 photo).
  void manuaImportFileImportTypeComplete(const std::string& path, int32_t type,
                                         ItemComplete complete);
  // The content type the file is imported as.
  static int32_t getPossibleType(const std::string& path);
  // The content type a received file is imported as: getPossibleType's, except that a file
  // whose name leaves no room for audio or video and that its sender did not send as music
  // or video (sentTypes: the item's type and sub-type, when the record has an item) is
  // typed by its name without being read. Reading a file as media costs milliseconds of the
  // receiver's CPU per file while the transfer runs, and a folder of thousands of ordinary
  // files would pay it for every one.
  static int32_t getReceivedType(const std::string& path, const std::vector<int32_t>& sentTypes);
  // Moves the file into the received folder of the type (its sub-folder when given); the
  // path it has afterwards (the old one when it could not be moved).
  static std::string MoveFileToSpecificFoldeContainerName(const std::string& path, int32_t type,
                                                          const std::optional<std::string>& container);
  // Records a file moved instead of imported.
  void updateUnimportPathForAssetFromPathToPath(const BWRecordPtr& record,
                                                const std::string& fromPath,
                                                const std::string& toPath);

 private:
  // The import kind of a file of the content model's type `core` (by its extension) and of
  // the file media type `mediaType`.
  static int32_t kindOfMediaType(int32_t core, int32_t mediaType);

  std::mutex mLock;
  std::atomic<bool> mAutoImportContact{true};
  std::atomic<bool> mAutoImportMusic{true};
  std::atomic<bool> mAutoImportPhoto{true};
  std::atomic<bool> mAutoImportVideo{true};
};
