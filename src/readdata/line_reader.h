#pragma once
// Whole-line reading of a text file, plain or (for names ending in ".gz")
// compressed, for the readers of user-supplied lists. Lines come back whole,
// however long, so no reader ever examines a cut line.
#include <memory>
#include <string>

class LineReader {
 public:
  virtual ~LineReader() = default;

  // Opens path for reading; nullptr with errno set on failure.
  static std::unique_ptr<LineReader> open(const char* path);

  // Reads the next line into line (its '\n' included when present).
  // Returns 1 for a line, 0 at the end of the data, -1 on a read error.
  virtual int next(std::string& line) = 0;
  // Goes back to the first line; false on failure.
  virtual bool rewind() = 0;
  // Text of the last read error.
  virtual const char* errorString() const = 0;
};

// True when the part of name after its last '/' ends in exactly ".gz".
bool has_gz_suffix(const char* name);
