// The bytes of one offered file that went out to its receiver, as the union of the ranges
// its servings delivered. A file counts as served whole only when that union covers every
// byte: a request for its last bytes (a range, or a resume from near its end) serves those
// bytes and nothing before them, however many such requests there are. The servings of one
// offer are all that counts: bytes a receiver kept from an earlier offer were served to
// another record.
#pragma once

#include <cstdint>
#include <map>

namespace sdk::channel {

class ServedRanges {
 public:
  // Notes [from, to) of a file of `total` bytes as served (a range outside the file is cut
  // to it). A file whose length changed since the earlier servings starts over: their bytes
  // were of another version. True when every byte is now served (an empty file once any of
  // its servings is noted).
  bool add(int64_t total, int64_t from, int64_t to);
  // Whether every byte of the file was served.
  bool whole() const;
  // Bytes served (each once, however often it was served).
  int64_t servedBytes() const;

 private:
  int64_t mTotal = -1;  // -1: nothing noted yet
  // Disjoint, non-adjacent ranges, by their first byte: first -> one past the last.
  std::map<int64_t, int64_t> mRanges;
};

}  // namespace sdk::channel
