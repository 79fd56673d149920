#include "platform/music/MusicLibrary.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <set>
#include <unordered_set>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4atom.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include "platform/http/HttpUtil.h"
#include "platform/log/PlatformLog.h"
#include "platform/media/AudioTags.h"
#include "platform/media/TextDecoding.h"
#include "platform/paths/UserDirs.h"

namespace fs = std::filesystem;

namespace platform::music {
namespace {

constexpr const char* kLogTag = "music";
std::mutex& overrideLock() {
  static std::mutex lock;
  return lock;
}
std::optional<fs::path>& folderOverride() {
  static std::optional<fs::path> folder;
  return folder;
}
MusicLibrary::ChosenFolder& chosenFolder() {
  static MusicLibrary::ChosenFolder read;
  return read;
}

std::string lowerExtension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

bool isSongExtension(const std::string& ext) {
  static const std::set<std::string> kSongs = {"mp3", "m4a", "aac", "flac", "ogg", "oga",
                                               "opus", "wav", "aif", "aiff", "m4p"};
  return kSongs.count(ext) != 0;
}

// The XDG_MUSIC_DIR line of the user-dirs file, "$HOME/" expanded; nullopt without one.
std::optional<fs::path> xdgMusicDir() {
  const char* home = std::getenv("HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path file;
  if (config && *config) {
    file = fs::path(config) / "user-dirs.dirs";
  } else if (home && *home) {
    file = fs::path(home) / ".config" / "user-dirs.dirs";
  } else {
    return std::nullopt;
  }
  return userDirsFolder(file, "MUSIC", home ? std::optional<std::string>(home) : std::nullopt);
}

// Valid UTF-8 cut to kMaxSongTextBytes at a character boundary; nullopt for empty text.
std::optional<std::string> songText(const TagLib::String& text) {
  if (text.isEmpty()) return std::nullopt;
  std::string utf8 = text.to8Bit(true);
  if (utf8.size() > kMaxSongTextBytes) {
    std::size_t cut = kMaxSongTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.resize(cut);
  }
  if (utf8.empty()) return std::nullopt;
  return utf8;
}

// The size of the leading ID3v2 tag as its header declares it (header and footer
// included); 0 without one.
uint64_t leadingId3v2Size(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[10] = {};
  if (!in.read(reinterpret_cast<char*>(header), 10)) return 0;
  if (header[0] != 'I' || header[1] != 'D' || header[2] != '3') return 0;
  const uint64_t body = (uint64_t(header[6] & 0x7F) << 21) | (uint64_t(header[7] & 0x7F) << 14) |
                        (uint64_t(header[8] & 0x7F) << 7) | uint64_t(header[9] & 0x7F);
  return 10 + body + ((header[5] & 0x10) ? 10 : 0);
}


std::optional<std::vector<uint8_t>> readSmallFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size == 0 || size > kMaxCoverBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return std::nullopt;
  }
  return bytes;
}

// The title, artist, album, comment and track of the 128-byte ID3v1 block at the end.
void readId3v1Texts(const fs::path& path, Song& song) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(-128, std::ios::end);
  char block[128];
  if (!in.read(block, 128) || std::memcmp(block, "TAG", 3) != 0) return;
  auto field = [&](int offset, int length) -> std::optional<std::string> {
    std::string raw(block + offset, static_cast<std::size_t>(length));
    raw.resize(std::min(raw.find('\0'), raw.size()));
    while (!raw.empty() && raw.back() == ' ') raw.pop_back();
    if (raw.empty()) return std::nullopt;
    auto decoded = platform::media::decodeGb18030(raw);
    if (!decoded || decoded->empty()) return std::nullopt;
    return decoded;
  };
  song.title = field(3, 30);
  song.artist = field(33, 30);
  song.album = field(63, 30);
  const bool hasTrack = block[125] == 0 && block[126] != 0;
  song.comment = field(97, hasTrack ? 28 : 30);
  song.track = hasTrack ? std::optional<int>(static_cast<unsigned char>(block[126])) : std::nullopt;
}

}  // namespace

std::string Song::assetUrl() const { return "file://" + platform::http::encodePath(path.string()); }

std::string Song::extension() const { return lowerExtension(path); }

fs::path MusicLibrary::folder() {
  ChosenFolder chosen;
  {
    std::lock_guard<std::mutex> guard(overrideLock());
    if (folderOverride()) return *folderOverride();
    chosen = chosenFolder();
  }
  if (chosen) {
    if (std::optional<fs::path> folder = chosen()) return *folder;
  }
  if (auto xdg = xdgMusicDir()) return *xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / "Music";
}

void MusicLibrary::setChosenFolder(ChosenFolder read) {
  std::lock_guard<std::mutex> guard(overrideLock());
  chosenFolder() = std::move(read);
}

void MusicLibrary::setFolder(const fs::path& folder) {
  std::lock_guard<std::mutex> guard(overrideLock());
  if (folder.empty()) {
    folderOverride().reset();
  } else {
    folderOverride() = fs::absolute(folder).lexically_normal();
  }
}

std::shared_ptr<const MusicLibrary> MusicLibrary::shared() {
  // Read once per process; later changes of the folder are not followed.
  static std::shared_ptr<const MusicLibrary> library = scan(folder());
  return library;
}

int64_t MusicLibrary::persistentIdForRelativePath(const std::string& relativePath, unsigned salt) {
  // FNV-1a over the path bytes (and the salt that resolves a collision): stable across
  // processes and machines, unlike std::hash.
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  for (unsigned char c : relativePath) mix(c);
  for (unsigned i = 0; i < salt; ++i) mix(0);
  // 0 means "no id" to the content-id parser; keep it out.
  if (hash == 0) hash = 1;
  return static_cast<int64_t>(hash);
}

