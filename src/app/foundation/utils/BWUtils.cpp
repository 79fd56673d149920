// Dates, file facts and names, content types, versions, icons and the opening of files.
#include "app/foundation/utils/BWUtils.h"

#include <sys/utsname.h>
#include <time.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/foundation/BWFileIcons.h"
#include "app/foundation/system/BWImage.h"
#include "app/foundation/text/BWPathText.h"
#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtilsText.h"
#include "core/common/FileUtils.h"
#include "core/common/StringUtils.h"
#include "core/content/ContentType.h"
#include "platform/files/FileOps.h"
#include "platform/locale/LocalizedFormat.h"

namespace {

namespace files = platform::files;

// Guards the two globals below. It is held only while they are copied or replaced, never while the
// opener or reporter runs, so either of those may call the setters without locking the mutex
// twice.
std::mutex gOpenMutex;
std::shared_ptr<BWFileOpener> gOpener;
std::function<void(const std::string&, const std::string&)> gUsageReporter;

// --- dates ---

enum class DateForm { Database, Json, Screen };

// Writes the local time without a zone and drops fractions of a second. A text read back by
// parseLocal therefore gives the same moment, to the second, only under the same time zone rules.
// A time that localtime_r cannot break down gives an empty text.
std::string formatLocal(BWUtils::TimePoint date, DateForm form) {
  // Rounds down, not toward zero: half a second before the epoch becomes -1, the second it lies
  // in, where a plain cast would give 0.
  auto seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
  auto t = static_cast<time_t>(seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return {};
  char text[64];
  std::size_t n = 0;
  switch (form) {
    case DateForm::Database:
      n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
      break;
    case DateForm::Json:
      n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
      break;
    case DateForm::Screen:
      n = std::strftime(text, sizeof text, "%Y-%m-%d", &local);
      break;
  }
  return std::string(text, n);
}

std::optional<BWUtils::TimePoint> parseLocal(const std::string& text, const char* format) {
  // strptime stops at the first zero byte, so anything after one would go unnoticed.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  struct tm parsed {};
  const char* end = strptime(text.c_str(), format, &parsed);
  // The whole text must match: "2024-01-02 03:04:05x" leaves "x" over and is refused.
  if (!end || *end != '\0') return std::nullopt;
  // mktime rewrites its argument, so it works on a copy and the fields as read stay available for
  // the comparison below. The -1 lets the zone rules decide whether daylight saving time applies.
  // Only year, month and day are compared afterwards, so an hour moved across a clock change is
  // accepted.
  struct tm normalized = parsed;
  normalized.tm_isdst = -1;
  time_t t = mktime(&normalized);
  if (t == static_cast<time_t>(-1) && parsed.tm_year != 69) return std::nullopt;
  // A day the calendar does not have (30 February) is normalised by mktime: refuse it.
  if (normalized.tm_year != parsed.tm_year || normalized.tm_mon != parsed.tm_mon ||
      normalized.tm_mday != parsed.tm_mday) {
    return std::nullopt;
  }
  // The clock counts nanoseconds in 64 bits (the years 1678 to 2261): a time outside them
  // cannot be held and is no date here.
  constexpr auto kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(BWUtils::TimePoint::duration::max()).count();
  if (t >= kLimit || t <= -kLimit) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

// --- icons ---

std::optional<platform::Image> imageFromIconName(const std::string& fileName) {
  auto [name, type] = files::splitName(fileName);
  return BWImage::imageResourceNamed(name, type);
}

// --- text conversion ---

// Decodes the bytes with an ICU converter, failing on any byte sequence it cannot map.
std::optional<std::u16string> decodeStrict(const char* charset, const std::string& bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Without this callback ICU would put U+FFFD in place of bad bytes and report success, and the
  // callers could not tell a wrong charset from a right one.
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // Twice the byte count leaves room for every decoded unit; the string is cut to the real length
  // once the conversion has succeeded.
  std::u16string out(bytes.size() * 2 + 2, u'\0');
  int32_t length = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                 bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  // Closed before the status is looked at, so that the failing path releases the converter too.
  ucnv_close(converter);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  // Bytes a charset does not define (0x80 and 0xFF in GB 18030) are mapped to private-use
  // characters by ICU; text holding those was not written in that charset.
  for (char16_t unit : out) {
    // This holds for each charset passed in, so UTF-8 or UTF-16 text with a character from U+E000
    // to U+F8FF is refused as well.
    if (unit >= 0xE000 && unit <= 0xF8FF) return std::nullopt;
  }
  return out;
}

std::string utf8FromUtf16(const std::u16string& text) {
  std::string out;
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  // The first call has no buffer and only measures; it reports an overflow by design. The status
  // must be reset before the second call, because ICU functions return at once when handed a
  // failure. An unpaired surrogate becomes U+FFFD in both calls, so the measured length stays
  // right.
  u_strToUTF8WithSub(nullptr, 0, &needed, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                     nullptr, &status);
  status = U_ZERO_ERROR;
  out.resize(static_cast<std::size_t>(needed));
  u_strToUTF8WithSub(out.data(), needed, &needed, text.data(), static_cast<int32_t>(text.size()),
                     0xFFFD, nullptr, &status);
  return U_SUCCESS(status) ? out : std::string();
}

// The text of a file whose encoding can be told from its bytes: a byte-order mark of
// UTF-8 or UTF-16, or valid UTF-8.
std::optional<std::u16string> decodeDetected(const std::string& bytes) {
  auto startsWith = [&bytes](const char* mark, std::size_t n) {
    return bytes.size() >= n && std::memcmp(bytes.data(), mark, n) == 0;
  };
  // The mark is cut off before decoding, so it does not reach the text. Once a mark matches, its
  // encoding is the only one tried here.
  if (startsWith("\xEF\xBB\xBF", 3)) return decodeStrict("UTF-8", bytes.substr(3));
  if (startsWith("\xFF\xFE", 2)) return decodeStrict("UTF-16LE", bytes.substr(2));
  if (startsWith("\xFE\xFF", 2)) return decodeStrict("UTF-16BE", bytes.substr(2));
  return decodeStrict("UTF-8", bytes);
}

// The number each "."-separated part of a version begins with, as its digits without leading
// zeros ("" for 0; what follows the digits is not looked at): compared as digits, a number
// of any length.
std::vector<std::string> versionNumbers(const std::string& version) {
  std::vector<std::string> numbers;
  const std::string text = sdk::common::trim(version);
  if (text.empty()) return numbers;
  for (const std::string& part : BWString::split(text, ".")) {
    // Both searches give npos when nothing else follows, and the minimum turns that into a usable
    // length. For "10.04b.x" the parts become "10", "4" and "", and "00" becomes "" because its
    // zeros are all cut.
    const std::size_t digits = std::min(part.find_first_not_of("0123456789"), part.size());
    const std::size_t zeros = std::min(part.find_first_not_of('0'), digits);
    numbers.push_back(part.substr(zeros, digits - zeros));
  }
  return numbers;
}

long leadingInteger(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);  // NSString intValue: leading number, else 0
}

// Hands out a shared copy, so the opener stays alive for a caller that is using it even if
// setFileOpener replaces it meanwhile.
std::shared_ptr<BWFileOpener> opener() {
  std::lock_guard<std::mutex> lock(gOpenMutex);
  return gOpener;
}

}  // namespace

// --- dates ---

std::optional<BWUtils::TimePoint> BWUtils::dateFromDbString(const std::string& text) {
  return parseLocal(text, "%Y-%m-%d %H:%M:%S");
}

std::string BWUtils::stringForDbFromDate(TimePoint date) {
  return formatLocal(date, DateForm::Database);
}

std::optional<BWUtils::TimePoint> BWUtils::dateFromJson(const std::string& text) {
  return parseLocal(text, "%Y-%m-%dT%H:%M:%S");
}

std::string BWUtils::stringForJsonFromDate(TimePoint date) {
  return formatLocal(date, DateForm::Json);
}

std::string BWUtils::stringUiDateFromDate(TimePoint date) { return formatLocal(date, DateForm::Screen); }

// --- files and names ---

std::string BWUtils::filePathWithDirNameExt(const std::string& dir, const std::string& name,
                                            const std::optional<std::string>& ext) {
  // A "/" would split the name into folders and a zero byte would end the path early in system
  // calls; both become "_".
  auto safe = [](std::string text) {
    for (char& c : text) {
      if (c == '/' || c == '\0') c = '_';
    }
    return text;
  };
  std::string base = safe(name);
  std::string extension = safe(ext.value_or(""));
  // An empty name, "." and ".." would not name a file of their own in the folder: ".." becomes
  // "_..".
  if (base.empty() || base == "." || base == "..") base = "_" + base;
  std::string folder = dir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  auto candidate = [&](const std::string& stem) { return folder + "/" + stem + "." + extension; };
  std::string path = candidate(base);
  // Tries "a.txt", then "a-1.txt", "a-2.txt" and so on until a name is free. The check uses the
  // absolute path, but the path returned keeps the form in which the folder was given. Nothing is
  // created here, so two calls before the file is written return the same path.
  for (int n = 1; files::fileExists(absolutePath(path)); ++n) {
    path = candidate(base + "-" + std::to_string(n));
  }
  return path;
}

std::string BWUtils::getFileName(const std::string& path) {
  return sdk::common::WStringToString(
      sdk::common::getFileNameWithoutExtension(sdk::common::StringToWString(path)));
}

std::uint64_t BWUtils::getFileSize(const std::string& path) {
  auto attrs = files::attributes(absolutePath(path));
  // 0 stands both for an empty file and for one whose attributes cannot be read; getFileType tells
  // the two apart.
  return attrs ? attrs->size : 0;
}

std::optional<BWUtils::TimePoint> BWUtils::getFilLastModifiledDate(const std::string& path) {
  auto attrs = files::attributes(absolutePath(path));
  if (!attrs) return std::nullopt;
  return attrs->modified;
}

std::optional<std::string> BWUtils::getFileType(const std::string& path) {
  auto attrs = files::attributes(absolutePath(path));
  if (!attrs) return std::nullopt;
  switch (attrs->type) {
    case files::FileType::Regular:
      return "regular";
    case files::FileType::Directory:
      return "directory";
    case files::FileType::Symlink:
      return "symlink";
    case files::FileType::Other:
      break;
  }
  return "other";
}

std::uint64_t BWUtils::getFolderSize(const std::string& path) {
  return files::folderSize(absolutePath(path));
}

bool BWUtils::isTextFile(const std::string& path) {
  std::string ext = BWPathExtension(path);
  if (ext.empty()) return false;
  return std::string("txt,log,ini,cfg,bat").find(sdk::common::toLowerAscii(ext)) != std::string::npos;
}

// Rewrites the file in place, in an encoding that carries a byte-order mark. The parameter hides
// the method of the same name, so the path is used as given and must already be absolute. True
// means the file was rewritten or was too large to touch; false means it could not be read,
// decoded or written.
bool BWUtils::convertTextFileToCanBeView(const std::string& absolutePath) {
  constexpr std::uint64_t kLimit = 1048576;
  auto attrs = files::attributes(absolutePath);
  // Files above 1 MiB are left as they are and still count as viewable.
  if (attrs && attrs->size > kLimit) return true;
  auto bytes = files::readFile(absolutePath, kLimit);
  if (!bytes) return false;
  std::string content(bytes->begin(), bytes->end());
  if (auto text = decodeDetected(content)) {
    // The length is passed along with the bytes of the UTF-16 little-endian mark. An empty file
    // decodes as empty UTF-8 and so becomes just these two bytes.
    std::string out("\xFF\xFE", 2);
    for (char16_t unit : *text) {
      // Low byte first, to agree with the mark: "A" (0x0041) is written as 41 00.
      out.push_back(static_cast<char>(unit & 0xFF));
      out.push_back(static_cast<char>(unit >> 8));
    }
    return files::writeAtomically(absolutePath, out, files::WriteMode::Replace);
  }
  // Tried only after decodeDetected has failed, because many UTF-8 texts would also decode as GB
  // 18030, into wrong characters. The result is saved as UTF-8 with its mark, unlike the UTF-16 of
  // the branch above.
  for (const char* charset : {"GB18030", "GBK"}) {
    if (auto text = decodeStrict(charset, content)) {
      return files::writeAtomically(absolutePath, "\xEF\xBB\xBF" + utf8FromUtf16(*text),
                                    files::WriteMode::Replace);
    }
  }
  return false;
}

// --- content types ---

std::string BWUtils::contentTypeToNSString(int contentType) {
  // Both types are named as a file, so the original type cannot be told from the name afterwards.
  if (contentType == sdk::content::CONTENT_TYPE_APP || contentType == 6) {
    contentType = sdk::content::CONTENT_TYPE_FILE;
  }
  return sdk::content::contentTypeToName(static_cast<sdk::content::ContentType>(contentType));
}

int BWUtils::contentTypeFromNSString(const std::optional<std::string>& name) {
  if (!name) return sdk::content::CONTENT_TYPE_FILE;
  return sdk::content::contentTypeFromName(*name);
}

// --- versions and facts ---

int BWUtils::versionCompareTo(const std::string& a, const std::string& b) {
  const std::vector<std::string> left = versionNumbers(a);
  const std::vector<std::string> right = versionNumbers(b);
  static const std::string kZero;
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::string& x = i < left.size() ? left[i] : kZero;
    const std::string& y = i < right.size() ? right[i] : kZero;
    // Without leading zeros, the longer number is the larger.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    // With equal lengths, comparing digit by digit gives the numeric order, and no conversion can
    // overflow however long the part is.
    if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

// Each further part counts a hundredth of the one before: "5.15.3" gives 5 + 15/100 + 3/10000 =
// 5.1503. Text after the digits of a part is ignored, so "5.15.0-91-generic" gives 5.15.
float BWUtils::systemVersionFromText(const std::string& version) {
  double value = 0;
  double divisor = 1;
  for (const auto& part : BWString::split(version, ".")) {
    value += static_cast<double>(leadingInteger(part)) / divisor;
    divisor *= 100;
  }
  return static_cast<float>(value);
}

float BWUtils::systemVersion() {
  struct utsname name {};
  if (uname(&name) != 0) return 0;
  // The release of the running kernel, not the version of the distribution.
  return systemVersionFromText(name.release);
}

bool BWUtils::isPadModel(const std::string& model) { return model.find("iPad") != std::string::npos; }

std::string BWUtils::deviceModel() {
  // Worked out on the first call and kept for the life of the process; C++ makes this
  // initialisation happen once even when several threads arrive together.
  static const std::string model = [] {
    for (const char* source : {"/sys/class/dmi/id/product_name", "/proc/device-tree/model"}) {
      if (auto bytes = files::readFile(source, 4096)) {
        std::string text(bytes->begin(), bytes->end());
        // Device-tree strings end in a zero byte, which must not become part of the name. Without
        // one, find gives npos and the whole text is kept.
        text = BWString::trim(text.substr(0, text.find('\0')));
        if (!text.empty()) return text;
      }
    }
    char host[256] = {};
    // The array starts zeroed and its last byte is not offered to gethostname, so a host name that
    // is cut short still ends in a zero.
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) return std::string(host);
    return std::string("Linux");
  }();
  return model;
}

bool BWUtils::isPad() {
  static const bool pad = isPadModel(deviceModel());
  return pad;
}

std::string BWUtils::systemDisplayName() {
  std::string name = bwLocalizedText("CFBundleDisplayName");
  // A lookup that returns the key itself is taken as having found no text.
  return name.empty() || name == "CFBundleDisplayName" ? "Brindlow" : name;
}

std::string BWUtils::generateWifiInformation(const WifiState& state) {
  // A valid Wi-Fi connection wins over a hotspot when the state reports both.
  if (state.validWifi) return platform::ui::formatLocalized(bwLocalizedText("wifi_info"), {state.ssid});
  if (state.hotspotOn) return bwLocalizedText("wifi_in_hotspot");
  return bwLocalizedText("wifi_disabled");
}

// --- pictures ---

std::string BWUtils::fileIconName(const std::string& path) {
  // Tested before the name, so a folder called "notes.txt" gets the folder icon.
  if (files::isDirectory(absolutePath(path))) return "ico_folder_large.png";
  std::string ext;
  if (path.rfind("assets-library://", 0) == 0) {
    // Photo library paths carry the extension in their query. Everything after "&ext=" is taken, 5
    // being the length of that mark, so an ending of "&ext=JPG" gives "jpg".
    auto at = path.find("&ext=");
    if (at == std::string::npos) return "ic_content_unknow.png";
    ext = sdk::common::toLowerAscii(path.substr(at + 5));
  } else {
    ext = sdk::common::toLowerAscii(BWPathExtension(path));
  }
  if (!ext.empty()) {
    // The first row that lists the extension wins, so the order of the table matters if one
    // appears twice.
    for (const auto& row : BWFileIconTable()) {
      if (std::find(row.extensions.begin(), row.extensions.end(), ext) != row.extensions.end()) {
        return row.icon;
      }
    }
  }
  return "ic_content_unknow.png";
}

std::optional<platform::Image> BWUtils::fileIcon(const std::string& path) {
  return imageFromIconName(fileIconName(path));
}

std::optional<std::string> BWUtils::imageNameByUserOsType(const std::string& osType) {
  if (osType == "ios") return "ic_device_apple";
  if (osType == "android") return "ic_device_android";
  if (osType == "windows") return "ic_device_pc";
  if (osType == "wp") return "ic_device_wp";
  return std::nullopt;
}

std::optional<platform::Image> BWUtils::imageByUserOsType(const std::string& osType) {
  auto name = imageNameByUserOsType(osType);
  if (!name) return std::nullopt;
  return BWImage::imageResourceNamed(*name, "png");
}

platform::Size BWUtils::fixSizeToFrame(platform::Size size, platform::Size frame) {
  // Starting at 1 means a size is shrunk but never enlarged. The larger ratio wins and divides
  // both sides, which keeps the proportions: 400 x 300 in a 200 x 200 frame has ratios 2 and 1.5
  // and gives 200 x 150. A frame side of 0 or less sets no limit and is not divided by.
  double factor = 1;
  if (frame.width > 0) factor = std::max(factor, size.width / frame.width);
  if (frame.height > 0) factor = std::max(factor, size.height / frame.height);
  return platform::Size{size.width / factor, size.height / factor};
}

// --- opening files ---

void BWUtils::setFileOpener(std::shared_ptr<BWFileOpener> fileOpener) {
  std::lock_guard<std::mutex> lock(gOpenMutex);
  gOpener = std::move(fileOpener);
}

void BWUtils::setUsageReporter(
    std::function<void(const std::string&, const std::string&)> reporter) {
  std::lock_guard<std::mutex> lock(gOpenMutex);
  gUsageReporter = std::move(reporter);
}

// Picks one of three ways to open an existing file: the video player, the preview, or another
// application.
bool BWUtils::previewOrOpenFile(const std::string& path) {
  std::string absolute = absolutePath(path);
  if (absolute.empty() || !files::fileExists(absolute, nullptr)) return false;
  std::string ext = BWPathExtension(absolute);
  std::function<void(const std::string&, const std::string&)> reporter;
  {
    std::lock_guard<std::mutex> lock(gOpenMutex);
    reporter = gUsageReporter;
  }
  // Reported before any attempt to open, so the extension is counted even when the opening then
  // fails.
  if (reporter) reporter("open_suffix", ext);
  std::string language = bwPreferredLanguage();
  // Comes before canPreview, so under a Chinese language an "mkv" goes to the player although
  // canPreview would refuse it. The player's answer is final here: without an opener the call ends
  // with false.
  if ((language == "zh-Hans" || language == "zh-Hant") && isVideoExtension(ext)) {
    return playVideo(absolute);
  }
  if (canPreview(absolute)) {
    if (auto current = opener()) {
      current->preview(absolute);
      return true;
    }
  }
  return openFileByOtherAppWithFilePath(absolute);
}

bool BWUtils::isVideoExtension(const std::string& extension) {
  // The bars around each entry make the search match whole extensions only: "ts" is found as
  // "|ts|", whereas "mp" matches nothing although several entries begin with it.
  static const std::string kVideos =
      "|3gp|3gp|3gp2|3gpp|amv|asf|avi|axv|divx|dv|flv|f4v|gvi|gxf|m1v|m2p|m2t|m2ts|m2v|m4v|mks|mkv|"
      "moov|mov|mp2v|mp4|mpeg|mpeg1|mpeg2|mpeg4|mpg|mpv|mt2s|mts|mxf|mxg|nsv|nuv|oga|ogg|ogm|ogv|"
      "ogx|spx|ps|qt|rec|rm|rmvb|tod|ts|tts|vob|vro|webm|wm|wmv|wtv|xesc|avi|";
  // A "|" inside the extension could join two entries of the list.
  return !extension.empty() && extension.find('|') == std::string::npos &&
         kVideos.find("|" + extension + "|") != std::string::npos;
}

// The refused list is checked before the opener is asked, so the opener cannot allow these
// extensions. Without an opener nothing can be previewed.
bool BWUtils::canPreview(const std::string& path) {
  static const char* const kRefused[] = {"apk", "rmvb", "mkv", "flv", "wmv", "rm"};
  std::string ext = BWPathExtension(path);
  for (const char* refused : kRefused) {
    if (ext == refused) return false;
  }
  auto current = opener();
  std::string absolute = absolutePath(path);
  return current && !absolute.empty() && current->canPreview(absolute);
}

// Skips the canPreview check and has no fallback to another application, unlike previewOrOpenFile;
// a caller that needs the check must make it first.
bool BWUtils::previewFile(const std::string& path) {
  auto current = opener();
  const std::string absolute = absolutePath(path);
  if (!current || absolute.empty() || !files::fileExists(absolute, nullptr)) return false;
  current->preview(absolute);
  return true;
}

BWFileOpener::VideoParameters BWUtils::videoParametersFor(const std::string& path) {
  BWFileOpener::VideoParameters parameters;
  if (BWPathExtension(path) == "wmv") parameters.minBufferedDuration = 5.0;
  if (!isPad()) parameters.disableDeinterlacing = true;
  return parameters;
}

// True means that the opener was asked to play, not that playback began. The file's existence is
// not checked here; previewOrOpenFile does that before calling.
bool BWUtils::playVideo(const std::string& path) {
  auto current = opener();
  std::string absolute = absolutePath(path);
  if (!current || absolute.empty()) return false;
  current->playVideo(absolute, videoParametersFor(absolute));
  return true;
}

bool BWUtils::openFileByOtherAppWithFilePath(const std::string& path) {
  std::string absolute = absolutePath(path);
  if (absolute.empty() || !files::fileExists(absolute, nullptr)) return false;
  auto current = opener();
  // Passes on the opener's own answer, so false can mean either that no opener is set or that it
  // did not open the file.
  return current && current->openWithOtherApplication(absolute);
}
