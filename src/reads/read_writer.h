#pragma once
// The writer of one alignment output, and the BAM writer behind it.
//
// A BamWriter works in two modes chosen at open: a whole file (header
// written, .bai built and saved by doneBam) or a part file without header,
// whose index entries are handed out by doneBam as a BamIndexData for the
// parallel writer to shift into the final index. With a thread pool, BGZF
// blocks compress on the pool and index entries wait with pseudo-offsets
// until the stream reports where their block landed.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sam/bam_record.h"

class BAMImpl;
class BamIndex;
class BamIndexHelper;
class FAHandle;
class thread_coop;

// Per-output data a finished part hands to the merge (its index entries).
class WriterDataImpl {
 public:
  virtual ~WriterDataImpl() = default;
};

// One record's index entry; offset is a virtual offset, or a pseudo-offset
// while its block is being compressed.
struct BamIndexEntry {
  int32_t tid;
  int32_t beg;
  int32_t end;
  uint32_t flag;
  uint64_t offset;
};

// The index data of a part file: entries not yet folded, and the one-contig
// builders the folded ones went into, in file order (a part normally covers
// one contig; a part that crosses contigs gets one builder per contig run).
class BamIndexData : public WriterDataImpl {
 public:
  BamIndexData();
  ~BamIndexData() override;
  // The builder of the contig run folded last; null when nothing is folded.
  BamIndexHelper* helper() const;

  std::deque<BamIndexEntry> entries;
  // Each builder with the contig it covers (-1: records without coordinates).
  std::vector<std::pair<int32_t, std::unique_ptr<BamIndexHelper>>> helpers;
};

// A BAM output opened for writing; with a header, the header written and,
// when indexed, the index under construction starting right after it.
struct BamOutput {
  BamOutput();
  BamOutput(BamOutput&&) noexcept;
  ~BamOutput();
  std::unique_ptr<BAMImpl> bam;
  std::unique_ptr<BamIndex> index;
  std::unique_ptr<BamIndexHelper> helper;
};

// Opens path ("-": standard output) at a BGZF level (-1: the default). With a
// header writes it; with an index path also starts its index. Throws
// RuntimeError on failure.
BamOutput open_bam_output(const std::string& path, int compression, bam_header* header,
                          const std::string* indexPath);

// The index file of a whole BAM output: the option "output_index_file" when
// set, else path + ".bai".
std::string bam_output_index_path(const std::string& path, const std::map<std::string, std::string>& options);

// Adds a part's index data to helper with every offset shifted by base;
// null data adds nothing. Throws RuntimeError when an entry cannot be indexed.
void add_index_data(BamIndexHelper* helper, const BamIndexData* data, uint64_t base);

class ReadWriter {
 public:
  ReadWriter(const std::string& path, const std::map<std::string, std::string>& options);
  ReadWriter(const ReadWriter&) = delete;
  ReadWriter& operator=(const ReadWriter&) = delete;
  virtual ~ReadWriter();

  // A BamWriter for format "bam" (any case), a CramWriter for any other.
  static std::unique_ptr<ReadWriter> create(const std::string& path, FAHandle* reference,
                                            const std::map<std::string, std::string>& options,
                                            const std::string& format);

  // Opens a new output (null path: the creation path). writeHeader 0 makes a
  // part file. Throws RuntimeError on failure.
  virtual void open(const char* path, bam_header* header, int writeHeader, int makeIndex);
  // Finishes the output: 0, or -1 with error()/errorString() set.
  virtual int doneBam() = 0;
  // Appends one record: 0, or -1 with error()/errorString() set.
  virtual int write(bam1_t* record) = 0;
  // Compress on pool (null: synchronously again).
  virtual void setThreadPool(thread_coop* pool) = 0;
  virtual int error() { return errorCode; }
  virtual const char* errorString() { return errorText.c_str(); }

  const std::string& outputPath() const { return currentPath; }
  // Hands out the data a finished part left.
  std::unique_ptr<WriterDataImpl> takeData() { return std::move(data); }

 protected:
  std::string path;
  std::string currentPath;
  int writeHeader = 0;
  int makeIndex = 1;
  int compression = -1;
  std::unique_ptr<WriterDataImpl> data;
  std::map<std::string, std::string> options;
  int errorCode = 0;
  std::string errorText;
};

class BamWriter : public ReadWriter {
 public:
  BamWriter(const std::string& path, const std::map<std::string, std::string>& options);
  ~BamWriter() override;

  void open(const char* path, bam_header* header, int writeHeader, int makeIndex) override;
  int doneBam() override;
  int write(bam1_t* record) override;
  void setThreadPool(thread_coop* pool) override;

 private:
  static void blockDone(void* user, uint64_t pseudo, uint64_t real);
  static int64_t budget(void* user, int flag);
  // Folds ready entries into the index builder; with endOffset > 0 closes a
  // part builder's last chunk there.
  void flushReady(uint64_t endOffset);
  void failFromBam();
  // Throws, naming the read, when it comes before the one written last.
  void checkOrder(const bam1_t* record);

  std::unique_ptr<BAMImpl> bam;
  bam_header* header = nullptr;
  std::unique_ptr<BamIndex> index;
  std::unique_ptr<BamIndexHelper> helper;  // whole-file builder over index
  BamIndexData ready;
  thread_coop* pool = nullptr;
  std::deque<BamIndexEntry> asyncBIData;
  bool wroteAny = false;
  int32_t lastTid = 0;
  int32_t lastPos = 0;
};
