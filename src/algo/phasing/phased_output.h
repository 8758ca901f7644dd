#pragma once
// The phaser's three outputs, written in genome order on the merge thread:
// the input VCF again, in which a heterozygous SNP call that a block phases
// gets its alleles in the block's order joined by '|' and the block's phase
// set (PS), and every other record keeps its genotype, unphased; the
// extension VCF that lists every variant of every block with its phased
// genotype; and the BED file of phased and unphased regions.
//
// Every input record that starts inside the merged ranges is written
// exactly once, by whoever owns the position where it starts: a block owns
// its extended range, and the rest is written unphased.
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algo/phasing/phase_block.h"
#include "genome/locus.h"
#include "vcf/vcf_cache.h"

class VCFWriter;

// The BED output: every write and the close are checked, and a failure
// names the file and the system's error.
class PhaseBedFile {
 public:
  // Throws RuntimeError "OWNER: fail to open out_bed file PATH".
  PhaseBedFile(const std::string& owner, const std::string& path);
  PhaseBedFile(const PhaseBedFile&) = delete;
  PhaseBedFile& operator=(const PhaseBedFile&) = delete;
  // Closes without checking: only reached when the run already failed.
  ~PhaseBedFile();

  void write(const PhaseRegion& region, bool withTag);
  // Flushes and closes; throws on a failure.
  void close();

 private:
  [[noreturn]] void fail(int err);

  std::string owner_;
  std::string path_;
  FILE* file_ = nullptr;
};

class PhasedOutput {
 public:
  explicit PhasedOutput(const std::string& owner) : owner_(owner) {}

  // Opens contig c on the main writer and the extension writer, closing the
  // previous contig's index part first.
  void setOutputContig(const char* contig);
  // Writes the records of the contig that start in [start, end), unphased.
  void writeOutUnphasedRange(VCFWriter* writer, VCFCache* cache, const char* contig, Locus start, Locus end);
  // Writes the unphased stretches of unphasedRegions before the block, the
  // block's records and its extension records, then takes the block's
  // extended range out of unphasedRegions. The caller opens the contig.
  void writeOutPhaseBlock(VCFWriter* writer, VCFWriter* ext, VCFCache* cache, PhaseBlock& pb);
  // One main-output record: phased with the set ps and the alleles gt, or,
  // with an empty ps, unphased when force is set (else nothing).
  static void writeOutEventWithPhase(VCFWriter* writer, const VCFCache::Event* record, const std::string& ps,
                                     const std::vector<int>& gt, bool force);
  // One extension record of a block variant.
  static void writeOutExtRecord(VCFWriter* ext, const PHASER::SNPEvent& variant, const std::string& ps,
                                const std::vector<int>& alleles, bool force);
  // One BED line; no BED file, nothing.
  void writeBedLine(const PhaseRegion& region);

  VCFWriter* vcfWriter = nullptr;
  VCFWriter* extWriter = nullptr;  // null without an extension output
  std::unique_ptr<PhaseBedFile> bedFile;
  bool outputBedTag = false;
  std::string outContig;
  std::deque<Interval> unphasedRegions;

 private:
  std::string owner_;
  std::vector<const VCFCache::Event*> fetched_;
  std::vector<int> alleles_;
  std::vector<int> inputAlleles_;
};

// Splits text[0, n) at ':' into fields; a null text gives none.
void splitFields(const char* text, size_t n, std::vector<std::string_view>& fields);
