#pragma once
// Reads the records of one indexed VCF file (plain or BGZF) window by window
// along one contig. Lines are kept in large reusable blocks and parsed in
// place into VCFEvent views, so a window sliding forward costs no allocation
// per record. The contig's index says where to read; short gaps are read
// through instead of seeking. One cache per thread: workers use copies.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "index/genome_index.h"
#include "vcf/vcf_event.h"
#include "vcf/vcf_record_rules.h"

class FAHandle;
class IOHandle;
class VCFHeader;

class VCFCache {
 public:
  using Event = VCFEvent;

  // One malloc'ed allocation: this header, then `capacity` bytes of lines,
  // each NUL-terminated in place of its newline.
  struct Block {
    Block* next;
    uint32_t used;      // bytes holding kept lines
    uint32_t capacity;  // allocation size less the header
    uint32_t minStart;  // smallest start of a kept record, 0xFFFFFFFF when none
    uint32_t maxEnd;    // largest end of a kept record, 0 when none
    uint32_t nevents;   // kept records whose lines lie in this block
    char* text() { return reinterpret_cast<char*>(this + 1); }
  };

  struct Stats {
    uint64_t fills = 0, seeks = 0, records = 0, skipped = 0, dropped = 0, fetched = 0;
    uint64_t cbn = 0;  // most blocks held at once
    uint64_t cbs = 0;  // largest block size used
  };

  // Opens and checks the file and loads its index; throws RuntimeError.
  VCFCache(const char* path, const GenomeIndex::Param& param);
  // Per-thread copy: borrows the index, reads through a duplicated handle.
  // Must be destroyed before its source.
  VCFCache(const VCFCache& src);
  VCFCache& operator=(const VCFCache&) = delete;
  ~VCFCache();

  // Switches to a contig (null: none). An unknown name leaves the cache empty.
  void setContig(const char* name);
  // Moves the window to `start` and reads until every record that starts
  // before `end` is held.
  void advance(Locus start, Locus end);
  // Appends the held records overlapping [start, end), in file order; start
  // must not lie before the window start.
  void fetch(Locus start, Locus end, std::vector<const Event*>& out);

  // Reads the header from the file's beginning; the stream position is kept.
  void readHeader(VCFHeader& header);
  // The header and the first data line, parsed into `buf`; null without records.
  const Event* getFirstRecord(VCFHeader& header, std::vector<char>& buf);
  // Compares the header's contig lines with the reference; reports on
  // standard error and answers false on a mismatch. Records on contigs the
  // reference lacks are never read: one warning names them, or, when the
  // caller needs every record (`recordsRequired`), an error.
  bool checkContigs(const std::vector<Contig>& ref, const std::map<std::string, int>& refIndex,
                    bool strict, bool recordsRequired = false);
  // The index's contig list, lengths filled from the header where the index
  // stores none.
  const std::vector<Contig>& getContigs();
  // Whether the index holds records on the contig.
  bool holdsRecords(const char* contig) const;
  // This cache's block size: the smallest power of two above n, or the default
  // when that is not larger. Only while no block is held.
  void setCacheBlockSize(unsigned n);

  // Holds every record read from now on to what the header defines (the
  // text of each column, INFO and sample values by Number and Type), for
  // readers that copy records into their outputs; refuses a header that
  // defines its fields unsoundly. Without it only the layout is checked:
  // columns, positions, genotypes. Copies made later inherit it.
  // A known-sites reader (kKnownSites) holds records only to their layout
  // (without reading the sample columns) and to the text of CHROM, ID, REF
  // and ALT, and skips, instead of refusing, a record whose REF or ALT
  // holds no alleles a call could match (ambiguity codes); when the last of
  // the reader and its copies goes, one warning gives the file, how many
  // records were skipped and the first.
  void holdRecordsToHeader(VcfRecordRules::Use use = VcfRecordRules::Use::kCopied);
  // Refuses a header that defines its fields unsoundly (vcfHeaderFault), as
  // holdRecordsToHeader does, for a reader that holds the records to their
  // layout alone: a file the format forbids ends every reader alike.
  void refuseUnsoundHeader() const;
  // For a reader that only looks sites up (a recalibration's or a
  // realignment's known sites, a metrics' dbSNP) and never reads the sample
  // columns: they are counted, not read, so that genotypes other tools
  // write (GT 0|1 on ALT '.') or leave empty do not keep the file's sites
  // from it. Copies made later inherit it.
  void skipSampleColumns() { readSamples_ = false; }

