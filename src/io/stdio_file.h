#pragma once
// A stdio FILE held by a std::unique_ptr, closed on every path out of its
// owner's scope. For files only read: a writer that must see fclose's result
// closes the file itself.
#include <cstdio>
#include <memory>

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
