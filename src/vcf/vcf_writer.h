#pragma once
// One VCF output (plain or BGZF) with its index, written shard by shard:
// each shard's engine writes a temporary piece through a clone, and the merge
// thread appends the pieces in genome order by copying their bytes (whole
// BGZF blocks when compressed) and merging their index entries with
// translated offsets. The same writer merges whole indexed VCF files.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <sys/types.h>
#include <vector>

#include "index/genome_index.h"

class IOHandle;
class VCFHeader;
class thread_coop;

class VCFWriter {
 public:
  // The part of a shard's result that carries its piece's contig index.
  class Result {
   public:
    Result() = default;
    explicit Result(GenomeIndex::ContigIndex* c) : ci(c) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    virtual ~Result() { delete ci; }
    GenomeIndex::ContigIndex* ci = nullptr;  // owned
  };

  // Index entries of records just written. With asynchronous compression a
  // record's file position is known only once its block is written, so the
  // entries wait here until the block callback translates them.
  class AsyncIndexCache {
   public:
    AsyncIndexCache(VCFWriter* owner, IOHandle* const* handle, GenomeIndex::ContigIndex* const* ci)
        : owner_(owner), handle_(handle), ci_(ci) {}
    // Indexes the record just written, [start, end); throws when it starts
    // before the record indexed before it.
    void add(Locus start, Locus end);
    // Waits until every queued entry is in the contig index.
    void flush();
    void enable(thread_coop* pool);
    bool async() const { return pool_ != nullptr; }
    // Start of the last entry still waiting; false when none waits.
    bool lastQueuedStart(Locus& start) const;

   private:
    struct Entry {
      uint32_t start;
      uint32_t end;
      int64_t offset;
    };
    static void blockDone(void* user, uint64_t pseudo, uint64_t real);

    VCFWriter* owner_;
    IOHandle* const* handle_;
    GenomeIndex::ContigIndex* const* ci_;
    std::deque<Entry> q_;
    thread_coop* pool_ = nullptr;
  };

  VCFWriter(const std::string& name, const GenomeIndex::Param& param);
  VCFWriter(const VCFWriter&) = delete;
  VCFWriter& operator=(const VCFWriter&) = delete;
  // Frees what is still held; an output not closed is not finished.
  virtual ~VCFWriter();

  // Appends a piece's records [startOffset, endOffset) of src.
  virtual void copy(IOHandle* src, GenomeIndex::ContigIndex* pieceCi);
  // Appends the piece described by r; a null r ends the current contig.
  virtual void merge(Result* r, IOHandle* src);
  // A writer of the same kind for one shard piece.
  virtual std::unique_ptr<VCFWriter> clone();
  // "-" is standard output, with no index file.
  virtual void open(const char* path);
  virtual void close();
  virtual void beginContig(const char* contig);
  // Completes the current contig index and moves it into r.
  virtual void endContig(Result* r);
  // Appends a whole indexed VCF file.
  virtual void merge(const char* path);
  // Reads, before a merge of the whole files `paths` writes anything, every
  // line that merging each will copy (vcf/merge_input.h check_merge_lines),
  // the files side by side on the pool given to setAsync; merge(path) then
  // reads none of them again. Throws RuntimeError for the first file, in
  // their order, that cannot be merged.
  void checkInputs(const std::vector<std::string>& paths);
  virtual void writeHeader(const VCFHeader& header);
  virtual void setAsync(thread_coop* pool);

  // Opens a piece file with the output's kind of stream and merges it.
  void mergeTempFile(Result* r, const char* path);
  // For a main writer fed record by record: the index's contig list, and the
  // end of the current contig into the writer's own index.
  void setContigs(const std::vector<Contig>& contigs);
  void closeContig() { finishContig(); }
  // For a whole-file merge: a header line (newline included) that the
  // output's header gets before its column line, in place of any line of the
  // same kind the first input has.
  void setMergeLine(std::string line) { mergeLine_ = std::move(line); }

  IOHandle* handle() const { return handle_; }
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  GenomeIndex::ContigIndex* contigIndex() const { return ci_; }

  AsyncIndexCache asyncCache;

