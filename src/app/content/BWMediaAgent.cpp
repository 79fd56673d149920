/*
 * Keeps the media table in step with the local files: it reads rows into items and writes, renames
 * and deletes rows. Each operation hands the database agent its SQL or a block, together with
 * prepareTable. Rows become items in mediaByResultSet and are completed by finishRow after the
 * cursor is closed. The full-row writes share insertWithDb and updateWithDb, which need the
 * connection of a running block. The only state kept here is the gNewMusics flag.
 */
#include "app/content/BWMediaAgent.h"

#include <atomic>

#include "app/content/BWFileItem.h"
#include "app/content/BWFileManager.h"
#include "app/foundation/database/BWDatabaseAgent.h"
#include "app/foundation/database/BWDatabaseConnection.h"
#include "app/foundation/database/BWRelativePathAgent.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/utils/BWMediaUtils.h"
#include "app/foundation/utils/BWUtils.h"

namespace {

BWDatabaseAgent& agent() { return BWDatabaseAgent::databaseAgent(); }

// True from process start and after every full insert, until resetNewMusics.
std::atomic<bool> gNewMusics{true};

constexpr int32_t kFileDeletedError = 2001;

// Whether path is the folder or lies below it: exact bytes, then "/" (the rule the file
// loader's isSubFolder uses).
bool inFolder(const std::string& path, const std::string& folder) {
  // The folder must come without a trailing slash. For the folder "A/B", the paths "A/B" and
  // "A/B/c.mp3" pass, while "A/BC/c.mp3" fails because a "C" follows the prefix. The length test
  // stands first so that the next character is read only when there is one.
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

// Puts one slash at the seam, whether neither, one or both sides bring it: "A/" and "/b" give
// "A/b". An empty rest returns the folder unchanged and must be caught first, because rest.front()
// needs a character.
std::string joinComponent(const std::string& folder, const std::string& rest) {
  if (rest.empty()) return folder;
  if (!folder.empty() && folder.back() == '/') return rest.front() == '/' ? folder + rest.substr(1) : folder + rest;
  return rest.front() == '/' ? folder + rest : folder + "/" + rest;
}

// Reads the row the cursor stands on, so rs.next() must have answered true. The paths are taken as
// they are in the table; finishRow has to follow.
BWMediaItemPtr mediaByResultSet(const BWResultSet& rs) {
  auto item = std::make_shared<BWMediaItem>();
  item->setRowId(rs.longLongIntForColumn("ROWID"));
  item->setContentId(BWMediaItem::itemIdWithMediaId(rs.longLongIntForColumn("media_id")));
  // NULL and 0 both become 1, the song type. This happens only in the item; the row keeps its
  // value.
  const int32_t type = rs.columnIsNull("media_type") ? 0 : rs.intForColumn("media_type");
  item->setMediaType(type == 0 ? 1 : type);
  if (!rs.columnIsNull("duration")) {
    if (auto text = rs.stringForColumn("duration")) {
      // std::stod throws on text that is no number; such a row gets duration 0 instead of ending
      // the whole read.
      try {
        item->setDuration(std::stod(*text));
      } catch (...) {
        item->setDuration(0);
      }
    }
  }
  item->setName(rs.stringForColumn("title"));
  item->setArtist(rs.stringForColumn("artist"));
  item->setAlbum(rs.stringForColumn("album"));
  item->setGenre(rs.stringForColumn("genre"));
  item->setFilePath(rs.stringForColumn("file_path"));
  item->setThumbnailPath(rs.stringForColumn("thumb_path"));
  return item;
}

// Legacy absolute paths become stored ones, once the cursor is closed; a row without a
// title is named after its file.
void finishRow(BWMediaItem& item) {
  item.setFilePath(BWRelativePathAgent::updateFilePathToRelative(item.filePath()));
  item.setThumbnailPath(BWRelativePathAgent::updateThumbilePathToRelative(item.thumbnailPath()));
  // The name is set in the item only. Short rows written by saveFile have no title, so they get
  // their name here on each read.
  if ((!item.name() || item.name()->empty()) && item.filePath()) {
    item.setName(BWLastPathComponent(*item.filePath()));
  }
}

std::vector<BWMediaItemPtr> readRows(const std::string& sql, const BWDbArgs& args) {
  std::vector<BWMediaItemPtr> items;
  // The callback fills the local vector by reference, so this relies on syncQuery not returning
  // before the callback has run. If it is not run, the result is an empty list.
  agent().syncQuery(BWMediaAgent::prepareTable, sql, args, [&](BWResultSet& rs) {
    while (rs.next()) items.push_back(mediaByResultSet(rs));
    rs.close();
    for (auto& item : items) finishRow(*item);
  });
  return items;
}

}  // namespace

// Built on the first call, which C++ makes thread-safe for a local static. The class has no
// fields, so the temporary BWMediaAgent() objects used elsewhere work on the same table and flag.
BWMediaAgent& BWMediaAgent::sharedInstance() {
  static BWMediaAgent instance;
  return instance;
}

// IF NOT EXISTS leaves an existing table as it is, so a column added to this text does not reach a
// table created earlier. file_path has no UNIQUE constraint: one row per path depends on save and
// saveFile looking for the row before they insert.
bool BWMediaAgent::prepareTable() {
  return agent().ensureSchema(
      "media",
      {"CREATE TABLE IF NOT EXISTS media (media_id INTEGER PRIMARY KEY,hash_code TEXT,media_type INTEGER,"
       "duration REAL,play_count INTEGER,title TEXT,artist TEXT,album TEXT,genre TEXT,file_path TEXT,"
       "thumb_path TEXT)",
       "CREATE INDEX IF NOT EXISTS idx_media_hash ON media (hash_code)",
       "CREATE INDEX IF NOT EXISTS idx_media_type ON media (media_type)",
       "CREATE INDEX IF NOT EXISTS idx_media_artist ON media (artist)",
       "CREATE INDEX IF NOT EXISTS idx_media_album ON media (album)"});
}

std::vector<BWMediaItemPtr> BWMediaAgent::medias() { return readRows("SELECT *, ROWID FROM media", {}); }

std::vector<BWMediaItemPtr> BWMediaAgent::localSongs() {
  std::vector<BWMediaItemPtr> songs = BWMediaAgent().medias();
  // Filtered here and not in SQL because mediaByResultSet has already turned NULL and 0 into 1;
  // "media_type = 1" would miss those rows.
  std::erase_if(songs, [](const BWMediaItemPtr& item) { return item->mediaType() != 1; });
  return songs;
}

std::vector<BWMediaItemPtr> BWMediaAgent::mediasByType(int32_t type) {
  return readRows("SELECT *, ROWID FROM media WHERE media_type = ?", {int64_t{type}});
}

// Answers null when no row has the path. The text is compared exactly, so the caller must pass the
// stored form, not an absolute path.
BWMediaItemPtr BWMediaAgent::mediaByFilePath(const std::string& path) {
  BWMediaItemPtr item;
  agent().syncQuery(prepareTable, "SELECT *, ROWID FROM media WHERE file_path = ?", {path},
                    [&](BWResultSet& rs) {
                      if (rs.next()) item = mediaByResultSet(rs);
                      rs.close();
                      if (item) finishRow(*item);
                    });
  return item;
}

// Call it inside an update block. A next id of 0 or less counts as a failure and nothing is
// written. The content id is set before the INSERT, so after a failure the item may already carry
// an id without a row; go by the result.
bool BWMediaAgent::insertWithDb(BWMediaItem& item, BWDatabaseConnection& db) {
  const int64_t mediaId = agent().nextValueWithTable("media_id", "media");
  if (mediaId <= 0) return false;
  item.setContentId(BWMediaItem::itemIdWithMediaId(mediaId));
  const bool ok = db.executeUpdate(
      "INSERT INTO media (media_id, media_type, duration, title, artist, album, genre, file_path, thumb_path) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {mediaId, int64_t{item.mediaType()}, item.duration(), BWDbText(item.name()), BWDbText(item.artist()),
       BWDbText(item.album()), BWDbText(item.genre()), BWDbText(item.filePath()), BWDbText(item.thumbnailPath())});
  if (!ok) return false;
  // Asked only after the INSERT succeeded, since it is the new row's id that is wanted.
  item.setRowId(agent().lastRowIdOfTable("media"));
  gNewMusics = true;
  return true;
}

