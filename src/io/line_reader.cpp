#include "io/line_reader.h"

#include "io/iohandle.h"

int LineReader::next(std::string& line) {
  line.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t n = in_->read_until(chunk, sizeof chunk, '\n');
    if (n < 0) return -1;
    if (n == 0) return line.empty() ? 0 : 1;
    line.append(chunk, static_cast<size_t>(n));
    if (chunk[n - 1] == '\n') return 1;
  }
}

const char* LineReader::errorString() const { return in_->errorString(); }
