/*
 * Prints messages to standard error unless the calling thread is hushed, when a thread-local flag
 * records the attempt instead.
 */
#include "sam/cram/cram_notice.h"

#include <cstdio>

namespace {
thread_local int t_hush_depth = 0;
thread_local bool t_spoke = false;
}  // namespace

void cram_notice(const char* fmt, ...) {
  if (cram_notice_hushed()) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void cram_notice_text(const char* text) {
  if (!cram_notice_hushed()) fputs(text, stderr);
}

bool cram_notice_hushed() {
  if (t_hush_depth == 0) return false;
  t_spoke = true;
  return true;
}

CramHush::CramHush() : outer_spoke_(t_spoke) {
  ++t_hush_depth;
  t_spoke = false;
}

CramHush::~CramHush() {
  --t_hush_depth;
  // A message held back inside a nested hush also counts for the outer one.
  t_spoke = t_spoke || outer_spoke_;
}

bool CramHush::spoke() const { return t_spoke; }
