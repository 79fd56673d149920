/*
 * Converts a gesture's window location into a view's coordinates, or leaves it unconverted for
 * null.
 */
#include "platform/ui/controls/Gesture.h"

#include "platform/ui/view/View.h"

namespace platform::ui {

Point GestureRecognizer::locationInView(const View* view) const {
  return view ? view->convertPointFromView(mLocation, nullptr) : mLocation;
}

}  // namespace platform::ui
