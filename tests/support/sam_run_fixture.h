#pragma once
// Small hand-written fixtures for whole-driver runs: a reference made of
// pseudo-random bases, SAM text turned into an indexed BAM by samtools, and
// the records a run wrote, as samtools prints them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace samrun {

inline std::string q(const std::string& s) { return "'" + s + "'"; }

// Bases from a fixed linear congruential sequence, so every build sees the
// same reference without storing it.
inline std::string bases(int length, uint32_t seed) {
  std::string s;
  for (int i = 0; i < length; i++) {
    seed = seed * 1103515245u + 12345u;
    s += "ACGT"[(seed >> 16) & 3];
  }
  return s;
}

// Random bases in which no unit of 1 to 3 bases repeats 3 times, so that
// only the repeats a test plants are repeats.
inline std::string clean_bases(int length, uint32_t seed) {
  std::string s;
  while (int(s.size()) < length) {
    seed = seed * 1103515245u + 12345u;
    for (int k = 0; k < 4; ++k) {
      std::string t = s + "ACGT"[((seed >> 16) + uint32_t(k)) & 3];
      bool repeat = false;
      for (size_t L = 1; L <= 3 && !repeat; ++L)
        repeat = t.size() >= 3 * L && t.compare(t.size() - 2 * L, L, t, t.size() - 3 * L, L) == 0 &&
                 t.compare(t.size() - L, L, t, t.size() - 3 * L, L) == 0;
      if (!repeat) {
        s = t;
        break;
      }
    }
  }
  return s;
}

inline std::string revcomp(const std::string& s) {
  std::string out(s.rbegin(), s.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return out;
}

// Writes PATH and PATH.fai.
inline bool write_reference(const std::string& path, const std::vector<std::pair<std::string, std::string>>& contigs) {
  std::string fa;
  for (const auto& [name, seq] : contigs) {
    fa += ">" + name + "\n";
    for (size_t i = 0; i < seq.size(); i += 60) fa += seq.substr(i, 60) + "\n";
  }
  write_file(path, fa);
  return run_shell("samtools faidx " + q(path)).status == 0;
}

// Writes SAM text as PATH (BAM) and its index.
inline bool write_bam(const std::string& path, const std::string& sam) {
  write_file(path + ".sam", sam);
  return run_shell("samtools view -b -o " + q(path) + " " + q(path + ".sam") + " && samtools index " + q(path))
             .status == 0;
}

// `driver -t THREADS -r REF -i IN WORDS --algo ReadWriter OUT` (REF empty: no -r).
inline ProcessResult read_writer(int threads, const std::string& ref, const std::string& in,
                                 const std::vector<std::string>& words, const std::string& out,
                                 const std::vector<std::string>& algoWords = {}) {
  std::vector<std::string> argv = {QM_DRIVER_PATH, "-t", std::to_string(threads)};
  if (!ref.empty()) argv.insert(argv.end(), {"-r", ref});
  argv.insert(argv.end(), {"-i", in});
  argv.insert(argv.end(), words.begin(), words.end());
  argv.insert(argv.end(), {"--algo", "ReadWriter"});
  argv.insert(argv.end(), algoWords.begin(), algoWords.end());
  argv.push_back(out);
  return run_process(argv);
}

// `driver DRIVER_WORDS [-r REF] [-i BAM] --algo ALGO ALGO_WORDS`; an empty
// REF or BAM leaves its option out.
inline ProcessResult algo_run(const std::string& algo, const std::vector<std::string>& algoWords,
                              const std::string& ref, const std::string& bam,
                              const std::vector<std::string>& driverWords = {}) {
  std::vector<std::string> argv{QM_DRIVER_PATH};
  argv.insert(argv.end(), driverWords.begin(), driverWords.end());
  if (!ref.empty()) argv.insert(argv.end(), {"-r", ref});
  if (!bam.empty()) argv.insert(argv.end(), {"-i", bam});
  argv.insert(argv.end(), {"--algo", algo});
  argv.insert(argv.end(), algoWords.begin(), algoWords.end());
  return run_process(argv);
}

// The records of a BAM without the header, or "<unreadable>".
inline std::string records(const std::string& bam, const std::string& options = "") {
  ProcessResult r = run_shell("samtools view " + options + " " + q(bam));
  return r.status == 0 ? r.out : "<unreadable>";
}

// One column per record joined by spaces: for "cut -f1" the read names;
// regions (samtools' words after the file) select the records.
inline std::string column(const std::string& bam, const std::string& cut, const std::string& options = "",
                          const std::string& regions = "") {
  ProcessResult r =
      run_shell("samtools view " + options + " " + q(bam) + " " + regions + " | cut " + cut + " | paste -sd' '");
  if (r.status != 0) return "<unreadable>";
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

}  // namespace samrun
