// Inputs, outputs and a reference in folders whose names hold blanks with
// driver options ("--shard chr1:50001-100000", "--interval chr2"), quotes,
// a tab or a newline. The command lines that outputs record (a VCF's
// command-line line, a BAM's @PG CL field, a metrics file's first line)
// read back as the words the run was given, which a shell reads alike; no
// raw tab or newline breaks a header line, so that samtools and bcftools
// read every output; and the merges read each piece's shard back, so that
// the whole set gives the one-process output and a set with a piece left
// out is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/piece_sets.h"
#include "support/process.h"
#include "support/vcf_text_util.h"

namespace {

// The folders a run reads its reads and reference from and writes its
// outputs to.
struct Folders {
  const char* name;
  std::string in, ref, out;
};

const std::vector<Folders>& folder_sets() {
  static const std::vector<Folders> sets = {
      {"names holding options and quotes", "in --shard chr1:50001-100000 \"a\" x", "ref --interval chr2 'r' y",
       "out --interval chr2 \"b\" --shard chr2:1-30000 z"},
      {"names holding a tab", "in\tt --shard chr1:50001-100000", "ref\tt", "out\tt --interval chr2"},
      {"names holding a newline", "in\nn --shard chr1:50001-100000", "ref\nn", "out\nn --interval chr2"},
  };
  return sets;
}

// The shards of the pieces, the second a whole contig's half and the third
// a whole contig, so that a piece left out is only told by the shards the
// pieces record.
const std::vector<std::string> kShards{"chr1:1-50000", "chr1:50001-100000", "chr2:1-60000", "chr3:1-40000",
                                       "chrM:1-16569,NO_COOR"};

// The words of a recorded command line as bash reads them.
std::vector<std::string> bash_words(const std::string& line) {
  const ProcessResult r = run_process({"bash", "-c", "printf '%s\\0' " + line});
  EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
  std::vector<std::string> words;
  for (size_t at = 0; at < r.out.size();) {
    const size_t end = r.out.find('\0', at);
    words.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// The text of a quoted VCF header value, its escapes undone.
std::string unquoted(const std::string& value) {
  std::string out;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\') ++i;
    out += value[i];
  }
  return out;
}

// The header lines of a VCF as bcftools reads them, which must say nothing
// on the way.
std::string vcf_header(const std::string& vcf) {
  const ProcessResult r = run_process({"bcftools", "view", "-h", vcf});
  EXPECT_EQ(r.status, 0) << vcf << "\n" << r.err;
  EXPECT_EQ(r.err, "") << vcf;
  return r.out;
}

// The value of `key`="..." on the header line that starts with `start`.
std::string quoted_attribute(const std::string& header, const std::string& start, const std::string& key) {
  const size_t line = header.find("\n" + start);
  if (line == std::string::npos) return "";
  const size_t at = header.find("," + key + "=\"", line);
  if (at == std::string::npos) return "";
  size_t end = at + key.size() + 3;
  while (end < header.size() && header[end] != '"') end += header[end] == '\\' ? 2 : 1;
  return header.substr(at + key.size() + 2, end - at - key.size() - 1);
}

class CommandLinePaths : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    const std::string examples = std::string(QM_SOURCE_DIR) + "/examples/";
    for (const Folders& f : folder_sets()) {
      for (const std::string* folder : {&f.in, &f.ref, &f.out}) std::filesystem::create_directories(dir->file(*folder));
      for (const char* name : {"reads.bam", "reads.bam.bai"})
        std::filesystem::copy_file(examples + name, dir->file(f.in + "/" + name));
      for (const char* name : {"ref.fa", "ref.fa.fai"})
        std::filesystem::copy_file(examples + name, dir->file(f.ref + "/" + name));
    }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static std::vector<std::string> genome(const Folders& f) {
    return {"-t", "2", "-r", dir->file(f.ref + "/ref.fa"), "-i", dir->file(f.in + "/reads.bam")};
  }
  static std::string out(const Folders& f, const std::string& name) { return dir->file(f.out + "/" + name); }

  // Runs the driver with these words after its path; the words it was
  // given, its path first.
  static std::vector<std::string> run(const std::vector<std::string>& words, int status = 0) {
    std::vector<std::string> argv{QM_DRIVER_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    const ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, status) << r.err;
    return argv;
  }
  static std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  static ProcessResult merge(const std::string& output, const std::vector<std::string>& inputs) {
    std::vector<std::string> argv{QM_DRIVER_PATH, "--algo", "Haplotyper", "--merge", output};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    return run_process(argv);
  }

  // The pieces q<k>.vcf.gz of kShards, made in the folders of `f`; the
  // recorded command line of each reads back as its words.
  static std::vector<std::string> pieces(const Folders& f) {
    std::vector<std::string> parts;
    for (size_t k = 0; k < kShards.size(); ++k) {
      parts.push_back(out(f, "q" + std::to_string(k) + ".vcf.gz"));
      const std::vector<std::string> argv =
          run(join(genome(f), {"--shard", kShards[k], "--algo", "Haplotyper", parts.back()}));
      const std::string header = vcf_header(parts.back());
      EXPECT_EQ(bash_words(unquoted(quoted_attribute(header, "##QuillmarCommandLine.Haplotyper=", "CommandLine"))),
                argv);
    }
    return parts;
  }

  static TempDir* dir;
};
TempDir* CommandLinePaths::dir = nullptr;

// Pieces whose paths hold a shard of the set, an interval, quotes, a tab
// or a newline merge to the one-process output; a set less one piece is
// refused naming the stretch the shards leave out, whatever the paths hold.
TEST_F(CommandLinePaths, PiecesMergeToTheOneProcessRunAndASetLessOnePieceIsRefused) {
  for (const Folders& f : folder_sets()) {
    SCOPED_TRACE(f.name);
    const std::vector<std::string> parts = pieces(f);
    const std::string one = out(f, "one.vcf.gz"), merged = out(f, "merged.vcf.gz");
    run(join(genome(f), {"--algo", "Haplotyper", one}));
    const ProcessResult r = merge(merged, parts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    EXPECT_EQ(without_command_line(piecesets::vcf_text(merged)), without_command_line(piecesets::vcf_text(one)));
    // The merge's own line reads back too.
    std::vector<std::string> words{QM_DRIVER_PATH, "--algo", "Haplotyper", "--merge", merged};
    words.insert(words.end(), parts.begin(), parts.end());
    EXPECT_EQ(bash_words(unquoted(quoted_attribute(vcf_header(merged), "##QuillmarCommandLine.Haplotyper.merge=",
                                                   "CommandLine"))),
              words);

    auto without = [&](size_t k) {
      std::vector<std::string> v = parts;
      v.erase(v.begin() + static_cast<long>(k));
      return v;
    };
    auto file = [&](size_t k) { return parts[k] + " (shard " + kShards[k] + ")"; };
    const std::string error = "Error: Haplotyper: ", unordered = ", or the files are out of order\n";
    piecesets::expect_refused(
        {
            {"the first piece left out", without(0),
             error + "the first partial file " + file(1) + " starts inside contig chr1, leaving chr1:1-50000 "
             "uncovered: a piece before it is missing" + unordered},
            {"the second half of a contig left out", without(1),
             error + "partial file " + file(2) + " does not start where " + file(0) +
                 " ends: a piece between them is missing" + unordered},
            {"a whole contig left out", without(2),
             error + "partial file " + file(3) + " does not start where " + file(1) +
                 " ends, leaving contig chr2 uncovered: a piece between them is missing" + unordered},
        },
        255, out(f, "refused.vcf.gz"), merge);
  }
}

// A whole run over --interval in such folders covers its interval alone:
// it merges with the pieces of the other contigs, and a set that leaves a
// contig out says so.
TEST_F(CommandLinePaths, AWholeRunCoversItsIntervalWhateverThePathsHold) {
  const Folders& f = folder_sets().front();
  const std::vector<std::string> parts = pieces(f);
  const std::string whole = out(f, "chr1.vcf.gz"), one = out(f, "one.vcf.gz");
  run(join(genome(f), {"--interval", "chr1", "--algo", "Haplotyper", whole}));
  run(join(genome(f), {"--algo", "Haplotyper", one}));
  const std::string merged = out(f, "with_run.vcf.gz");
  ProcessResult r = merge(merged, {whole, parts[2], parts[3], parts[4]});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  EXPECT_EQ(without_command_line(piecesets::vcf_text(merged)), without_command_line(piecesets::vcf_text(one)));
  std::filesystem::remove(merged);
  r = merge(merged, {whole, parts[3], parts[4]});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: Haplotyper: the files cover no part of contig chr2\n"), std::string::npos) << r.err;
}

// The BAM, CRAM, VCF and metrics outputs of runs over a folder whose name
// holds a tab or a newline: samtools and bcftools read them, and each
// command line they record reads back as the run's words.
TEST_F(CommandLinePaths, PeersReadEveryOutputWhoseCommandLineHoldsATabOrANewline) {
  for (const Folders& f : {folder_sets()[1], folder_sets()[2]}) {
    SCOPED_TRACE(f.name);
    const std::vector<std::string> region = join(genome(f), {"--interval", "chr1:1-20000"});
    // The BAM and CRAM writers: their @PG line, found by its ID.
    struct Bam {
      const char* name;
      std::vector<std::string> words;
      std::string file, program;
    };
    const std::vector<Bam> bams = {
        {"ReadWriter BAM", join(region, {"--algo", "ReadWriter", out(f, "rw.bam")}), out(f, "rw.bam"),
         "quillmar-ReadWriter"},
        {"ReadWriter CRAM", join(region, {"--algo", "ReadWriter", out(f, "rw.cram")}), out(f, "rw.cram"),
         "quillmar-ReadWriter"},
        {"Realigner, over the whole genome", join(genome(f), {"--algo", "Realigner", out(f, "ra.bam")}),
         out(f, "ra.bam"), "quillmar-Realigner"},
        {"Haplotyper's haplotype BAM",
         join(region, {"--algo", "Haplotyper", "--bam_output", out(f, "hap.bam"), out(f, "h.vcf.gz")}),
         out(f, "hap.bam"), "quillmar-Haplotyper"},
    };
    for (const Bam& b : bams) {
      SCOPED_TRACE(b.name);
      const std::vector<std::string> argv = run(b.words);
      const ProcessResult header = run_process({"samtools", "view", "-H", "-T", dir->file(f.ref + "/ref.fa"), b.file});
      ASSERT_EQ(header.status, 0) << header.err;
      const size_t pg = header.out.find("@PG\tID:" + b.program + "\t");
      ASSERT_NE(pg, std::string::npos) << header.out;
      const size_t cl = header.out.find("\tCL:", pg) + 4;
      EXPECT_EQ(bash_words(header.out.substr(cl, header.out.find_first_of("\t\n", cl) - cl)), argv);
    }
    // The VCF writers: a caller, one that keeps its input's header (its own
    // line marked as the writer's), and the reference line.
    const std::vector<std::string> hc = run(join(region, {"--algo", "Haplotyper", out(f, "hc.vcf.gz")}));
    const std::vector<std::string> phased = run(join(genome(f), {"--algo", "VariantPhaser", "-v", out(f, "hc.vcf.gz"),
                                                                 out(f, "phased.vcf.gz")}));
    const std::string header = vcf_header(out(f, "phased.vcf.gz"));
    EXPECT_EQ(bash_words(unquoted(quoted_attribute(header, "##QuillmarCommandLine.Haplotyper=", "CommandLine"))), hc);
    EXPECT_EQ(bash_words(unquoted(quoted_attribute(header, "##QuillmarCommandLine.VariantPhaser=", "CommandLine"))),
              phased);
    EXPECT_NE(header.find("\",Generation=2>\n"), std::string::npos) << header;
    EXPECT_NE(header.find("\n##reference=file://" + dir->path() + "/ref%" + (f.ref[3] == '\t' ? "09" : "0A") +
                          f.ref.substr(4) + "/ref.fa\n"),
              std::string::npos)
        << header;
    // Metrics files: their first line, then the table as a run in a plain
    // folder writes it.
    const std::vector<std::string> metrics =
        run(join(region, {"--algo", "MeanQualityByCycle", out(f, "mq.txt")}));
    const std::string text = read_file(out(f, "mq.txt")), first = text.substr(0, text.find('\n'));
    ASSERT_EQ(first.rfind("#QuillmarCommandLine: ", 0), 0u) << first;
    EXPECT_EQ(first.find('\t'), std::string::npos) << first;
    EXPECT_EQ(bash_words(first.substr(22)), metrics);
    const std::string plain = dir->file("mq.txt");
    run(join(region, {"--algo", "MeanQualityByCycle", plain}));
    const std::string want = read_file(plain);
    EXPECT_EQ(text.substr(text.find('\n')), want.substr(want.find('\n')));
  }
}

}  // namespace
