#pragma once
// A small aligned data set made by the test itself (a random reference and
// reads cut from it with qualities, names and tags), turned into CRAM files
// by samtools with the options a test names.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/process.h"

namespace cramfix {

struct Record {
  std::string name;
  int pos;  // 1-based
  std::string seq;
  std::string qual;  // phred + 33
};

struct DataSet {
  std::string ref_path;
  std::string sam_path;
  std::vector<Record> records;
};

// Writes ref.fa (one contig "chr1" of `ref_len` bases) and in.sam (sorted
// reads of 100 bases) under dir.
inline DataSet make_data_set(const TempDir& dir, int n_reads = 400, int ref_len = 20000, unsigned seed = 11) {
  std::mt19937 rng(seed);
  std::string ref;
  for (int i = 0; i < ref_len; ++i) ref += "ACGT"[rng() % 4];
  std::string fa = ">chr1\n";
  for (int i = 0; i < ref_len; i += 60) fa += ref.substr(i, 60) + "\n";
  DataSet ds;
  ds.ref_path = dir.file("ref.fa");
  write_file(ds.ref_path, fa);

  std::vector<int> starts;
  for (int i = 0; i < n_reads; ++i) starts.push_back(1 + (int)(rng() % (ref_len - 100)));
  std::sort(starts.begin(), starts.end());
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(ref_len) +
                    "\n@RG\tID:rg1\tSM:sample1\n";
  for (int i = 0; i < n_reads; ++i) {
    Record r;
    r.name = "read_" + std::to_string(rng() % 100000) + ":" + std::to_string(i);
    r.pos = starts[i];
    r.seq = ref.substr(r.pos - 1, 100);
    if (rng() % 3 == 0) r.seq[rng() % 100] = "ACGT"[rng() % 4];
    for (int k = 0; k < 100; ++k) r.qual += (char)(33 + 20 + (int)(rng() % 21) - (k > 80 ? 10 : 0));
    sam += r.name + "\t0\tchr1\t" + std::to_string(r.pos) + "\t60\t100M\t*\t0\t0\t" + r.seq + "\t" + r.qual +
           "\tRG:Z:rg1\tNM:i:" + std::to_string(i % 3) + "\tXS:Z:" + std::string(1 + i % 7, 'x') + "\n";
    ds.records.push_back(r);
  }
  ds.sam_path = dir.file("in.sam");
  write_file(ds.sam_path, sam);
  return ds;
}

// samtools view -C with the output options given ("version=3.0,use_rans=0");
// the path of the CRAM, or "" when samtools failed.
inline std::string make_cram(const TempDir& dir, const DataSet& ds, const std::string& name,
                             const std::string& options) {
  std::string out = dir.file(name);
  std::string cmd = "samtools view -C --no-PG -T " + ds.ref_path + " -o " + out;
  std::string opts = options;
  size_t b = 0;
  while (!opts.empty()) {
    size_t e = opts.find(',', b);
    cmd += " --output-fmt-option " + opts.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (e == std::string::npos) break;
    b = e + 1;
  }
  cmd += " " + ds.sam_path;
  return run_shell(cmd).status == 0 ? out : "";
}

}  // namespace cramfix
