// Listeners of reaper events (transport faults as pairs of wide texts) and the
// process-wide list they are added to.
#pragma once

#include "core/channel/transport/ReaperBridge.h"  // declares sdk::channel::IReaperListener
