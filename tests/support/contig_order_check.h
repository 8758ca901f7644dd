#pragma once
// Inputs whose header lists the contigs in another order than the
// reference, and the checks an output of such an input must pass: its
// header lists the contigs of its records in the order they come, and
// bcftools and tabix read every record of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/vcf_run_fixture.h"
#include "support/vcf_text_util.h"

namespace contigorder {

// Writes OUT (bgzip, with its .tbi) as the VCF IN (bgzip or plain) with its
// contig lines in the order of `names` (with_contig_lines).
inline bool write_reordered(const std::string& in, const std::string& out, const std::vector<std::string>& names) {
  ProcessResult text = run_shell("gzip -dcf " + vcfrun::q(in));
  return text.status == 0 && vcfrun::write_vcf(out, with_contig_lines(text.out, names));
}

// Copies of the VCF IN (bgzip or plain) with headers a VCF may have, since
// it need not list its contigs: without the contig line of `contig`, and
// without any contig line. Each is written (bgzip, with its .tbi) beside IN
// under its name with "_no_CONTIG" or "_no_contigs" before its first '.'
// ("calls_no_chr2.vcf.gz", "S1_no_contigs.g.vcf.gz"); the two paths in that
// order, or none when one could not be written.
inline std::vector<std::string> write_unlisted(const std::string& in, const std::string& contig) {
  ProcessResult text = run_shell("gzip -dcf " + vcfrun::q(in));
  if (text.status != 0) return {};
  std::vector<std::string> kept = header_contigs(text.out);
  kept.erase(std::remove(kept.begin(), kept.end(), contig), kept.end());
  const size_t slash = in.rfind('/'), dot = in.find('.', slash == std::string::npos ? 0 : slash + 1);
  std::vector<std::string> paths;
  for (const std::string& tag : {"_no_" + contig, std::string("_no_contigs")}) {
    const std::string out = std::string(in).insert(dot == std::string::npos ? in.size() : dot, tag);
    if (!vcfrun::write_vcf(out, with_contig_lines(text.out, tag == "_no_contigs" ? std::vector<std::string>{} : kept)))
      return {};
    paths.push_back(out);
  }
  return paths;
}

// write_unlisted of every VCF of `ins`, as two sets of inputs for one run:
// each without the contig line of `contig`, then each without any; the
// paths of a set in the order of `ins`, or no set when one could not be
// written.
inline std::vector<std::vector<std::string>> write_unlisted_sets(const std::vector<std::string>& ins,
                                                                 const std::string& contig) {
  std::vector<std::vector<std::string>> sets(2);
  for (const std::string& in : ins) {
    const std::vector<std::string> copies = write_unlisted(in, contig);
    if (copies.size() != 2) return {};
    for (size_t k = 0; k < 2; ++k) sets[k].push_back(copies[k]);
  }
  return sets;
}

// Writes OUT (bgzip, with its .tbi) as the VCF IN (bgzip or plain) with
// the IDs rs1, rs2, ... in the order of its lines: known sites whose IDs a
// run lends.
inline bool write_with_ids(const std::string& in, const std::string& out) {
  ProcessResult text =
      run_shell("gzip -dcf " + vcfrun::q(in) + " | awk -F'\\t' 'BEGIN {OFS = \"\\t\"} !/^#/ {$3 = \"rs\" ++n} {print}'");
  return text.status == 0 && vcfrun::write_vcf(out, text.out);
}

// `run(path)` on the VCF IN and on each of its copies by write_unlisted
// (without the contig line of `contig`, without any): every run ends with
// status 0, and `made()`, what the run wrote, is the same as IN's.
template <typename Run, typename Made>
void expect_unlisted_read_alike(const std::string& in, const std::string& contig, Run run, Made made) {
  const ProcessResult listed = run(in);
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::string want = made();
  ASSERT_NE(want, "");
  const std::vector<std::string> paths = write_unlisted(in, contig);
  ASSERT_EQ(paths.size(), 2u);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const ProcessResult r = run(path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(made(), want);
  }
}

// The output `text` of an input without some contig lines (write_unlisted)
// against `full`, the output of the whole input, for an algo that writes
// the input's contig lines again: the same text but for the contig lines,
// of which it lists `listed`.
inline void expect_alike_but_unlisted(const std::string& text, const std::string& full,
                                      const std::vector<std::string>& listed) {
  EXPECT_EQ(with_contig_lines(text, {}), with_contig_lines(full, {}));
  EXPECT_EQ(header_contigs(text), listed);
}

// Writes OUT (with its .fai) as the reference REF with its contigs in the
// order of `names`.
inline bool write_reordered_reference(const std::string& ref, const std::string& out,
                                      const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += " " + vcfrun::q(n);
  return run_shell("samtools faidx " + vcfrun::q(ref) + list + " > " + vcfrun::q(out) + " && samtools faidx " +
                   vcfrun::q(out))
             .status == 0;
}

// Writes OUT_REF and OUT_BAM (with their indexes) as the reference and the
// reads with their contigs in the order of `names`.
inline bool write_reordered_genome(const std::string& ref, const std::string& bam, const std::vector<std::string>& names,
                                   const std::string& outRef, const std::string& outBam) {
  std::string sq;
  for (const std::string& n : names) sq += "samtools view -H " + vcfrun::q(bam) + " | grep -P '^@SQ\\tSN:" + n + "\\t'; ";
  return write_reordered_reference(ref, outRef, names) &&
         run_shell("{ samtools view -H " + vcfrun::q(bam) + " | grep -v '^@SQ'; " + sq + "samtools view " +
                   vcfrun::q(bam) + "; } | samtools sort -o " + vcfrun::q(outBam) + " - && samtools index " +
                   vcfrun::q(outBam))
                 .status == 0;
}

// The data lines of a VCF (bgzip or plain), sorted: the same records
// whatever order their contigs come in.
inline std::vector<std::string> sorted_records(const std::string& path) {
  std::vector<std::string> lines = vcfrun::split(run_shell("gzip -dcf " + vcfrun::q(path) + " | grep -v '^#'").out, '\n');
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The header of the output at `path` (bgzip or plain) lists the contigs of
// its records in the order the records come, and `listed` first when given;
// bcftools view reads every record; a bgzip output's index answers each
// contig with its records, and tabix indexes a copy.
inline void expect_listed_in_record_order(const std::string& path, const std::vector<std::string>& listed = {}) {
  SCOPED_TRACE(path);
  const std::string text = run_shell("gzip -dcf " + vcfrun::q(path)).out;
  const std::vector<std::string> header = header_contigs(text), records = record_contigs(text);
  if (!listed.empty()) {
    ASSERT_GE(header.size(), listed.size());
    EXPECT_EQ(std::vector<std::string>(header.begin(), header.begin() + static_cast<long>(listed.size())), listed);
  }
  // Records of a contig the header does not list are held to no place.
  std::vector<std::string> order, listedRecords;
  for (const std::string& contig : header)
    if (std::find(records.begin(), records.end(), contig) != records.end()) order.push_back(contig);
  for (const std::string& contig : records)
    if (std::find(header.begin(), header.end(), contig) != header.end()) listedRecords.push_back(contig);
  EXPECT_EQ(order, listedRecords);
  if (!have_tool("bcftools")) return;
  const std::string data = run_shell("gzip -dcf " + vcfrun::q(path) + " | grep -v '^#'").out;
  ProcessResult view = run_shell("bcftools view -H " + vcfrun::q(path));
  EXPECT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(std::count(view.out.begin(), view.out.end(), '\n'), std::count(data.begin(), data.end(), '\n'));
  if (path.size() < 3 || path.compare(path.size() - 3, 3, ".gz") != 0) return;
  for (const std::string& contig : records) {
    ProcessResult ours = run_shell("tabix " + vcfrun::q(path) + " " + vcfrun::q(contig));
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out, run_shell("gzip -dc " + vcfrun::q(path) + " | grep -P '^" + contig + "\\t'").out) << contig;
  }
  const std::string copy = path + ".peer.vcf.gz";
  ProcessResult peer = run_shell("cp " + vcfrun::q(path) + " " + vcfrun::q(copy) + " && tabix -f -p vcf " +
                                 vcfrun::q(copy) + " && bcftools index -f " + vcfrun::q(copy) + " && rm -f " +
                                 vcfrun::q(copy) + "*");
  EXPECT_EQ(peer.status, 0) << peer.err;
}

// The header of the output at `path` (bgzip or plain) has a contig line of
// every contig of its records, with the length the reference `ref` (its
// .fai) gives it.
inline void expect_record_contigs_listed_with_lengths(const std::string& path, const std::string& ref) {
  SCOPED_TRACE(path);
  const std::string text = run_shell("gzip -dcf " + vcfrun::q(path)).out;
  std::map<std::string, std::string> lengths, listed;
  for (const std::string& line : vcfrun::split(read_file(ref + ".fai"), '\n')) {
    const std::vector<std::string> f = vcfrun::split(line);
    if (f.size() > 1) lengths[f[0]] = f[1];
  }
  for (const std::string& line : vcfrun::split(text.substr(0, text.find("\n#CHROM")), '\n')) {
    const size_t at = line.find(",length=");
    if (!contig_line_id(line).empty() && at != std::string::npos)
      listed[contig_line_id(line)] = line.substr(at + 8, line.find_first_of(",>", at + 8) - at - 8);
  }
  for (const std::string& contig : record_contigs(text)) {
    ASSERT_TRUE(lengths.count(contig)) << contig;
    EXPECT_EQ(listed[contig], lengths[contig]) << contig;
  }
}

// A caller's --given alleles (`algo` with `words`, "--given" last) from
// the example's calls with a header that lists the contigs in another
// order, and on the example's reference and reads in another order: the
// calls of the ordinary run, in the reference's order, which the output
// lists its contigs in. The calls without chr2's contig line, or without
// any, give the same calls, and lend the same IDs as --dbsnp.
inline void expect_given_in_any_contig_order(const TempDir& dir, const std::string& algo) {
  const std::string ref = std::string(QM_SOURCE_DIR) + "/examples/ref.fa";
  const std::string bam = std::string(QM_SOURCE_DIR) + "/examples/reads.bam";
  const std::vector<std::string> order = {"chr1", "chr2", "chr3", "chrM"}, other = {"chrM", "chr3", "chr2", "chr1"};
  auto call = [&](const std::string& r, const std::string& b, const std::string& given, const std::string& out,
                  const std::string& option = "--given") {
    std::vector<std::string> argv{QM_DRIVER_PATH, "-t", "4", "-r", r, "-i", b, "--algo", algo};
    if (!given.empty()) argv.insert(argv.end(), {option, given});
    argv.push_back(out);
    return run_process(argv);
  };
  ProcessResult made = call(ref, bam, "", dir.file("calls.vcf.gz"));
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(write_reordered(dir.file("calls.vcf.gz"), dir.file("calls_other.vcf.gz"), other));
  ASSERT_TRUE(write_reordered_genome(ref, bam, other, dir.file("ref_other.fa"), dir.file("reads_other.bam")));
  ProcessResult plain = call(ref, bam, dir.file("calls.vcf.gz"), dir.file("given.vcf.gz"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_GT(sorted_records(dir.file("given.vcf.gz")).size(), 100u);
  struct Case {
    const char* given;
    bool otherGenome;
  };
  const Case cases[] = {{"calls_other.vcf.gz", false}, {"calls.vcf.gz", true}, {"calls_other.vcf.gz", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.given) + (c.otherGenome ? " on the other reference" : ""));
    const std::string out = dir.file("given_order.vcf.gz");
    ProcessResult r = c.otherGenome ? call(dir.file("ref_other.fa"), dir.file("reads_other.bam"), dir.file(c.given), out)
                                    : call(ref, bam, dir.file(c.given), out);
    ASSERT_EQ(r.status, 0) << r.err;
    if (!c.otherGenome) {
      EXPECT_EQ(::without_command_line(run_shell("bgzip -dc " + vcfrun::q(out)).out),
                ::without_command_line(run_shell("bgzip -dc " + vcfrun::q(dir.file("given.vcf.gz"))).out));
    }
    EXPECT_EQ(sorted_records(out), sorted_records(dir.file("given.vcf.gz")));
    expect_listed_in_record_order(out, c.otherGenome ? other : order);
  }
  // The calls with IDs, as known sites.
  ASSERT_TRUE(write_with_ids(dir.file("calls.vcf.gz"), dir.file("ids.vcf.gz")));
  for (const char* option : {"--given", "--dbsnp"}) {
    SCOPED_TRACE(option);
    const std::string out = dir.file("unlisted.vcf.gz");
    expect_unlisted_read_alike(
        dir.file("ids.vcf.gz"), "chr2", [&](const std::string& path) { return call(ref, bam, path, out, option); },
        [&] { return ::without_command_line(run_shell("bgzip -dc " + vcfrun::q(out)).out); });
    if (std::string(option) == "--dbsnp") {
      EXPECT_GT(std::stoi("0" + run_shell("bgzip -dc " + vcfrun::q(out) + " | grep -cP '\\trs'").out), 100);
    }
  }
}

}  // namespace contigorder
