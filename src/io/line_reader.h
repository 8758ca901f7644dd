#pragma once
// Whole-line reading from a byte stream, for the readers of user-supplied
// lists and indexes. Lines come back whole however long they are, so no
// reader ever examines a cut line.
#include <string>

class IOHandle;

class LineReader {
 public:
  // Reads from in, which the caller owns and keeps open.
  explicit LineReader(IOHandle* in) : in_(in) {}

  // Reads the next line into line (its '\n' included when present).
  // Returns 1 for a line, 0 at the end of the data, -1 on a read error.
  [[nodiscard]] int next(std::string& line);
  // Text of the stream's last error.
  const char* errorString() const;

 private:
  IOHandle* in_;
};
