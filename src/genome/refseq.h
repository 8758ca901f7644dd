#pragma once
// The coding transcripts of a UCSC refGene table, grouped by chromosome and
// by gene, for per-gene coverage statistics.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct RefSeqTranscript {
  int32_t bin = 0;
  int32_t strand = 0;  // -1 for a "+" column, +1 for anything else
  int32_t txStart = 0;
  int32_t txEnd = 0;
  int32_t cdsStart = 0;
  int32_t cdsEnd = 0;
  int32_t exonCount = 0;
  std::vector<int32_t> exonStarts;
  std::vector<int32_t> exonEnds;
  std::vector<int32_t> exonFrames;
  int32_t score = 0;
  int32_t cdsStartStat = 0;  // completeness: 0 none, 1 unk, 2 incmpl, 3 cmpl
  int32_t cdsEndStat = 0;
  std::string name;
  const char* chrom = nullptr;      // the table's key for the chromosome
  const int32_t* gene = nullptr;    // the number of the transcript's RefSeqGene
};

struct RefSeqGene {
  int32_t number = -1;
  std::string name;
  std::vector<RefSeqTranscript*> transcripts;
};

class RefSeqTable {
 public:
  RefSeqTable() = default;
  // Transcripts point at the table's own keys and gene numbers.
  RefSeqTable(const RefSeqTable&) = delete;
  RefSeqTable& operator=(const RefSeqTable&) = delete;

  // Adds the coding transcripts of the file. Prints the reason and returns
  // false on failure; transcripts read before the failing line stay.
  bool load(const char* path);

  const std::map<std::string, std::vector<RefSeqTranscript*>>& chromosomes() const { return chroms_; }
  const std::map<std::string, RefSeqGene>& genes() const { return genes_; }
  // Genes by number, in order of first appearance.
  const std::vector<RefSeqGene*>& geneList() const { return geneList_; }
  // The transcripts of `chrom` meeting [start, end) with at least one exon
  // meeting it too, in table order.
  std::vector<const RefSeqTranscript*> findTranscripts(const char* chrom, int64_t start, int64_t end) const;
  // The genes of those transcripts (numbers), each once in order of first
  // listing, or once per transcript with `multiple`; false when none.
  bool findGenes(const char* chrom, int64_t start, int64_t end, bool multiple, std::vector<int32_t>& genes) const;
  int32_t transcriptCount() const { return transcriptCount_; }
  int32_t exonCount() const { return exonCount_; }

 private:
  std::vector<std::unique_ptr<RefSeqTranscript>> storage_;  // owns every kept transcript
  std::map<std::string, std::vector<RefSeqTranscript*>> chroms_;
  std::map<std::string, RefSeqGene> genes_;
  std::vector<RefSeqGene*> geneList_;
  int32_t transcriptCount_ = 0;
  int32_t exonCount_ = 0;
};
