#pragma once
// Whole-line reading from a byte stream, for the readers of user-supplied
// lists and indexes. Lines come back whole however long they are, so no
// reader ever examines a cut line.
#include <string>

class IOHandle;

// A byte a line of text may hold: printable ASCII, the white space that
// separates fields (tab, carriage return, vertical tab, form feed) and any
// byte from 0x80 (names in UTF-8). NUL and the other control bytes are
// found in binary data, not in text.
inline bool is_text_byte(unsigned char c) {
  return (c >= 0x20 && c != 0x7f) || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

class LineReader {
 public:
  // Reads from in, which the caller owns and keeps open.
  explicit LineReader(IOHandle* in) : in_(in) {}

  // Reads the next line into line (its '\n' included when present).
  // Returns 1 for a line, 0 at the end of the data, -1 on a read error.
  [[nodiscard]] int next(std::string& line);
  // As next, for text: stops right after the first byte that is not text
  // (is_text_byte), which ends line, and returns 2, so that binary data is
  // told from its first chunk rather than after a "line" of gigabytes; the
  // stream is not meant to be read on.
  [[nodiscard]] int nextText(std::string& line);
  // Text of the stream's last error.
  const char* errorString() const;

 private:
  [[nodiscard]] int read(std::string& line, bool text);

  IOHandle* in_;
};
