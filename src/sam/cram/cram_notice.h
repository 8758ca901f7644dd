#pragma once
// Messages of reading and decoding on standard error.
//
// Slices may be decoded ahead of their reader on another thread, for a
// reader that may never get to them. That work runs hushed: it prints
// nothing and only learns that it would have spoken, and its result is then
// dropped so that the reader does the slice itself and says what it says,
// where and when it would have without the work ahead.
#include <cstdarg>

// Prints the formatted message on standard error, or notes it while hushed.
void cram_notice(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The text as it stands, like fputs.
void cram_notice_text(const char* text);

// Whether this thread is hushed now; noting that it would have spoken.
bool cram_notice_hushed();

// Hushes the calling thread for the object's lifetime (nesting is allowed).
class CramHush {
 public:
  CramHush();
  ~CramHush();
  CramHush(const CramHush&) = delete;
  CramHush& operator=(const CramHush&) = delete;
  // Whether a message was held back since this object was made.
  bool spoke() const;

 private:
  bool outer_spoke_;
};
