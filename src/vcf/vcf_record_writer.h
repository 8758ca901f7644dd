#pragma once
// A cursor over a VCFWriter for one output record written text first:
// pieces are gathered in a reused buffer, then `finish` writes the line to
// the writer's handle, fails with the writer's message when the handle
// reports an error, and indexes the record as [start, end).
#include <cstdarg>
#include <cstddef>
#include <string>

#include "genome/locus.h"

class VCFWriter;

class VCFRecordWriter {
 public:
  // buffer is the caller's, reused from record to record; it is cleared here.
  VCFRecordWriter(VCFWriter& writer, Locus start, Locus end, std::string& buffer);
  VCFRecordWriter(const VCFRecordWriter&) = delete;
  VCFRecordWriter& operator=(const VCFRecordWriter&) = delete;

  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void append(const char* text, size_t n) { buf_.append(text, n); }
  void append(char c) { buf_.push_back(c); }
  void append(const std::string& text) { buf_.append(text); }
  // Writes and indexes the record; throws RuntimeError on a write error.
  void finish();

 private:
  VCFWriter& writer_;
  Locus start_;
  Locus end_;
  std::string& buf_;
};
