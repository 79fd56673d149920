/*
 * Builds the table that links picture names to file extensions and hands out one shared copy of
 * it. Rows are appended in the order written, and that order carries meaning: several extensions
 * stand in more than one row, and a lookup that takes the first match depends on the specific rows
 * coming before the broad ones near the end.
 */
#include "app/foundation/BWFileIcons.h"

namespace {

std::vector<BWFileIconRow> buildTable() {
  std::vector<BWFileIconRow> rows;
  // Adds one row per extension and derives the picture name from it: "pdf" gives the row
  // "ico_pdf_large.png" with the single extension "pdf".
  auto singles = [&rows](std::initializer_list<const char*> extensions) {
    for (const char* ext : extensions) {
      rows.push_back({std::string("ico_") + ext + "_large.png", {ext}});
    }
  };
  auto row = [&rows](const char* icon, std::initializer_list<const char*> extensions) {
    BWFileIconRow r{icon, {}};
    for (const char* ext : extensions) r.extensions.emplace_back(ext);
    rows.push_back(std::move(r));
  };
  singles(
      {"3gp", "7z", "aac", "ace", "ai", "aiff", "amr", "ape", "asf", "avi", "bak", "bat", "bmp"});
  // Must stay ahead of the ico_code_large.png row, which repeats h, c and cpp.
  row("ico_c_large.png", {"h", "c", "cpp"});
  singles({"cab", "chm"});
  row("ico_code_large.png", {"h", "c", "cpp", "m", "mm", "java", "js", "css", "hpp"});
  row("ico_compressed_large.png", {"zip", "rar"});
  singles({"dat", "dmg", "doc"});
  row("ico_document_large.png", {"txt", "rtf"});
  row("ico_docx_large.png", {"docx", "docm", "dotx", "dotm"});
  singles({"dps", "eps", "et", "exe", "f4a", "fla", "flac", "flv", "fon", "gif", "hlp"});
  row("ico_htm_large.png", {"htm", "html"});
  singles({"ipa", "iso", "jar"});
  row("ico_jpeg_large.png", {"jpg", "jpeg"});
  row("ico_key_large.png", {"p12"});
  row("ico_keynote_large.png", {"key"});
  singles({"log", "m4a",  "mid",     "mkv", "mod", "mov", "mp3",   "mp4", "mpeg", "msg",
           "msi", "note", "numbers", "ogg", "old", "otf", "pages", "pdf", "png",  "ppt"});
  row("ico_pptx_large.png", {"pptx", "pptm", "ppsx", "ppsx", "potx", "potm", "ppam"});
  singles({"psd", "rar", "rm",  "rmvb", "rp",   "rtttl", "swf", "tar", "tmp", "ttc",
           "ttf", "uue", "vsd", "wav",  "wave", "webm",  "wma", "wmf", "wmv", "xls"});
  row("ico_xlsx_large.png", {"xlsx", "xlsm", "xltx", "xltm", "xlsb", "xlam"});
  singles({"xmf", "xmin", "xml", "zip"});
  row("ic_content_contact.png", {"vcf"});
  // Catches what the rows above leave over: "mp3" already has ico_mp3_large.png, while "m4b" is
  // first named here.
  row("ico_music_large.png", {"mp3", "m4a", "m4p", "m4b", "au", "ulw", "snd", "aifc", "aiff", "aif",
                              "aac", "ac3", "ra", "ogg", "mid", "mp2"});
  row("ico_video_large.png", {"mp4", "3gp", "3gpp", "3g2", "3gp2", "rmvb", "mov", "avi", "vfw",
                              "mpg", "mpeg", "m75", "m15", "qt"});
  row("ic_content_image.png",
      {"bmp", "png", "jpg", "jpeg", "tiff", "tif", "ico", "pic", "pct", "pict", "pntg", "gif"});
  return rows;
}

}  // namespace

// The table is built on the first call, once even when threads race, and the reference stays valid
// until the program exits.
const std::vector<BWFileIconRow>& BWFileIconTable() {
  static const std::vector<BWFileIconRow> table = buildTable();
  return table;
}
