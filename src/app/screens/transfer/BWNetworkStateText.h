// The line that tells which network the scan screens share on: a wireless network by its
// name as Wi-Fi, a wired or virtual LAN as a network (it is no Wi-Fi), the own hotspot, or
// that there is none.
#pragma once

#include <string>

#include "app/network/BWNetworkInfo.h"

std::string BWNetworkStateText(const BWNetworkInfoPtr& info);
