#pragma once
// What a function that writes to a FILE* wrote, as a string.
#include <cstdio>
#include <cstdlib>
#include <string>

template <class Write>
std::string written_text(Write&& write) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  write(f);
  std::fclose(f);
  std::string s(buf, size);
  std::free(buf);
  return s;
}
