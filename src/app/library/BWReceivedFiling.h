// Where a completed item of a received record is filed: photos and videos into the photo
// library (while the automatic import is on), songs into the music, vCard files into the
// contacts; any other file stays where it was received. The command line's receive and the
// receive screen both file every completed item through here, whichever transport carried
// it; each shows the answers its own way.
//
// An item received before (the catalogue has its row) and still where it was filed is not
// filed again: a second receive of the same photo does not make a second asset.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/content/BWContentItem.h"
#include "app/library/BWAssetsLoader.h"
#include "app/library/BWContentAgent.h"
#include "app/library/BWFileImporter.h"
#include "app/library/BWRecord.h"

class BWReceivedFiling {
 public:
  // What an earlier receive of the item left.
  struct Earlier {
    BWItemRow row;            // the catalogue's row of it
    bool inLibrary = false;   // a photo or video: filed as an asset of the photo library
    BWAssetPtr asset;         // that asset, while the library still has it
    bool stillFiled = false;  // its asset, or its file, is still there: nothing is filed again
  };

  // The earlier receive of the record's item, when the catalogue has one whose file was
  // filed (a row whose file was deleted is no earlier receive). Any thread but the database's.
  static std::optional<Earlier> earlier(const BWRecord& view, const std::string& itemId);

  // Files the item received at the stored path. When an earlier receive left it filed,
  // `before` (when set) hears of that earlier receive first, on this thread, and when that
  // one is still filed nothing else happens and false is returned. Otherwise the importer
  // files it, one item at a time across the process, and its answer comes to `answered` (see
  // BWFileImporter for the thread); true then.
  static bool file(const BWRecordPtr& view, const std::string& itemId, const std::string& path,
                   const std::function<void(const Earlier&)>& before,
                   BWFileImporter::AppComplete answered);

  // Whether the path names an asset of the photo library rather than a file.
  static bool isAssetUrl(const std::string& path);
};