  const Stats& stats() const { return stats_; }
  const std::string& path() const { return path_; }

 private:
  void fill(Locus from, Locus to, Locus filledTo);
  void clear();
  Block* newBlock();
  void releaseBlock(Block* b);
  // Appends b to the held list (it holds kept lines) or releases it.
  void retireBlock(Block* b);
  bool checkHeaderContigs(const VCFHeader& header, const std::vector<Contig>& ref,
                          const std::map<std::string, int>& refIndex, bool strict);
  const std::vector<Contig>* selectContigGroup(
      const std::map<std::string, std::vector<Contig>>& groups);
  [[noreturn]] static void fail(const std::string& message);
  // Throws for the data line that starts at file position `lineStart`,
  // naming its line number (counted by reading the file again).
  [[noreturn]] void failLine(int64_t lineStart, VcfLineFault fault, const std::string& detail);
  // The data ended inside a line: returns when that line is whole (a BGZF
  // stream that ends with its end-of-file block), else throws.
  void endUnendedLine();
  VcfLineFault checkLine(const Event& ev, uint32_t contigLength, std::string& detail) const;
  // A fault that a known-sites reader skips the record for.
  bool skipsRecord(VcfLineFault fault) const;
  // Notes a record skipped for `fault`, read at file position `lineStart`.
  void noteSkipped(const Event& ev, int64_t lineStart, VcfLineFault fault);
  // Reads and checks the header and keeps what the record checks need: its
  // rules and the lengths of the indexed contigs.
  void loadLayout();
  // Checks the records on index contigs that `refIndex` lacks.
  void checkRecordContigs(const std::map<std::string, int>& refIndex, bool required);
  // Moves the reader to pos; a failure is a failed read of the file.
  void seekOrFail(int64_t pos);

  std::string path_;
  GenomeIndex* index_ = nullptr;  // owned unless isCopy_
  std::unique_ptr<IOHandle> handle_;
  bool isCopy_ = false;
  GenomeIndex::ContigIndex* contig_ = nullptr;
  Locus windowStart_ = 0;
  Locus filledTo_ = 0;
  std::deque<Event> events_;
  bool continuing_ = false;
  Locus lastStart_ = 0;  // start of the last record read sequentially
  Stats stats_;
  Stats* sourceStats_ = nullptr;
  Block* head_ = nullptr;  // held blocks, oldest first
  Block* tail_ = nullptr;
  uint64_t nblocks_ = 0;
  uint32_t blockSize_ = 0;  // 0: the process-wide default
  std::vector<IndexChunk> chunks_;
  // What the header promises of the records; the source's, which copies share.
  std::shared_ptr<const VcfRecordRules> rules_;
  std::string headerFault_;  // empty for a sound header
  std::vector<std::string> headerNotes_;  // lines read with a correction
  bool strict_ = false;
  bool readSamples_ = true;
  VcfRecordRules::Use use_ = VcfRecordRules::Use::kCopied;
  // The records a known-sites reader skipped; the source's, which copies share.
  struct SkipLog;
  std::shared_ptr<SkipLog> skipped_;
  // Lengths of the indexed contigs from the header lines; the source's map,
  // which copies borrow.
  std::map<std::string, uint32_t, std::less<>> contigLengths_;
  const std::map<std::string, uint32_t, std::less<>>* lengths_ = &contigLengths_;
  uint32_t contigLength_ = 0xFFFFFFFFu;  // of the current contig; unknown: all ones
};

// Opens the VCF at `path` and compares its header contigs with the
// reference's (VCFCache::checkContigs); true without a reference. Errors of
// the file itself throw as VCFCache's constructor does.
bool checkVcfContigs(const FAHandle* reference, const char* path, bool strict);
// The same for a VCF opened already, which stays open to be read.
bool checkVcfContigs(const FAHandle* reference, VCFCache& vcf, bool strict);
