#pragma once
// Asynchronous compression state of a BGZF writer (see BGZFHandle::setAsync).
#include <cstdint>

#include "readdata/bgzf_handle.h"

class BGZFHandle::AsyncState {
 public:
  // Raw blocks were written past the queue: the next block to write is idx.
  void restartAt(int64_t idx);
};
