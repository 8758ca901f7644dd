#pragma once
// Fixtures for driver runs over VCF files alone: hand-written VCF text
// turned into an indexed bgzip file, a reference to go with it, the call set
// and dbSNP file the project's generator writes, and tab-separated tables
// read back by column name.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sam_run_fixture.h"

namespace vcfrun {

using samrun::q;

// "##fileformat", the contig lines and the #CHROM line with `samples`.
inline std::string header(const std::vector<std::pair<std::string, int>>& contigs,
                          const std::vector<std::string>& samples) {
  std::string h = "##fileformat=VCFv4.2\n";
  for (const auto& [name, len] : contigs) h += "##contig=<ID=" + name + ",length=" + std::to_string(len) + ">\n";
  h += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
  if (!samples.empty()) h += "\tFORMAT";
  for (const std::string& s : samples) h += "\t" + s;
  return h + "\n";
}

// Writes PATH (bgzip) and PATH.tbi from VCF text.
inline bool write_vcf(const std::string& path, const std::string& text) {
  write_file(path + ".txt", text);
  return run_shell("bgzip -c " + q(path + ".txt") + " > " + q(path) + " && tabix -f -p vcf " + q(path)).status == 0;
}

// Writes DIR/ref.fa and the generator's DIR/calls.vcf.gz and DIR/dbsnp.vcf.gz
// (with indexes) of about `records` calls.
inline bool write_generated(const std::string& dir, int records, int seed = 7) {
  const std::string s = std::string(QM_SOURCE_DIR) + "/scripts/";
  return run_shell("cd " + q(dir) + " && python3 " + q(s + "synth_ref.py") + " ref.fa " + std::to_string(seed) +
                   " c1:40000 c2:25000 c3:9000 > /dev/null && samtools faidx ref.fa && samtools dict -o ref.dict "
                   "ref.fa && python3 " +
                   q(s + "synth_vcf.py") + " ref.fa " + std::to_string(seed) + " " + std::to_string(records) +
                   " calls.vcf dbsnp.vcf && for f in calls dbsnp; do bgzip -f $f.vcf && tabix -p vcf $f.vcf.gz; "
                   "done")
             .status == 0;
}

// Writes DIR/ref.fa with its index and the recalibration inputs of
// scripts/synth_varcal_vcf.py over it (calls, hapmap, omni, dbsnp and
// aggregate .vcf.gz with indexes): about `records` candidates on `contigs`
// ("NAME:LENGTH ...").
inline bool write_varcal_inputs(const std::string& dir, int seed, int records, const std::string& contigs) {
  return run_shell("cd " + q(dir) + " && python3 " + q(std::string(QM_SOURCE_DIR) + "/scripts/synth_varcal_vcf.py") +
                   " . " + std::to_string(seed) + " " + std::to_string(records) + " " + contigs +
                   " && samtools faidx ref.fa && for f in calls hapmap omni dbsnp aggregate; do bgzip -f $f.vcf && "
                   "tabix -p vcf $f.vcf.gz; done")
             .status == 0;
}

// A tab-separated table: the line after the first that begins with `title`
// names the columns; every following non-empty line is a row.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  // The value of `column` in row `row`, or "<none>".
  std::string at(size_t row, const std::string& column) const {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == column && row < rows.size() && i < rows[row].size()) return rows[row][i];
    return "<none>";
  }
};

inline std::vector<std::string> split(const std::string& line, char sep = '\t') {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, sep)) out.push_back(f);
  return out;
}

inline Table read_table(const std::string& text, const std::string& title) {
  Table t;
  std::stringstream ss(text);
  std::string line;
  bool in = false;
  while (std::getline(ss, line)) {
    if (!in) {
      if (line.rfind(title, 0) == 0) {
        t.columns = split(line);
        in = true;
      }
      continue;
    }
    if (line.empty()) break;
    t.rows.push_back(split(line));
  }
  return t;
}

}  // namespace vcfrun