namespace {

// Whether an MP4 file holds a video track (a "vide" handler in a track's media header), read
// from the atom tree with the tag library: opening every song with the demuxer instead cost
// more than reading its tags.
bool mp4HasVideoTrack(TagLib::MP4::File& file) {
  TagLib::MP4::Atoms atoms(&file);
  TagLib::MP4::Atom* moov = atoms.find("moov");
  if (!moov) return false;
  for (TagLib::MP4::Atom* track : moov->findall("trak")) {
    TagLib::MP4::Atom* handler = track->find("mdia", "hdlr");
    // The box: size and name (8), version and flags (4), pre-defined (4), handler type (4).
    if (!handler || handler->length < 20) continue;
    file.seek(handler->offset + 16);
    if (file.readBlock(4) == TagLib::ByteVector("vide", 4)) return true;
  }
  return false;
}

}  // namespace

std::optional<Song> MusicLibrary::readSong(const fs::path& path) {
  const std::string ext = lowerExtension(path);
  if (ext == "m4p") return std::nullopt;  // protected by its kind
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  if (ext == "mp3") {
    const uint64_t tagSize = leadingId3v2Size(path);
    if (tagSize > kMaxId3v2TagBytes || tagSize > size) {
      platform::logWarning(kLogTag, "skipping a song whose ID3v2 tag declares %llu bytes (file %llu bytes)",
                                static_cast<unsigned long long>(tagSize),
                                static_cast<unsigned long long>(size));
      return std::nullopt;
    }
  }
  TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Fast);
  TagLib::File* file = ref.file();
  if (!file || !file->isValid() || !ref.audioProperties()) return std::nullopt;
  const TagLib::AudioProperties* audio = ref.audioProperties();
  if (audio->lengthInMilliseconds() <= 0 && audio->bitrate() <= 0) return std::nullopt;  // no audio
  if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
    // An encrypted track reads as an unknown codec.
    if (!mp4->audioProperties() || mp4->audioProperties()->codec() == TagLib::MP4::Properties::Unknown) {
      return std::nullopt;
    }
  }
  if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file); mp4 && mp4HasVideoTrack(*mp4)) {
    return std::nullopt;
  }
  Song song;
  song.path = path;
  song.size = size;
  song.duration = audio->lengthInMilliseconds() / 1000.0;
  if (TagLib::Tag* tag = ref.tag()) {
    song.title = songText(tag->title());
    song.artist = songText(tag->artist());
    song.album = songText(tag->album());
    song.genre = songText(tag->genre());
    song.comment = songText(tag->comment());
    if (tag->track() > 0) song.track = static_cast<int>(std::min(tag->track(), 9999u));
  }
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    song.hasId3v2 = mpeg->hasID3v2Tag() && mpeg->ID3v2Tag() && !mpeg->ID3v2Tag()->frameList().isEmpty();
    // ID3v1 texts carry no encoding; this library reads them as GB 18030 (which keeps
    // ASCII as it is), not as the tag library's Latin-1.
    if (!song.hasId3v2 && mpeg->hasID3v1Tag()) readId3v1Texts(path, song);
  }
  return song;
}

std::shared_ptr<const MusicLibrary> MusicLibrary::scan(const fs::path& root) {
  auto library = std::make_shared<MusicLibrary>();
  library->mRoot = root;
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // Symlinked folders are not followed (the iterator does not follow them by default);
    // a symlinked file is read like a file.
    if (!it->is_regular_file(ec)) continue;
    if (!isSongExtension(lowerExtension(it->path()))) continue;
    files.emplace_back(it->path().lexically_relative(root).generic_string(), it->path());
  }
  // A fresh account has no Music folder yet: nothing is wrong then.
  std::error_code rootError;
  if (ec == std::errc::no_such_file_or_directory && !fs::exists(root, rootError)) {
    platform::logDebug(kLogTag, "music folder %s does not exist", root.c_str());
  } else if (ec) {
    platform::logWarning(kLogTag, "music folder listing stopped: %s", ec.message().c_str());
  }
  std::sort(files.begin(), files.end());
  std::unordered_set<int64_t> ids;
  for (auto& [relative, path] : files) {
    std::optional<Song> song = readSong(path);
    if (!song) continue;
    song->relativePath = relative;
    unsigned salt = 0;
    int64_t id = persistentIdForRelativePath(relative, salt);
    while (ids.count(id)) id = persistentIdForRelativePath(relative, ++salt);
    ids.insert(id);
    song->persistentId = id;
    library->mSongs.push_back(std::move(*song));
  }
  return library;
}

const Song* MusicLibrary::songWithPersistentId(int64_t persistentId) const {
  for (const Song& song : mSongs) {
    if (song.persistentId == persistentId) return &song;
  }
  return nullptr;
}

std::optional<std::vector<uint8_t>> MusicLibrary::artwork(const fs::path& songPath) {
  if (lowerExtension(songPath) != "mp3" || leadingId3v2Size(songPath) <= kMaxId3v2TagBytes) {
    const platform::media::AudioTagSet tags = platform::media::readAudioTags(songPath);
    for (const auto& entry : tags.entries) {
      if (entry.field == platform::media::TagField::Picture && entry.data.size() <= kMaxCoverBytes) {
        return entry.data;
      }
    }
  }
  for (const char* name : {"cover.jpg", "folder.jpg"}) {
    if (auto bytes = readSmallFile(songPath.parent_path() / name)) return bytes;
  }
  return std::nullopt;
}

}  // namespace platform::music
