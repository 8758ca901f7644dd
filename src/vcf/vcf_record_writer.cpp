#include "vcf/vcf_record_writer.h"

#include <cstdio>

#include "base/errfmt.h"
#include "base/exception.h"
#include "io/iohandle.h"
#include "vcf/vcf_writer.h"

VCFRecordWriter::VCFRecordWriter(VCFWriter& writer, Locus start, Locus end, std::string& buffer)
    : writer_(writer), start_(start), end_(end), buf_(buffer) {
  buf_.clear();
}

void VCFRecordWriter::printf(const char* fmt, ...) {
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    buf_.append(small, static_cast<size_t>(n));
    return;
  }
  const size_t at = buf_.size();
  buf_.resize(at + static_cast<size_t>(n) + 1);
  va_start(ap, fmt);
  std::vsnprintf(&buf_[at], static_cast<size_t>(n) + 1, fmt, ap);
  va_end(ap);
  buf_.resize(at + static_cast<size_t>(n));
}

void VCFRecordWriter::finish() {
  IOHandle* h = writer_.handle();
  if (h->write(buf_.data(), buf_.size()) < 0 || h->error())
    throw RuntimeError(ERRFMT("%s: Failed to write to file %s, %s\n", writer_.name().c_str(),
                              writer_.path().c_str(), h->errorString()));
  writer_.asyncCache.add(start_, end_);
}
