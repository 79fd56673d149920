// The item of one song (content type music). A song is either a song of the music
// library, named by its persistent id ("i.music.sys.<id>"), exported into a file of the
// exported-music folder before it is sent; or a local audio file registered in the
// media table ("i.music.loc.<media id>").
//
// Duration (seconds, "%f" text), artist and album live in data1, data2 and data3.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/content/BWContentItem.h"

namespace platform::music {
struct Song;
}
class BWReceivedItem;

class BWMediaItem;
using BWMediaItemPtr = std::shared_ptr<BWMediaItem>;

class BWMediaItem : public BWContentItem {
 public:
  // Content type music, nothing else.
  BWMediaItem();

  static std::string itemIdWithPersistentID(int64_t persistentId);
  static std::string itemIdWithMediaId(int64_t mediaId);
  // The first free path in the exported-music folder: name.ext, then name-1.ext,
  // name-2.ext... The name is first reduced to one safe file-name component (a title
  // holding "/" or ".." cannot leave the folder). A stored path.
  static std::string filePathWithNameExt(const std::string& name, const std::string& ext);
  // A media id no media-table row can have (rows are numbered from 1 up): negative,
  // unique in the process. For a song read from a file that has no row yet.
  static int64_t processUniqueMediaId();

  // A library song: content id from its persistent id, its title (absent when it has
  // none), duration, artist, album, genre, raw extension of its file, and the export
  // path named after the title (else the file name).
  static BWMediaItemPtr initWithMediaItem(const platform::music::Song& song);
  // A local audio file (stored or absolute path): tags by BWMediaUtils; the media id of
  // the file's media-table row, else a process-unique one; the cover written once as PNG
  // beside the received thumbnails; its name by shownName.
  static BWMediaItemPtr initWithLocalFile(const std::string& path);
  // The name a song is shown under: its title, else its file's name, else "Unknown title"
  // (as "Unknown album" and "Unknown artist" name what else is missing).
  static std::string shownName(const std::optional<std::string>& title,
                               const std::optional<std::string>& path);
  // A received item: its name, path and thumbnail path; music takes duration, artist and
  // album from the core item; any other kind is read as a local file.
  static BWMediaItemPtr initWithBWReceivedItem(const BWReceivedItem& received);
  // The item of a core item: the base conversion, duration/album/artist from a music item
  // or from the tags of the file at its path, then content type music.
  explicit BWMediaItem(const sdk::content::ContentItemPtr& cppItem);

  double duration() const;
  void setDuration(double seconds);
  OptString artist() const { return data2(); }
  void setArtist(const OptString& artist) { setData2(artist); }
  OptString album() const { return data3(); }
  void setAlbum(const OptString& album) { setData3(album); }
  OptString genre() const { return mGenre; }
  void setGenre(const OptString& genre) { mGenre = genre; }
  bool contentProtected() const { return mContentProtected; }
  bool playing() const { return mPlaying; }
  void setPlaying(bool playing) { mPlaying = playing; }

  bool isSystemSource() const;
  // The number after the content id's prefix; 0 without one.
  int64_t persistentID() const;

  // The stored size, read from the file when 0; for a library song the size of its
  // exported file once there is one.
  uint64_t fileSize() const override;
  // The cached cover; else the library's cover (a library song) or the picture at the
  // thumbnail path, brought within kCoverMaxSide; cached when found.
  std::optional<Image> thumbnail() override;
  // The largest place that draws a cover is the tablet player's disc (800 pixels): a cover
  // of any size is cached no larger, so a long list of songs with huge artwork stays small.
  static constexpr int kCoverMaxSide = 800;
  void freeImage() override;
  // The library file's URL for a library song; else a file URL of the absolute path.
  std::string url() const;

  // Same class and same persistentID.
  bool isEqual(const BWContentObject& other) const;
  std::string className() const override { return "BWMediaItem"; }
  // A core music item: name (extension replaced by rawExt), size, the network id (the
  // number and "1" or "2"), path, thumbnail flag and path, time, duration in ms, album,
  // artist.
  sdk::content::ContentItemPtr toCppContentItem() override;

 private:
  bool mContentProtected = false;
  bool mPlaying = false;
  OptString mGenre;
};
