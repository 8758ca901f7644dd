#pragma once
// Fixtures for the BAM reader, fetch and index tests: a deterministic
// coordinate-sorted SAM with reads at window and contig edges, converted by
// samtools, and the two sides of every comparison (samtools view, and our
// handle's fetch state).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sam/bam/bam_file.h"
#include "sam/bam/bam_index.h"
#include "sam/bam/bam_index_builder.h"
#include "support/process.h"

namespace bamtest {

struct Contig {
  const char* name;
  uint32_t len;
};
// chr2 holds no reads; chr3 is as long as a BAI index allows; chr4 is last.
inline const std::vector<Contig>& contigs() {
  static const std::vector<Contig> c = {
      {"chr1", 200000}, {"chr2", 50000}, {"chr3", 536870911}, {"chr4", 1000}};
  return c;
}

inline uint64_t next_rand(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

inline std::string bases(uint64_t& x, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back("ACGT"[next_rand(x) & 3]);
  return s;
}

// One SAM line; cigar "*" with flag 4 makes a placed unmapped read.
inline std::string sam_line(const std::string& name, int flag, const char* chr, int pos1, const std::string& cigar,
                            int len, uint64_t& x) {
  std::ostringstream o;
  o << name << '\t' << flag << '\t' << chr << '\t' << pos1 << '\t' << (flag & 4 ? 0 : 60) << '\t' << cigar
    << "\t*\t0\t0\t" << bases(x, len) << '\t' << std::string(size_t(len), 'I') << "\tRG:Z:g1\n";
  return o.str();
}

// Reads on chr1 every ~60 bases with a gap at 150-170 kb, reads crossing
// 16 kb window edges, spliced reads spanning many windows, placed unmapped
// reads; reads at the very end of chr3 and over all of chr4; unplaced reads.
inline std::string make_sam(int chr1_step = 60) {
  uint64_t x = 88172645463325252ull;
  std::string s = "@HD\tVN:1.6\tSO:coordinate\n";
  for (const Contig& c : contigs()) s += std::string("@SQ\tSN:") + c.name + "\tLN:" + std::to_string(c.len) + "\n";
  s += "@RG\tID:g1\tSM:s1\n";
  int n = 0;
  for (int pos = 1; pos < 199950; pos += chr1_step + int(next_rand(x) % 7)) {
    if (pos > 150000 && pos < 170000) continue;
    std::string name = "r" + std::to_string(n++);
    uint64_t kind = next_rand(x) % 20;
    if (kind == 0)
      s += sam_line(name, 4, "chr1", pos, "*", 40, x);
    else if (kind == 1 && pos + 40000 < 150000)
      s += sam_line(name, 0, "chr1", pos, "20M40000N20M", 40, x);
    else if (kind == 2)
      s += sam_line(name, 16, "chr1", pos, "5S30M2I3D8M5S", 50, x);
    else
      s += sam_line(name, kind & 1 ? 16 : 0, "chr1", pos, "50M", 50, x);
  }
  // Exactly at the 16 kb edges.
  for (int edge : {16384, 32768, 49152}) {
    s += sam_line("edgeA" + std::to_string(edge), 0, "chr1", edge - 9, "10M", 10, x);  // ends at the edge
    s += sam_line("edgeB" + std::to_string(edge), 0, "chr1", edge + 1, "10M", 10, x);  // starts on it
    s += sam_line("edgeC" + std::to_string(edge), 0, "chr1", edge - 4, "10M", 10, x);  // straddles it
  }
  for (int pos = 536870000; pos <= 536870811; pos += 37) s += sam_line("far" + std::to_string(pos), 0, "chr3", pos, "100M", 100, x);
  s += sam_line("lastbase", 0, "chr3", 536870911, "1M", 1, x);
  for (int pos = 1; pos <= 951; pos += 50) s += sam_line("c4_" + std::to_string(pos), 0, "chr4", pos, "50M", 50, x);
  for (int i = 0; i < 300; ++i) s += sam_line("u" + std::to_string(i), 4, "*", 0, "*", 30, x);
  return s;
}

// Writes the SAM and converts it to a sorted BAM with samtools; with index,
// samtools also indexes it.
inline bool sam_to_bam(const std::string& sam_text, const std::string& bam, bool index) {
  std::string sam = bam + ".sam";
  write_file(sam, sam_text);
  ProcessResult r = run_process({"samtools", "sort", "-o", bam, sam});
  if (r.status != 0) return false;
  return !index || run_process({"samtools", "index", bam}).status == 0;
}

struct Region {
  std::string text;  // samtools region
  int tid;           // -1: records without coordinates
  int start, end;
};

inline Region parse_region(const std::string& text) {
  if (text == "*") return {text, -1, 0, 0};
  size_t colon = text.find(':');
  std::string name = text.substr(0, colon);
  int tid = 0;
  while (name != contigs()[tid].name) ++tid;
  if (colon == std::string::npos) return {text, tid, 0, int(contigs()[tid].len)};
  size_t dash = text.find('-', colon);
  return {text, tid, std::stoi(text.substr(colon + 1, dash - colon - 1)) - 1, std::stoi(text.substr(dash + 1))};
}

// "name flag contig pos" per record, as `samtools view` shows them.
inline std::string samtools_region(const std::string& bam, const std::string& region,
                                   const std::string& index = "") {
  std::vector<std::string> argv = {"samtools", "view"};
  if (!index.empty()) argv.insert(argv.end(), {"-X", bam, index});
  else argv.push_back(bam);
  argv.push_back(region);
  ProcessResult r = run_process(argv);
  if (r.status != 0) return "<samtools failed: " + r.err + ">";
  std::istringstream in(r.out);
  std::string line, out;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string a, b, c, d;
    f >> a >> b >> c >> d;
    out += a + " " + b + " " + c + " " + d + "\n";
  }
  return out;
}

inline std::string record_key(const bam1_t* b) {
  const char* chr = b->core.tid < 0 ? "*" : contigs()[b->core.tid].name;
  return std::string(bam_get_qname(b)) + " " + std::to_string(b->core.flag) + " " + chr + " " +
         std::to_string(b->core.pos + 1) + "\n";
}

// The records a fetch state gives for the region. The fetch also hands out
// records that end exactly at the region start (the read cache drops them);
// samtools does not, so they are left out here.
inline std::string fetch_region(BAMHandle::FetchState& fs, const Region& r) {
  std::string out;
  fs.fetch(r.tid, r.start, r.end, -1);
  for (; fs.cur; fs.next())
    if (r.tid < 0 || int32_t(bam_record_end(fs.cur)) > r.start || (fs.cur->core.pos >= r.start)) out += record_key(fs.cur);
  return out;
}

inline const std::vector<std::string>& region_table() {
  static const std::vector<std::string> t = {
      "chr1",           "chr1:1-1",          "chr1:16384-16384", "chr1:16385-16385", "chr1:16375-16384",
      "chr1:16384-32768", "chr1:32769-49152", "chr1:49152-49153", "chr1:100000-100100", "chr1:150000-170000",
      "chr1:155000-156000", "chr1:199990-200000", "chr1:1-200000", "chr1:60000-60000", "chr2",
      "chr2:1-50000",   "chr3:536870800-536870911", "chr3:536870911-536870911", "chr3:1-1000",
      "chr3:536854528-536870911", "chr4",  "chr4:999-1000", "chr4:1-1", "*"};
  return t;
}

}  // namespace bamtest
