#pragma once
// Every file of a folder with its bytes, for tests that a refused or failed
// run changed nothing and made nothing (hidden files included).
#include <filesystem>
#include <map>
#include <string>

#include "support/process.h"

inline std::map<std::string, std::string> folder_snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] = e.is_regular_file() ? read_file(e.path().string()) : "<not a file>";
  return files;
}
