// What the send and the receive progress screens share: the spinner in their banner until the
// first count, the row of a record in their list, and the survey a user answers on cancelling.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/library/BWRecord.h"
#include "platform/ui/view/ImageView.h"
#include "platform/ui/view/TableView.h"

namespace bwtransfer {

// A white spinner, running, added to the banner (outlet activityIndicator).
std::shared_ptr<platform::ui::ActivityIndicator> addBannerSpinner(platform::ui::View& banner);

// Stops and hides the spinner once the screen has counts to show instead.
void stopBannerSpinner(platform::ui::ActivityIndicator& spinner);

// The row of a record in a list of history ids (section 0); none when it is not listed.
std::optional<platform::ui::IndexPath> rowOfRecord(const std::vector<std::string>& historyIds,
                                                   const BWRecord& record);

// The cancel survey: five reasons and a button that cancels the survey (and nothing else).
// `answered` hears the reason chosen, 1 to 5.
void showCancelSurvey(platform::ui::View& in, std::function<void(int reason)> answered);

}  // namespace bwtransfer