// The path selects the row and is not itself changed; moving a row to another path is the work of
// renameFile and renameDirectory.
bool BWMediaAgent::updateWithDb(BWMediaItem& item, BWDatabaseConnection& db) {
  return db.executeUpdate(
      "UPDATE media SET media_type = ?, duration = ?, title = ?, artist = ?, album = ?, genre = ?, thumb_path = ? "
      "WHERE file_path = ?",
      {int64_t{item.mediaType()}, item.duration(), BWDbText(item.name()), BWDbText(item.artist()),
       BWDbText(item.album()), BWDbText(item.genre()), BWDbText(item.thumbnailPath()), BWDbText(item.filePath())});
}

// Does not look for an existing row of the same path; save does.
bool BWMediaAgent::insert(BWMediaItem& item) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) { return insertWithDb(item, db); });
}

bool BWMediaAgent::update(BWMediaItem& item) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) { return updateWithDb(item, db); });
}

bool BWMediaAgent::save(BWMediaItem& item) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    // Look-up and write in one block: two uploads of one path cannot both insert.
    bool exists = false;
    {
      // The result set is closed and leaves scope before the write below touches the same table.
      BWResultSet rs = db.executeQuery("SELECT media_id FROM media WHERE file_path = ?", {BWDbText(item.filePath())});
      if (rs.next()) {
        exists = true;
        // The item takes over the id of the row it will update. With row 7 for the path, it
        // becomes the item of media_id 7 whatever id it had before; without a row, insertWithDb
        // gives it the next one.
        item.setContentId(BWMediaItem::itemIdWithMediaId(rs.longLongIntForColumn("media_id")));
      }
      rs.close();
    }
    return exists ? updateWithDb(item, db) : insertWithDb(item, db);
  });
}

