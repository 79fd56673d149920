// The thin light-grey line along the bottom edge of a header that sets it off from the list or
// page below it (the about page's header, the receiver list's title).
#pragma once

#include "platform/ui/draw/Painter.h"
#include "platform/ui/view/Geometry.h"

// Strokes the line across the bounds' width at their bottom, in the painter's state as it is.
inline void BWDrawBottomLine(platform::ui::Painter& p, const platform::ui::Rect& b) {
  p.setColor({0.8, 0.8, 0.8, 1});
  p.setLineWidth(0.4);
  p.moveTo(0, b.size.height);
  p.lineTo(b.size.width, b.size.height);
  p.stroke();
}
