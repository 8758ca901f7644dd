#pragma once
// Everything a print function wrote to a FILE*, for tests of help, usage
// and dump output in every layer.
#include <cstdio>
#include <cstdlib>
#include <string>

template <class F>
std::string printed(F&& print) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  print(f);
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}