// The item must be a local song, because its number is compared with media_id as it is;
// removeMedia turns library songs away before it calls this. An item built from a file without a
// row has a negative number and matches nothing.
bool BWMediaAgent::deleteByMedia(const BWMediaItem& item) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    if (!db.executeUpdate("DELETE FROM media WHERE media_id = ?", {item.persistentID()})) return false;
    // The transfer history shows the file as deleted; the history or item table may not
    // exist yet, which is no failure of the deletion.
    db.executeUpdate(
        "UPDATE history set error_code = ? WHERE content_id in (SELECT item_id FROM item WHERE file_path = ?)",
        {int64_t{kFileDeletedError}, BWDbText(item.filePath())});
    return true;
  });
}

bool BWMediaAgent::removeMedia(const BWMediaItem& item, bool* trashed) {
  // Cleared first, so that each early return below leaves a defined value.
  if (trashed) *trashed = false;
  if (item.isSystemSource()) return false;
  BWFileManager& files = BWFileManager::defaultManager();
  // The file goes first, to the trash where there is one: a file that cannot be deleted keeps
  // its row, so the song stays listed rather than vanishing while its file remains.
  if (item.filePath() && files.fileExistsAtPath(*item.filePath())) {
    std::error_code ec;
    // A failed removal stops the deletion only if the file is still there. If it has gone in the
    // meantime, the row can go too.
    if (!files.trashItemAtPathError(*item.filePath(), trashed, &ec) &&
        files.fileExistsAtPath(*item.filePath())) {
      return false;
    }
  }
  if (!BWMediaAgent().deleteByMedia(item)) return false;
  if (item.thumbnailPath() && files.fileExistsAtPath(*item.thumbnailPath())) {
    std::error_code ec;
    files.removeItemAtPathError(*item.thumbnailPath(), &ec);
  }
  return true;
}

