#pragma once
// A small aligned data set made by the test itself (a random reference and
// reads cut from it with qualities, names and tags), turned into CRAM files
// by samtools with the options a test names.
#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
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

namespace cramfix {

// A reference of several contigs (two long, many short) and a sorted SAM of
// reads that exercise the decoder: substitutions, N and IUPAC bases,
// insertions, deletions, splices, soft and hard clips, pairs within reach of
// each other and across contigs, unmapped reads placed and unplaced,
// secondary and supplementary records, '*' qualities, every tag type,
// read groups with and without an @RG line, a read past its contig's end.
// Writes ref.fa (+ .fai by samtools) and odd.sam under dir; the SAM path.
inline std::string make_odd_cases(const TempDir& dir, int reads_per_contig = 300, unsigned seed = 7) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  struct Contig {
    std::string name, bases;
  };
  std::vector<Contig> refs = {{"chr1", ""}, {"chr2", ""}};
  for (int i = 0; i < 12; ++i) refs.push_back({"short" + std::to_string(i), ""});
  for (auto& c : refs) {
    int len = c.name.rfind("short", 0) == 0 ? 40 + pick(80) : 6000;
    for (int i = 0; i < len; ++i) c.bases += "ACGT"[pick(4)];
  }
  std::string fa, head = "@HD\tVN:1.6\tSO:coordinate\n";
  for (auto& c : refs) {
    fa += ">" + c.name + "\n";
    for (size_t i = 0; i < c.bases.size(); i += 60) fa += c.bases.substr(i, 60) + "\n";
    head += "@SQ\tSN:" + c.name + "\tLN:" + std::to_string(c.bases.size()) + "\n";
  }
  head += "@RG\tID:rg1\tSM:s1\n@RG\tID:rg2\tSM:s2\n";
  write_file(dir.file("ref.fa"), fa);

