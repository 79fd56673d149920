// Draws the file-type pictures of the files screens, the picker and the history into
// resources/images, at two pixels per point: a folded sheet in the colour of the file's family
// (documents, sheets, slides, pictures, sound, video, archives, code, programs, fonts, others)
// with its extension written on a band, for each picture src/app/foundation/BWFileIcons.cpp
// names but those of the station's (doc, xls, ppt, pdf, mov: tools/StationArtwork.cpp) and the
// archives' (compressed: tools/TransferArtwork.cpp). Each is written as NAME@2x.png and
// NAME.png, as the content icons are.
//
//   c++ -std=c++20 tools/FileTypeArtwork.cpp $(pkg-config --cflags --libs cairo) -o
//   file_type_artwork
//   ./file_type_artwork resources/images
#include "ArtworkCanvas.h"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace artwork;

const Rgb kWhite{1, 1, 1};

struct Family {
  Rgb colour;
  std::vector<std::string> extensions;
};

// The families, each with the extensions drawn in its colour.
const std::vector<Family>& families() {
  static const std::vector<Family> list = {
      {{0.25, 0.45, 0.80},
       {"doc", "docx", "dps", "et", "pages", "rtf", "note", "msg", "chm", "hlp", "document"}},
      {{0.15, 0.55, 0.30}, {"xls", "xlsx", "numbers"}},
      {{0.85, 0.40, 0.15}, {"ppt", "pptx", "keynote"}},
      {{0.80, 0.15, 0.15}, {"pdf", "eps", "ai", "psd"}},
      {{0.10, 0.60, 0.65}, {"bmp", "gif", "png", "jpeg", "wmf", "vsd"}},
      {{0.60, 0.30, 0.75},
       {"aac", "aiff", "amr", "ape", "f4a", "flac", "m4a", "mid", "mod", "mp3", "ogg", "rtttl",
        "wav", "wave", "wma", "xmf", "music"}},
      {{0.85, 0.25, 0.45},
       {"3gp", "asf", "avi", "flv", "mkv", "mov", "mp4", "mpeg", "rm", "rmvb", "swf", "webm", "wmv",
        "fla", "video"}},
      {{0.95, 0.65, 0.15}, {"7z", "ace", "cab", "dmg", "iso", "jar", "rar", "tar", "uue", "zip"}},
      {{0.30, 0.35, 0.45}, {"c", "code", "htm", "xml", "bat", "xmin"}},
      {{0.45, 0.50, 0.20}, {"exe", "msi", "ipa", "key"}},
      {{0.50, 0.40, 0.30}, {"fon", "otf", "ttc", "ttf"}},
  };
  return list;
}

Rgb colourOf(const std::string& ext) {
  for (const Family& f : families()) {
    for (const std::string& e : f.extensions) {
      if (e == ext) return f.colour;
    }
  }
  return Rgb{0.55, 0.58, 0.62};  // logs, backups, temporary and unknown data
}

// A folded sheet with the letters on a band of the colour, 60 points square.
void sheet(const std::string& name, const Rgb& colour, const std::string& letters) {
  image(
      name, 60, 60,
      [&](cairo_t* cr) {
        foldedSheet(cr, colour, 14, 34);
        // Long names shrink to the band.
        centredText(cr, letters, 31, 38, 9, kWhite, 28);
      },
      Files::ScaledAndPlain);
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (!artwork::start(argc, argv)) return 2;
  // One picture for each extension that has one of its own.
  for (const char* ext :
       {"3gp", "7z",   "aac",   "ace", "ai",  "aiff", "amr", "ape",  "asf",  "avi",     "bak",
        "bat", "bmp",  "cab",   "chm", "dat", "dmg",  "dps", "eps",  "et",   "exe",     "f4a",
        "fla", "flac", "flv",   "fon", "gif", "hlp",  "ipa", "iso",  "jar",  "log",     "m4a",
        "mid", "mkv",  "mod",   "mp3", "mp4", "mpeg", "msg", "msi",  "note", "numbers", "ogg",
        "old", "otf",  "pages", "png", "psd", "rar",  "rm",  "rmvb", "rp",   "rtttl",   "swf",
        "tar", "tmp",  "ttc",   "ttf", "uue", "vsd",  "wav", "wave", "webm", "wma",     "wmf",
        "wmv", "xmf",  "xmin",  "xml", "zip"}) {
    sheet(std::string("ico_") + ext + "_large", colourOf(ext), upper(ext));
  }
  // The pictures that stand for several extensions.
  const std::pair<const char*, const char*> shared[] = {
      {"c", "C"},       {"code", "CODE"}, {"document", "TXT"}, {"docx", "DOCX"},
      {"htm", "HTML"},  {"jpeg", "JPG"},  {"key", "KEY"},      {"keynote", "KEY"},
      {"pptx", "PPTX"}, {"xlsx", "XLSX"}, {"music", "\u266A"}, {"video", "\u25B6"}};
  for (const auto& [family, letters] : shared) {
    sheet(std::string("ico_") + family + "_large", colourOf(family), letters);
  }
  return 0;
}