// Writes just path and type. An existing row, even a full one, gets the new type and keeps its
// tags. A new row leaves out media_id, which the database assigns as the integer primary key, and
// does not raise gNewMusics.
bool BWMediaAgent::saveFile(const std::string& path, int32_t type) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    bool exists = false;
    {
      BWResultSet rs = db.executeQuery("SELECT file_path FROM media WHERE file_path = ?", {path});
      exists = rs.next();
      rs.close();
    }
    if (exists) return db.executeUpdate("UPDATE media SET media_type = ? WHERE file_path = ?", {int64_t{type}, path});
    return db.executeUpdate("INSERT INTO media (file_path, media_type) VALUES (?, ?)", {path, int64_t{type}});
  });
}

void BWMediaAgent::receiveAFile(const BWFileItem& item) {
  const int32_t type = item.type();
  const std::string path = item.filePath().value_or("");
  if (path.empty()) return;
  // Type 5, for example, ends here with a short row; 0 or 11 passes this test and is dropped by
  // the next one.
  if (type >= 2 && type <= 10) {
    saveFile(path, type);
    return;
  }
  if (type != 1) return;
  BWMediaItem song;
  song.setFilePath(path);
  // The tags are read before save is called, so the database block does not wait for the file to
  // be parsed.
  BWMediaUtils tags{std::optional<std::string>(path)};
  song.setName(tags.title());
  song.setArtist(tags.artist());
  song.setAlbum(tags.album());
  song.setGenre(tags.genre());
  song.setDuration(tags.duration());
  song.setThumbnailPath(item.thumbnailPath());
  song.setMediaType(1);
  save(song);
}

bool BWMediaAgent::deleteAFile(const std::string& path) {
  return agent().syncExecuteUpdate(prepareTable, "DELETE FROM media WHERE file_path = ?", {path});
}

bool BWMediaAgent::deleteDirectory(const std::string& folder) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    // Selected by exact comparison here, not by LIKE: LIKE folds ASCII case and treats
    // "_" and "%" as wildcards, and a bare prefix reaches sibling folders.
    std::vector<int64_t> ids;
    {
      BWResultSet rs = db.executeQuery("SELECT media_id, file_path FROM media", {});
      while (rs.next()) {
        if (inFolder(rs.stringForColumn("file_path").value_or(""), folder)) ids.push_back(rs.longLongIntForColumn("media_id"));
      }
      rs.close();
    }
    bool ok = true;
    // The update stands left of "&& ok" so that it runs for each id even after one has failed; the
    // other way round, the first failure would skip the rest. With no matching row the result is
    // true.
    for (int64_t id : ids) ok = db.executeUpdate("DELETE FROM media WHERE media_id = ?", {id}) && ok;
    return ok;
  });
}

bool BWMediaAgent::renameFile(const std::string& from, const std::string& to) {
  return agent().syncExecuteUpdate(prepareTable, "UPDATE media SET file_path = ? WHERE file_path = ?", {to, from});
}

bool BWMediaAgent::renameDirectory(const std::string& from, const std::string& to) {
  return agent().syncUpdate(prepareTable, [&](BWDatabaseConnection& db) {
    // All matches are read before the first is changed, so a row moved from "A" to "A/B", which
    // still lies in "A", is not met twice.
    std::vector<std::pair<int64_t, std::string>> rows;
    {
      BWResultSet rs = db.executeQuery("SELECT media_id, file_path FROM media", {});
      while (rs.next()) {
        std::string path = rs.stringForColumn("file_path").value_or("");
        if (inFolder(path, from)) rows.emplace_back(rs.longLongIntForColumn("media_id"), std::move(path));
      }
      rs.close();
    }
    bool ok = false;
    for (const auto& [id, path] : rows) {
      // inFolder has ensured that the path is at least as long as from, so substr cannot throw.
      // From "A" to "B/C", "A/x.mp3" leaves "/x.mp3" and becomes "B/C/x.mp3"; a row for "A" itself
      // leaves "" and becomes "B/C".
      ok = db.executeUpdate("UPDATE media SET file_path = ? WHERE media_id = ?",
                            {joinComponent(to, path.substr(from.size())), id});
    }
    return ok;
  });
}

// The table has rows for files only, so a new folder needs no write.
bool BWMediaAgent::createDirecrory(const std::string&) const { return true; }

bool BWMediaAgent::findNewMusics() { return gNewMusics.load(); }

void BWMediaAgent::resetNewMusics() { gNewMusics = false; }