 protected:
  // Reads one line of any length (newline kept): its length, 0 at the end,
  // -1 on a read error.
  static ssize_t readLine(IOHandle* h, std::string& line);
  // Fails with the write-error message when the handle reports an error.
  void checkWrite();
  // Ends the current contig: kept when it holds records (or the output is
  // partial), else deleted.
  void finishContig();
  // Starts a contig index at the handle's position.
  void startContig(const char* name);
  // The main writer takes `index` (null: none) as its own.
  void replaceIndex(std::unique_ptr<GenomeIndex> index);
  // A whole-file input, read in its own form whatever the output's, through
  // its own index settled on its lines (vcf/merge_input.h), and its contigs
  // in file order, those holding raw block lines only included. Throws
  // naming the input when it cannot be opened or its index cannot be read,
  // was made for another file or does not fit its lines.
  struct Input {
    std::unique_ptr<IOHandle> data;
    std::unique_ptr<GenomeIndex> index;
    std::vector<std::string> contigs;
  };
  Input openInput(const char* path) const;
  // The data of a whole-file input, in its own form (`bgzf` tells which).
  std::unique_ptr<IOHandle> openInputData(const std::string& path, bool& bgzf) const;
  // For an output that starts with this input's records: the output's index
  // becomes a new one of the input's kind, when the two kinds agree.
  void adoptIndexKind(const GenomeIndex& input);
  // Appends the piece's records one line at a time, indexing each: the
  // piece is of another form (plain or compressed) or index kind than the
  // output.
  void copyLines(IOHandle* src, GenomeIndex::ContigIndex* pieceCi);
  // Whole-file merge of an input and its loaded index. The caller has loaded
  // idx; reads and checks the header and leaves src at the first data line.
  // gvcf: the header also ends at an "#FGQB" line.
  void mergeHeader(IOHandle* src, const char* path, bool writeIt, bool gvcf);
  // A header line that merged files must agree on, and its line number.
  struct HeaderLine {
    std::string text;
    size_t number;
  };
  // Refuses the merged file at `path`, whose compared header lines differ
  // from the first file's, naming where they first part: a line only one
  // of the two has, or one they hold in another order.
  [[noreturn]] void failHeader(const std::vector<HeaderLine>& lines, const char* path) const;
  // Fails when a whole-file input repeats a contig of the output or starts
  // the current contig before what was already written of it.
  void checkInputOrder(IOHandle* src, GenomeIndex::ContigIndex* c, const char* path);
  // The records the last whole-file input holds on `contig` that reach
  // `from` or beyond: whether there are any, the last start among them,
  // their furthest end (0-based, exclusive), where the record reaching that
  // end starts (the first of them when several do), and the furthest end of
  // the reference blocks among them (0 when none).
  struct PreviousRecords {
    bool any = false;
    Locus lastStart = 0;
    Locus end = 0;
    Locus furthestStart = 0;
    Locus blockEnd = 0;
  };
  PreviousRecords previousRecords(const std::string& contig, Locus from) const;
  // Start of the first record of c in src (position kept); false when none.
  bool firstRecordStart(IOHandle* src, const GenomeIndex::ContigIndex* c, Locus& start);
  // Refuses a record that starts before the record indexed before it: on
  // the same contig, on a contig the output has left, or on one that comes
  // earlier in the index's contig list. An index over records out of order
  // would have every reader skip some of them, so the writing ends here,
  // before any index is saved.
  void checkRecordOrder(const std::string& contig, Locus start);
  // Whether the algo's contig list, else the first whole-file input's
  // header, names `contig` before `other`.
  bool listedBefore(const std::string& contig, const std::string& other) const;
  [[noreturn]] void failRecordOrder(const std::string& contig, Locus start) const;
  // Ends a whole-file merge that left records of `contig` of the input at
  // `path` unwritten (takenTo_ short of the contig's data end).
  [[noreturn]] void failUntaken(const char* path, const std::string& contig) const;

  std::string name_;
  std::string path_;
  IOHandle* handle_ = nullptr;  // owned
  IOHandle* parent_ = nullptr;
  // The main writer's index, which its clones index into too.
  GenomeIndex* index_ = nullptr;
  std::unique_ptr<GenomeIndex> ownIndex_;  // the main writer's
  GenomeIndex::ContigIndex* ci_ = nullptr;  // owned until added to index_
  GenomeIndex::Param param_;
  // The first merged file's header lines that every later one must repeat
  // (all but the command-line lines): kept whole, not as a digest, so that
  // a refusal can name the line that differs.
  std::vector<HeaderLine> headerLines_;
  std::string headerPath_;
  bool headerKnown_ = false;
  bool isClone_ = false;
  // Whole-file merges: the index and name of the last input merged, to check
  // that the next input does not overlap it.
  std::unique_ptr<GenomeIndex> prevIdx_;
  // The pool given to setAsync, on which checkInputs reads the inputs side
  // by side; null without one.
  thread_coop* readPool_ = nullptr;
  // The inputs checkInputs read through.
  std::unordered_set<std::string> checkedInputs_;
  // The piece or file being merged, for messages.
  std::string srcPath_;
  std::string prevPath_;
  // The contigs of the first whole-file input's header, in order: the
  // order records copied from whole files keep, whatever their indexes list.
  std::vector<std::string> headerContigs_;
  // The contigs the algo listed, in its order: the index's list also takes
  // every contig written that the algo did not list, after the others,
  // which says nothing of where that contig's records belong.
  std::vector<std::string> listedContigs_;
  std::string mergeLine_;
  // How far into the input the records of the contig being merged were
  // taken (copied, or joined into the block before them): a whole-file
  // merge checks that it reaches the contig's data end.
  int64_t takenTo_ = -1;

 private:
  // The last record indexed, and the contigs the output has left.
  struct LastRecord {
    std::string contig;
    Locus start = 0;
    bool any = false;
  };
  LastRecord last_;
  std::vector<std::string> leftContigs_;
};

// Removes a VCF output and its index files after a failed merge, so that no
// complete-looking partial output stays behind.
void remove_vcf_output(const std::string& path);
