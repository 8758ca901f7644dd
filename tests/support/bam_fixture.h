#pragma once
// BAM inputs made from SAM text in the test itself: through samtools (with
// its index) for every header it accepts, or written directly for damaged
// headers samtools refuses to write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reads/alignment_open.h"
#include "sam/bam_handle.h"
#include "sam/bam_record.h"
#include "support/process.h"
#include "support/record_builder.h"

namespace bamfix {

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

// dir/name.bam from SAM text, with its .bai unless index is false.
inline std::string make_bam(const TempDir& dir, const std::string& name, const std::string& sam,
                            bool index = true) {
  std::string samPath = dir.file(name + ".sam"), bam = dir.file(name + ".bam");
  write_file(samPath, sam);
  std::string cmd = "samtools view -b -o " + quote(bam) + " " + quote(samPath);
  if (index) cmd += " && samtools index " + quote(bam);
  ProcessResult r = run_shell(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.err;
  return bam;
}

// dir/name.bam holding only a header with this text and these targets.
inline std::string make_raw_bam(const TempDir& dir, const std::string& name, const std::string& text,
                                const std::vector<std::pair<std::string, uint32_t>>& targets) {
  const std::vector<uint8_t> bytes = testrec::OwnedHeader(text, targets).bytes();
  std::string raw = dir.file(name + ".raw"), bam = dir.file(name + ".bam");
  write_file(raw, std::string(bytes.begin(), bytes.end()));
  ProcessResult r = run_shell("bgzip -c " + quote(raw) + " > " + quote(bam));
  EXPECT_EQ(r.status, 0) << r.err;
  return bam;
}

// Opened inputs, deleted with the set.
struct Inputs {
  std::vector<std::unique_ptr<BAMHandle>> owned;
  std::vector<BAMHandle*> handles;
  void open(const std::string& path, bool index = true) {
    owned.emplace_back(BAMHandle::open(path.c_str(), nullptr, index));
    handles.push_back(owned.back().get());
  }
};

}  // namespace bamfix
