/*
 * Small helpers for progress screens: two for the banner spinner, whose hidden flag tells whether
 * it was already stopped, a lookup from record to table row, and the survey sheet, which passes
 * its answer to a callback.
 */
#include "app/screens/transfer/BWProgressScreens.h"

#include <any>
#include <utility>

#include "app/foundation/utils/BWLocalized.h"
#include "app/ui/dialogs/ActionSheet.h"

namespace ui = platform::ui;

namespace bwtransfer {

std::shared_ptr<ui::ActivityIndicator> addBannerSpinner(ui::View& banner) {
  auto spinner = std::make_shared<ui::ActivityIndicator>();
  spinner->setOutlet("activityIndicator");
  spinner->color = ui::Color::white();
  spinner->setHidden(false);
  spinner->startAnimating();
  banner.addSubview(spinner);
  return spinner;
}

void stopBannerSpinner(ui::ActivityIndicator& spinner) {
  // A second call does nothing, so this can run at every count.
  if (spinner.hidden()) return;
  spinner.stopAnimating();
  spinner.setHidden(true);
}

std::optional<ui::IndexPath> rowOfRecord(const std::vector<std::string>& historyIds,
                                         const BWRecord& record) {
  const std::string id = BWRecord::historyIdOfRecord(record);
  for (std::size_t i = 0; i < historyIds.size(); ++i) {
    // The first match wins: the second of three ids gives section 0, row 1.
    if (historyIds[i] == id) return ui::IndexPath{0, static_cast<int>(i)};
  }
  return std::nullopt;
}

void showCancelSurvey(ui::View& in, std::function<void(int reason)> answered) {
  // Copied into each button, along with answered. A parameter that holds no int, the type of the
  // reason number set below, is ignored.
  auto survey = [answered = std::move(answered)](const std::any& param) {
    if (const int* reason = std::any_cast<int>(&param)) answered(*reason);
  };
  std::vector<BWAlertButtons::Button> buttons;
  for (int i = 1; i <= 5; ++i) {
    buttons.push_back(
        {BWLocalizedString("survey_cancel_sharing_answer" + std::to_string(i)), survey, i});
  }
  auto sheet = ActionSheet::initWithTitle(BWLocalizedString("survey_cancel_sharing_question"),
                                          BWLocalizedString("survey_cancel_button_text"), {}, {},
                                          "", {}, {}, buttons);
  sheet->showInView(&in);
}

}  // namespace bwtransfer
