/*
 * Turns a file's tags into an ordered list of entries with TagLib. readAudioTags checks the path,
 * opens the file and uses its concrete TagLib type to look for an ID3v2 tag. A tag found goes to
 * readId3v2, which keeps frame order; otherwise readGeneric takes the common fields and the
 * format's own cover art. Both append through addText and addPicture, where empty values are
 * dropped.
 */
#include "platform/media/AudioTags.h"

#include <system_error>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace platform::media {
namespace {

void addText(AudioTagSet& set, TagField field, const TagLib::String& text) {
  if (text.isEmpty()) return;
  set.entries.push_back(TagEntry{field, text.to8Bit(true), {}});
}

void addPicture(AudioTagSet& set, const TagLib::ByteVector& bytes) {
  // The limit is inclusive: a picture of exactly kMaxTagPictureBytes is kept.
  if (bytes.isEmpty() || bytes.size() > kMaxTagPictureBytes) return;
  set.entries.push_back(
      TagEntry{TagField::Picture, {}, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

void readId3v2(AudioTagSet& set, TagLib::ID3v2::Tag* tag) {
  set.id3 = true;
  for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
    const TagLib::ByteVector id = frame->frameID();
    if (id == "TIT2") {
      addText(set, TagField::Title, frame->toString());
    } else if (id == "TPE1") {
      addText(set, TagField::Artist, frame->toString());
    } else if (id == "TALB") {
      addText(set, TagField::Album, frame->toString());
    } else if (id == "TCON") {
      addText(set, TagField::Genre, frame->toString());
    } else if (id == "APIC") {
      // The frame id does not prove the object's class, so a frame TagLib holds as another type is
      // skipped here.
      if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
        addPicture(set, picture->picture());
      }
    }
  }
}

void readGeneric(AudioTagSet& set, TagLib::File* file) {
  TagLib::Tag* tag = file->tag();
  if (tag) {
    addText(set, TagField::Title, tag->title());
    addText(set, TagField::Artist, tag->artist());
    addText(set, TagField::Album, tag->album());
  }
  if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
    if (mp4->tag() && mp4->tag()->contains("covr")) {
      for (const auto& art : mp4->tag()->item("covr").toCoverArtList()) addPicture(set, art.data());
    }
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    for (auto* picture : flac->pictureList()) addPicture(set, picture->data());
  } else if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(tag)) {
    // This branch tests the tag rather than the file, so it serves Ogg files whose tag is a Vorbis
    // comment; a null tag simply fails the cast.
    for (auto* picture : xiph->pictureList()) addPicture(set, picture->data());
  }
}

}  // namespace

AudioTagSet readAudioTags(const std::filesystem::path& path) {
  AudioTagSet set;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return set;
  // False skips the audio properties (length, bitrate), which nothing here uses.
  TagLib::FileRef ref(path.c_str(), false);
  TagLib::File* file = ref.file();
  if (!file || !file->isValid()) return set;
  TagLib::ID3v2::Tag* id3 = nullptr;
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    // Only the ID3v2 tag: an ID3v1 block at the end is the caller's to decode.
    if (!mpeg->hasID3v2Tag()) return set;
    id3 = mpeg->ID3v2Tag(false);
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    // Without an ID3v2 tag id3 stays null and the file goes on to readGeneric, whereas an MPEG
    // file has already returned.
    if (wav->hasID3v2Tag()) id3 = wav->ID3v2Tag();
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    if (aiff->hasID3v2Tag()) id3 = aiff->tag();
  }
  if (id3) {
    readId3v2(set, id3);
  } else {
    readGeneric(set, file);
  }
  return set;
}

}  // namespace platform::media
