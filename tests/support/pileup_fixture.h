#pragma once
// Reads for pileup-caller fixtures: SAM lines cut from a reference string,
// with planted substitutions, qualities, deletions and insertions, so a test
// says in a few words which evidence a site sees.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace pileup {

struct ReadSpec {
  int start = 0;          // 0-based alignment start
  int length = 50;        // reference bases covered
  std::map<int, char> subs;  // 0-based reference position -> read base
  int qual = 30;          // every base
  std::map<int, int> quals;  // 0-based reference position -> quality there
  int mapq = 60;
  int flag = 0;
  std::string rg = "rg0";
  int delAt = -1;         // 0-based first deleted reference base
  int delLen = 0;
  int insAfter = -1;      // 0-based reference base the insertion follows
  std::string ins;
  std::string name;       // made from the line number when empty
  std::string mate = "*";
  int mpos = -1;          // 0-based mate start
  int tlen = 0;
};

// The base k steps after b in A, C, G, T (cyclically).
inline char other_base(char b, int k = 1) {
  static const std::string order = "ACGT";
  return order[(order.find(b) + k) % 4];
}

// The SAM line of one read over ref.
inline std::string sam_line(const std::string& ref, const ReadSpec& r, int serial) {
  std::string seq, cigar, qual;
  auto qualAt = [&](int pos) {
    auto q = r.quals.find(pos);
    return static_cast<char>(33 + (q == r.quals.end() ? r.qual : q->second));
  };
  int run = 0;
  auto flush = [&](char op) {
    if (run) cigar += std::to_string(run) + op;
    run = 0;
  };
  for (int p = r.start; p < r.start + r.length; ++p) {
    if (p >= r.delAt && p < r.delAt + r.delLen) {
      if (p == r.delAt) {
        flush('M');
        cigar += std::to_string(r.delLen) + "D";
      }
      continue;
    }
    auto s = r.subs.find(p);
    seq += s == r.subs.end() ? ref[p] : s->second;
    qual += qualAt(p);
    ++run;
    if (p == r.insAfter) {
      flush('M');
      cigar += std::to_string(r.ins.size()) + "I";
      seq += r.ins;
      qual += std::string(r.ins.size(), static_cast<char>(33 + r.qual));
    }
  }
  flush('M');
  std::string name = r.name.empty() ? "r" + std::to_string(serial) : r.name;
  return name + "\t" + std::to_string(r.flag) + "\tchr1\t" + std::to_string(r.start + 1) + "\t" +
         std::to_string(r.mapq) + "\t" + cigar + "\t" + r.mate + "\t" + std::to_string(r.mpos + 1) + "\t" +
         std::to_string(r.tlen) + "\t" + seq + "\t" + qual + "\tRG:Z:" + r.rg + "\n";
}

// A coordinate-sorted SAM text: header with chr1 and one read group per
// sample (rg0, rg1, ... for samples s0, s1, ...), then the reads.
inline std::string sam_text(const std::string& ref, std::vector<ReadSpec> reads, int samples = 1) {
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:" + std::to_string(ref.size()) + "\n";
  for (int s = 0; s < samples; ++s)
    sam += "@RG\tID:rg" + std::to_string(s) + "\tSM:s" + std::to_string(s) + "\n";
  std::stable_sort(reads.begin(), reads.end(), [](const ReadSpec& a, const ReadSpec& b) { return a.start < b.start; });
  for (size_t i = 0; i < reads.size(); ++i) sam += sam_line(ref, reads[i], static_cast<int>(i));
  return sam;
}

// n reads over pos, starting at staggered places, with base `base` at pos.
inline std::vector<ReadSpec> covering(int pos, int n, char base, int qual = 30, const std::string& rg = "rg0") {
  std::vector<ReadSpec> out;
  for (int i = 0; i < n; ++i) {
    ReadSpec r;
    r.start = pos - 10 - (i * 7) % 30;
    r.length = 50;
    if (base) r.subs[pos] = base;
    r.quals[pos] = qual;
    r.rg = rg;
    out.push_back(r);
  }
  return out;
}

inline void append(std::vector<ReadSpec>& to, const std::vector<ReadSpec>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace pileup
