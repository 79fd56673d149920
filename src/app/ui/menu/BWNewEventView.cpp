/*
 * Builds the red dot and keeps it hidden or shown as the feedback, version and page-visit state
 * demands. Five notifications lead to onHasNewEvent, which queues a fresh hasNewEvent check on the
 * main loop. The notifications carry no state into the view; the check reads the services and
 * stored flags again.
 */
#include "app/ui/menu/BWNewEventView.h"

#include "app/cloud/BWConfig.h"
#include "app/cloud/BWFeedbackService.h"
#include "app/foundation/system/BWThreadUtils.h"
#include "app/foundation/system/BWUserDefaultUtils.h"
#include "app/ui/menu/BWLeftNavigateController.h"

std::shared_ptr<BWNewEventView> BWNewEventView::make(platform::ui::Rect frame) {
  auto view = std::make_shared<BWNewEventView>(frame);
  view->setImage(platform::ui::UiImage::named("ic_red_dot"));
  view->setOutlet("newEventView");
  std::weak_ptr<BWNewEventView> weak = view;
  auto& center = platform::notify::NotificationCenter::defaultCenter();
  for (const char* name :
       {BWConfig::kDiscoverNewVersion, BWFeedbackService::kNewFeedback,
        kBWNotificationAccessVotePage, kBWNotificationAccessBBS, kBWNotificationAccessConnectPC}) {
    // The view owns the registrations, while the callbacks hold it weakly and so don't keep it
    // alive.
    view->mObservers.push_back(
        center.addObserver(name, [weak](const platform::notify::Notification&) {
          if (auto v = weak.lock()) v->onHasNewEvent();
        }));
  }
  // Read after subscribing, so a change in between isn't missed.
  view->setHidden(!hasNewEvent());
  return view;
}

bool BWNewEventView::hasNewEvent() {
  // The forum flag counts only where the forum is offered; elsewhere it would keep the dot lit.
  return BWFeedbackService::defaultService()->hasNewFeedback() ||
         BWConfig::defaultConfig()->hasNewVersion() || !BWUserDefaultUtils::getAccessVotePage() ||
         (BWNeedShowBBS() && !BWUserDefaultUtils::getAccessBBS()) ||
         !BWUserDefaultUtils::getAccessConnectPC();
}

void BWNewEventView::onHasNewEvent() {
  std::weak_ptr<platform::ui::View> weak = weak_from_this();
  BWThreadUtils::mainAsyncRun([weak] {
    if (auto v = weak.lock()) v->setHidden(!hasNewEvent());
  });
}
