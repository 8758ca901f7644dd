/*
 * Joins read_until chunks of up to 4096 bytes until one ends in a newline or the data ends, so an
 * unterminated last line still counts as a line.
 */
#include "io/line_reader.h"

#include "io/iohandle.h"

int LineReader::next(std::string& line) { return read(line, false); }

int LineReader::nextText(std::string& line) { return read(line, true); }

int LineReader::read(std::string& line, bool text) {
  line.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t n = in_->read_until(chunk, sizeof chunk, '\n');
    if (n < 0) return -1;
    if (n == 0) return line.empty() ? 0 : 1;
    const size_t start = line.size();
    line.append(chunk, static_cast<size_t>(n));
    if (text) {
      // Earlier chunks have passed this check already, so scanning starts at the newly added
      // bytes.
      for (size_t i = start; i < line.size(); ++i) {
        if (line[i] != '\n' && !is_text_byte(static_cast<unsigned char>(line[i]))) {
          line.resize(i + 1);
          return 2;
        }
      }
    }
    if (chunk[n - 1] == '\n') return 1;
  }
}

const char* LineReader::errorString() const { return in_->errorString(); }
