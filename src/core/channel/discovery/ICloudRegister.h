// The application's link to the relay server (registration, and whether its peer list
// is in use). The share channel hands it to each message channel it makes; peer
// discovery calls it.
#pragma once

#include "core/channel/discovery/PeerDeviceDiscovery.h"  // declares sdk::channel::ICloudRegister
