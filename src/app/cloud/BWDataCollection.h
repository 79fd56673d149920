// The transfer statistics of the usage reports.
#pragma once

#include <cstdint>

class BWDataCollection {
 public:
  // Records one finished transfer: share type 0 sent or 1 received, the content type number
  // and the size in bytes (the event "transfer" of the usage log).
  static void transferShareTypeWithContentTypeWithSize(int32_t shareType, int32_t contentType,
                                                       uint64_t size);
};
