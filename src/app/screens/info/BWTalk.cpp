/*
 * Turns a message into what its bubble shows and how much room that takes. The measuring works on
 * the shown text and date, and both the shown text and the last measurement are cached, so content
 * and datetime must be set before the first call.
 */
#include "app/screens/info/BWTalk.h"

#include <algorithm>
#include <string_view>

#include "app/foundation/text/BWString.h"
#include "app/foundation/utils/BWUtils.h"
#include "core/common/DisplayText.h"
#include "core/common/StringUtils.h"

namespace {
const platform::Font kTextFont{"Sans", 13, false};
const platform::Font kDateFont{"Sans", 11, false};
}  // namespace

std::string BWTalk::description() const {
  return "BWTalk[talkType=" + std::to_string(talkType) +
         ", datetime=" + (datetime ? BWUtils::stringUiDateFromDate(*datetime) : "(null)") +
         ", content=" + content + "]";
}

const std::string& BWTalk::shownContent() const {
  if (!mShown) {
    // Escaping can only lengthen the text: the part escaped is bounded first.
    std::string escaped = sdk::common::escapeLinesForDisplay(
        std::string_view(content).substr(0, std::min(content.size(), kMaxShownBytes)));
    if (content.size() > kMaxShownBytes || escaped.size() > kMaxShownBytes) {
      // 20000 plain letters are cut to 16381 bytes, and "…" takes 3 more in UTF-8, which makes
      // exactly 16384.
      escaped = sdk::common::sanitizeUtf8(escaped, kMaxShownBytes - 3) + "\u2026";
    }
    mShown = std::move(escaped);
  }
  return *mShown;
}

std::string BWTalk::shownDate() const {
  return datetime ? BWUtils::stringUiDateFromDate(*datetime) : std::string();
}

const BWTalk::Measure& BWTalk::measure(double width) const {
  // Only the last width is kept; the initial -1 matches no real width, so the first call measures.
  if (mMeasure.width != width) {
    mMeasure.width = width;
    mMeasure.text = BWString::fitSizeWithFont(shownContent(), kTextFont, {width, 0});
    // No date, no line for it (the welcome).
    const std::string date = shownDate();
    mMeasure.dateHeight =
        date.empty() ? 0 : BWString::fitSizeWithFont(date, kDateFont, {width, 0}).height;
  }
  return mMeasure;
}
