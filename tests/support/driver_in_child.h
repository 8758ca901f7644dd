#pragma once
// The driver's main on the given words (the first is the program name), run
// in a forked child so that its status and output can be judged exactly.
// For test programs that link the driver's layers. With a `folder`, the
// child runs there, as a driver started in that folder would.
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/driver_main.h"
#include "support/run_in_child.h"

inline ProcessResult driver_in_child(const std::vector<std::string>& words, const std::string& folder = "") {
  return run_in_child([words, folder] {
    if (!folder.empty() && chdir(folder.c_str()) != 0) return 98;
    std::vector<std::string> w = words;
    std::vector<char*> argv;
    for (auto& s : w) argv.push_back(s.data());
    argv.push_back(nullptr);
    return driver_main(static_cast<int>(w.size()), argv.data());
  });
}
