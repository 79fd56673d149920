/*
 * Converts between content type numbers, their names and file extensions. Unknown input ends as a
 * plain file in each direction, so callers get a usable type without an error path. The extension
 * lookup relies on the comma-framed lists and on the order in which they are tried.
 */
#include "core/content/ContentType.h"


#include "core/common/StringUtils.h"

namespace sdk::content {

const char* const kExtensionsApp = ",apk,";
const char* const kExtensionsContact = ",vcf,";
const char* const kExtensionsAudio =
    ",mp3,mp4,m4a,m4p,m4b,au,ulw,snd,aifc,aiff,aif,aac,ac3,ra,ogg,mid,mp2,";
const char* const kExtensionsVideo =
    ",mp4,3gp,3gpp,3g2,3gp2,rmvb,mov,avi,vfw,mpg,mpeg,m75,m15,qt,";
const char* const kExtensionsImage =
    ",bmp,png,jpg,jpeg,tiff,tif,ico,pic,pct,pict,pntg,gif,";

std::string contentTypeToName(ContentType type) {
  switch (type) {
    case CONTENT_TYPE_MUSIC: return "music";
    case CONTENT_TYPE_VIDEO: return "video";
    case CONTENT_TYPE_PHOTO: return "photo";
    case CONTENT_TYPE_APP: return "app";
    case CONTENT_TYPE_CONTACT: return "contact";
    default: return "file";
  }
}

ContentType contentTypeFromName(const std::string& name) {
  // The index is cast to the type, so this order must match the enum's numbers: "photo" at 2 is
  // CONTENT_TYPE_PHOTO.
  static const char* const kNames[] = {"music", "video", "photo", "app", "contact"};
  for (int i = 0; i < 5; ++i) {
    if (equalsNoCase(name, kNames[i])) return static_cast<ContentType>(i);
  }
  return CONTENT_TYPE_FILE;
}

ContentType contentTypeFromExtension(const std::string& extension) {
  // A comma would let the needle span two list entries.
  if (extension.empty() || extension.find(',') != std::string::npos) return CONTENT_TYPE_FILE;
  // The commas force a whole-entry match: "JPG" becomes ",jpg," and is found, while "jp" becomes
  // ",jp," and is not.
  const std::string needle = "," + sdk::common::toLowerAscii(extension) + ",";
  struct Entry {
    const char* list;
    ContentType type;
  };
  // The first matching list wins, so swapping audio and video would change mp4 from music to
  // video.
  static const Entry kOrder[] = {{kExtensionsImage, CONTENT_TYPE_PHOTO},
                                 {kExtensionsAudio, CONTENT_TYPE_MUSIC},
                                 {kExtensionsVideo, CONTENT_TYPE_VIDEO},
                                 {kExtensionsApp, CONTENT_TYPE_APP},
                                 {kExtensionsContact, CONTENT_TYPE_CONTACT}};
  for (const Entry& entry : kOrder) {
    if (std::string(entry.list).find(needle) != std::string::npos) return entry.type;
  }
  return CONTENT_TYPE_FILE;
}

}  // namespace sdk::content