  struct Rec {
    int tid, pos;
    std::string line;
  };
  std::vector<Rec> recs;
  auto qual = [&](size_t n) {
    std::string q;
    for (size_t i = 0; i < n; ++i) q += (char)(35 + pick(38));
    return q;
  };
  auto add = [&](int tid, int pos, const std::string& name, int flag, const std::string& cigar, const std::string& rnext,
                 int pnext, int tlen, const std::string& seq, const std::string& q, const std::string& tags) {
    std::string rname = tid < 0 ? "*" : refs[(size_t)tid].name;
    recs.push_back({tid < 0 ? 1 << 30 : tid, pos,
                    name + "\t" + std::to_string(flag) + "\t" + rname + "\t" + std::to_string(pos) + "\t" +
                        std::to_string(flag & 4 ? 0 : 60) + "\t" + cigar + "\t" + rnext + "\t" + std::to_string(pnext) +
                        "\t" + std::to_string(tlen) + "\t" + seq + "\t" + q + tags});
  };
  const char* kTags[] = {"",
                         "\tRG:Z:rg1",
                         "\tRG:Z:rg2\tXa:A:q\tXc:i:-5\tXC:i:200\tXs:i:-3000\tXS:i:60000\tXi:i:-100000\tXI:i:3000000000",
                         "\tRG:Z:nogroup\tXf:f:1.5\tXz:Z:hello world\tXh:H:1AE3",
                         "\tXb:B:c,-1,2\tXB:B:C,1,255\tXy:B:s,-300,3\tXY:B:S,1,60000\tXj:B:i,-70000,1\tXJ:B:I,1,4000000000\tXF:B:f,0.5,-2"};
  for (int tid = 0; tid < 2; ++tid) {
    const std::string& ref = refs[(size_t)tid].bases;
    for (int i = 0; i < reads_per_contig; ++i) {
      int len = 30 + pick(100);
      int pos = 1 + pick((int)ref.size() - len - 300);
      std::string seq = ref.substr((size_t)pos - 1, (size_t)len), cigar = std::to_string(len) + "M";
      int k = 5 + pick(len - 15);
      switch (pick(10)) {
        case 0: seq[(size_t)k] = "ACGT"[(std::string("ACGT").find(seq[(size_t)k]) + 1 + pick(3)) % 4]; break;
        case 1: seq[(size_t)k] = 'N', seq[(size_t)k + 1] = "RYKMSW"[pick(6)]; break;
        case 2:
          seq = seq.substr(0, (size_t)k) + "TTA" + seq.substr((size_t)k, (size_t)(len - k - 3));
          cigar = std::to_string(k) + "M3I" + std::to_string(len - k - 3) + "M";
          break;
        case 3:
          seq = ref.substr((size_t)pos - 1, (size_t)k) + ref.substr((size_t)(pos - 1 + k + 4), (size_t)(len - k));
          cigar = std::to_string(k) + "M4D" + std::to_string(len - k) + "M";
          break;
        case 4:
          seq = ref.substr((size_t)pos - 1, (size_t)k) + ref.substr((size_t)(pos - 1 + k + 250), (size_t)(len - k));
          cigar = std::to_string(k) + "M250N" + std::to_string(len - k) + "M";
          break;
        case 5:
          seq = "GGGGG" + seq.substr(5);
          cigar = "3H5S" + std::to_string(len - 5) + "M2H";
          break;
        default: break;
      }
      int flag = pick(2) ? 16 : 0;
      int kind = pick(20);
      if (kind == 0) flag |= 256;
      std::string tags = kTags[pick(5)];
      if (kind == 1) flag |= 2048, tags += "\tSA:Z:chr2,100,+,20M,60,0;";
      add(tid, pos, "r" + std::to_string(tid) + "_" + std::to_string(i), flag, cigar, "*", 0, 0, seq,
          kind == 2 ? "*" : qual(seq.size()), tags);
    }
    // Pairs, near and far apart, the far ones reaching past a slice of 100.
    for (int i = 0; i < 60; ++i) {
      int len = 70, p1 = 1 + pick((int)ref.size() - 1200), p2 = p1 + pick(i % 3 ? 300 : 1000);
      int tl = p2 + len - p1;
      std::string n = "p" + std::to_string(tid) + "_" + std::to_string(i);
      add(tid, p1, n, 99, "70M", "=", p2, tl, ref.substr((size_t)p1 - 1, 70), qual(70), kTags[1]);
      add(tid, p2, n, 147, "70M", "=", p1, -tl, ref.substr((size_t)p2 - 1, 70), qual(70), kTags[1]);
    }
  }
  // Mates on different contigs, one mate unmapped but placed by its mate.
  const std::string& r1 = refs[0].bases;
  const std::string& r2 = refs[1].bases;
  add(0, 100, "cross", 65, "50M", "chr2", 200, 0, r1.substr(99, 50), qual(50), "");
  add(1, 200, "cross", 129, "50M", "chr1", 100, 0, r2.substr(199, 50), qual(50), "");
  add(0, 3000, "halfmapped", 73, "40M", "=", 3000, 0, r1.substr(2999, 40), qual(40), "");
  add(0, 3000, "halfmapped", 133, "*", "=", 3000, 0, "ACGTACGTAACCGGTT", qual(16), "");
  // Many short contigs, one read overhanging its contig's end.
  for (size_t t = 2; t < refs.size(); ++t) {
    const std::string& b = refs[t].bases;
    add((int)t, 5, "s" + std::to_string(t), 0, "20M", "*", 0, 0, b.substr(4, 20), qual(20), kTags[1]);
  }
  {
    const std::string& b = refs[2].bases;
    int pos = (int)b.size() - 9;
    add(2, pos, "overhang", 0, "30M", "*", 0, 0, b.substr((size_t)pos - 1) + std::string(20, 'A'), qual(30), "");
  }
  add(-1, 0, "unplaced1", 4, "*", "*", 0, 0, "ACGTNACGT", qual(9), kTags[1]);
  add(-1, 0, "unplaced2", 4, "*", "*", 0, 0, "ACGTTT", "*", "");
  std::stable_sort(recs.begin(), recs.end(),
                   [](const Rec& a, const Rec& b) { return a.tid != b.tid ? a.tid < b.tid : a.pos < b.pos; });
  std::string sam = head;
  for (const auto& r : recs) sam += r.line + "\n";
  std::string path = dir.file("odd.sam");
  write_file(path, sam);
  return path;
}

// The slices a CRAM's .crai lists for reference id ref_id, each as its six
// fields: reference, start, span, container offset, slice offset and size.
inline std::vector<std::vector<int64_t>> crai_slices(const std::string& cram, int ref_id) {
  std::istringstream lines(run_shell("gzip -dc '" + cram + ".crai'").out);
  std::vector<std::vector<int64_t>> slices;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<int64_t> f(6);
    for (int64_t& v : f) fields >> v;
    if (f[0] == ref_id) slices.push_back(f);
  }
  return slices;
}

// Copies cram (with its .crai) to out with one byte flipped in the middle of
// the given slice's blocks.
inline void write_flipped_copy(const std::string& cram, const std::vector<int64_t>& slice, const std::string& out) {
  std::string bytes = read_file(cram);
  bytes[(size_t)(slice[3] + slice[4] + slice[5] / 2)] ^= 0x5a;
  write_file(out, bytes);
  write_file(out + ".crai", read_file(cram + ".crai"));
}

// Writes the FASTA at ref with the byte at `at` (a base) changed, and its
// .fai; false when samtools could not index it.
inline bool write_changed_reference(const std::string& ref, size_t at, const std::string& out) {
  std::string fa = read_file(ref);
  fa[at] = fa[at] == 'A' ? 'C' : 'A';
  write_file(out, fa);
  return run_shell("samtools faidx '" + out + "'").status == 0;
}

}  // namespace cramfix
