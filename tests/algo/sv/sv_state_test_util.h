#pragma once
// A detection run's shared state for the SV stage tests: a breakend table,
// its groups, and the SV file as text.
#include <cstdio>
#include <string>

#include "algo/sv/sv_call_state.h"
#include "support/printed_test_util.h"

namespace svtest {

struct StateRun {
  BreakendTable table;
  GroupTable groups;
  WordPool pool;
  SvVcfOut out;
  SvCallState state{out, table, groups};

  StateRun(uint32_t minSize = 100, uint32_t maxSize = 1000000) {
    state.minSize = minSize;
    state.maxSize = maxSize;
  }
  // What f(state) wrote to the SV file.
  template <class F>
  std::string records(F&& f) {
    return printed([&](FILE* file) {
      out.file = file;
      f(state);
      out.file = nullptr;
    });
  }
};

}  // namespace svtest
