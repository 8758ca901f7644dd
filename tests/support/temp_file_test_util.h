#pragma once
// A test fixture with its own temporary directory, for readers whose input
// is a small file written by the test itself.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

class TempFileTest : public testing::Test {
 protected:
  // Writes `text` to the file `name` in the directory; returns its path.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_.file(name);
    write_file(path, text);
    return path;
  }
  TempDir dir_;
};
