#pragma once
// The algo framework: every analysis module derives from Algo, does its
// per-shard work in per-thread Engines, hands each shard's outcome back as a
// Result, and is created by name through a self-registering builder.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "genome/locus.h"

class FAHandle;
class ReadCache;
class IntervalList;
class thread_coop;

// Locus (0-based position, windows half-open) and Contig (one entry of the
// run's contig list, also the layout of the driver's interval array) are the
// reading layer's shared coordinate types.

// The unit of scheduled work; merge order is (region, seq).
struct Shard {
  const char* contig = nullptr;
  Locus start = 0;
  Locus end = 0;
  int32_t region = 0;
  int32_t seq = 0;
  const Contig* source = nullptr;  // the interval-array entry the region comes from
  // Set by the sharder as it cuts shards: 1 for the first shard with
  // coordinates, which it hands out before any other such shard; 0 for the
  // others; -1 for a shard that does not come from the sharder.
  int32_t firstWithCoordinates = -1;

  // Where the reads this shard owns may start: at its start, or, in the
  // first shard of a region, back to the end of the previous interval of
  // the same contig (0 without one): a read reaching into a region from
  // before it is the region's, unless the previous interval holds it too.
  Locus ownedFrom() const;
};

// Run modes, and the bit each sets in Algo::modes.
enum RunMode : int {
  kModeTraversal = 0,
  kModeShardedTraversal = 1,
  kModeNonTraversal = 2,
  kModeHelp = 31,
};

// A file the run touches, with what it is to the run ("input", "reference
// index", "output", ...) for messages.
struct RunFile {
  std::string path;
  std::string role;
};

// What the driver hands to algos and engines. Points at objects owned elsewhere.
struct AlgoContext {
  int mode = kModeTraversal;
  Shard shard;
  const Contig* contig = nullptr;
  FAHandle* reference = nullptr;
  ReadCache* reads = nullptr;
  IntervalList* intervals = nullptr;
  std::string commandLine;
  std::string tempDir;
  thread_coop* pool = nullptr;
  // Every file the run reads (inputs and their indexes, the reference and
  // its index, interval files), filled by the driver as it opens them
  // before any algo is made; and the outputs the algos claimed so far.
  std::vector<RunFile> readFiles;
  std::vector<RunFile> outputFiles;
};

struct OptionDef;

class Algo {
 public:
  class Engine;
  class Result;

  Algo(AlgoContext* ctx, const std::string& name) : ctx(ctx), name(name) {}
  virtual ~Algo() = default;
  Algo(const Algo&) = delete;
  Algo& operator=(const Algo&) = delete;

  // Checks that the run mode is one this algo supports; overrides call it first.
  virtual void start();
  virtual void finish() {}
  // Appends a shard's result to the outputs (merge thread only); the result
  // goes when merge is done with it.
  virtual void merge(const Shard& shard, std::unique_ptr<Result> result) = 0;
  // One engine per worker thread, owned by that thread's walker.
  virtual std::unique_ptr<Engine> newEngine(const AlgoContext& threadCtx, int algoIndex) = 0;
  // A walker hands its engine back here when it has no shard left, on its
  // own thread; algos that gather per-engine state collect it now.
  virtual void deleteEngine(std::unique_ptr<Engine> engine) { engine.reset(); }
  virtual bool ignoreNoCoor() const { return true; }
  virtual void report(std::map<std::string, std::vector<std::string>>& stats) { (void)stats; }

  // A unique temporary file for `file` in `dir`, "_XXXXXX" inserted before its
  // last `slen` characters; `file` itself when `dir` is empty.
  static std::string tempfile(const std::string& dir, const std::string& file, int slen);

  // Every file an algo writes goes through here, its index included, before
  // anything is opened for writing (from the algo's constructor): a path
  // that is the same file (same device and inode, or the same path once
  // links are resolved) as one the run reads or as another output of the
  // run throws InvalidArgument naming both. "-" (standard output) is no file.
  // The output must be a regular file, not yet there, or a character
  // device or pipe written as a stream (/dev/null, /dev/stdout) with nothing
  // made beside it: a folder, another device, an empty name, or a name that
  // extends a claimed device's (its index) is refused. No other run may be
  // writing it: the claim holds a lock beside it (".<name>.lock") until the
  // process ends, which a run that finds it held fails on. If the run
  // fails, the output goes once the run has made or changed it, or another
  // output whose name with a suffix it is (a caller's ".stats").
  void claimOutput(const std::string& path);
  // A VCF output with its index, of either kind the writer may pick for it
  // (an existing ".idx" wins over ".tbi").
  void claimVcfOutputWithIndex(const std::string& path);
  // An output prefix the algo appends suffixes to: refused when it names
  // anything but a regular file, as the files it starts would be made
  // beside it (the suffixed files are claimed on their own).
  void claimOutputPrefix(const std::string& prefix);
  // Every file an algo reads beyond the driver's inputs (VCFs, tables, lists,
  // partial files) goes through here from its constructor, with what it is
  // to the algo ("dbSNP file", ...) for messages, so that no output of the
  // run, whichever algo claims it first, is one of them or their index
  // (".tbi", ".csi" or ".idx" beside it, when there is one).
  void claimInput(const std::string& path, const std::string& role);
  // For an output written through part files: the parts Engine::tempfile
  // names beside `file` (and the header part "_-1") are "_<n>" inserted
  // before its last `slen` characters. One of those names that is a file the
  // run reads throws InvalidArgument; the others are left by a killed run
  // over the same output and are removed, with a note. With a temp dir, so
  // are the parts of this name in the job folders beside the run's own that
  // no running process holds (hold_temp_dir), and such a folder left empty.
  void claimParts(const std::string& file, int slen);
  // As claimParts, for the pieces and group files a VcfSorter writing
  // `file` makes beside it or in the temp dir.
  void claimSortPieces(const std::string& file);
  // For a file the run makes in the temp dir under a name of its own
  // (Algo::tempfile(ctx->tempDir, file, slen)), which no later run can make
  // again: in the job folders no running process holds, each such name of
  // `file` and what is named after it (its ".tbi" index, the parts
  // Engine::tempfile and the pieces a VcfSorter make of it, and the rest of
  // a name `after` takes), with a note, and such a folder left empty.
  // Nothing without a temp dir.
  void claimTempFile(const std::string& file, int slen,
                     const std::function<bool(std::string_view)>& after = nullptr);
  // For scratch files made through make_scratch_file(ctx->tempDir, file,
  // slen): what claimTempFile removes, and beside `file` each name
  // make_scratch_file gives there and what `after` takes after it, with a
  // note (the output's lock tells that no running process made them). One
  // that is a file the run reads throws InvalidArgument. Call it after the
  // output is claimed.
  void claimScratchFiles(const std::string& file, int slen,
                         const std::function<bool(std::string_view)>& after = nullptr);
  // Answers a help request from the constructor: marks the help mode as
  // supported and prints `usage`, whose %s conversions (at most three) each
  // take the algo's name, then the option table under "Options for NAME:".
  void printHelp(const char* usage, const OptionDef* options);

  AlgoContext* ctx;
  std::string name;
  uint32_t modes = 0;  // bit n: run mode n supported

 private:
  // The part files of `file` a killed run left, as the two tests of a file
  // name (without its folder) tell them: beside it, and in the job folders
  // of the temp dir.
  void removeStaleParts(const std::string& file, const std::function<bool(std::string_view)>& beside,
                        const std::function<bool(std::string_view)>& inTempDir);
};

// The per-thread worker of one algo.
class Algo::Engine {
 public:
  // ctx is the walker's context, which outlives the engine.
  Engine(const AlgoContext* ctx, Algo& algo) : ctx(ctx), algo(algo) {}
  virtual ~Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Sets the read window to the shard; overrides call it first, then may widen it.
  virtual void prepare();
  virtual void exec(Locus begin, Locus end) = 0;
  virtual void exec_no_coor();
  // The shard's outcome, handed to the scheduler and then to Algo::merge.
  virtual std::unique_ptr<Result> done() = 0;

  // A unique temporary file for this shard: "_<seq>" inserted before the
  // last `slen` characters of `file`, then made unique in the run's temp dir.
  // It is removed if the run fails; whoever merges it drops it from
  // FailureCleanup::process() as it removes it. Call it, and make the file,
  // under a FailureCleanup::Creating.
  std::string tempfile(const std::string& file, int slen) const;

  const AlgoContext* ctx;
  Algo& algo;
  Locus begin = 0;
  Locus end = 0;
};

// The outcome of one engine for one shard.
class Algo::Result {
 public:
  virtual ~Result() = default;
  // Estimated memory held, in bytes; must not change while the result is queued.
  virtual long size() const { return 1024; }
  // Files the result holds on disk until it is merged (part files), held
  // to a bound as memory is; must not change while the result is queued.
  virtual int parts() const { return 0; }
};

class AlgoBuilder {
 public:
  virtual ~AlgoBuilder() = default;
  // argv[0] is the algo name, the rest are its segment's words.
  virtual std::unique_ptr<Algo> create(AlgoContext* ctx, int argc, char** argv) = 0;
  virtual bool isPublic() const { return true; }
};

// The algo registry: algo name -> builder, in byte order, complete before main.
std::map<std::string, AlgoBuilder*>& algo_registry();

// Inserts (or replaces) the builder registered under `name`.
void register_algo_builder(const std::string& name, AlgoBuilder* builder);

// One global instance per algo class registers it by name at start-up.
template <class T>
class TemplateAlgoBuilder : public AlgoBuilder {
 public:
  explicit TemplateAlgoBuilder(const char* name, bool isPublic = true) : public_(isPublic) {
    register_algo_builder(name, this);
  }
  std::unique_ptr<Algo> create(AlgoContext* ctx, int argc, char** argv) override {
    return std::make_unique<T>(ctx, argc, argv);
  }
  bool isPublic() const override { return public_; }

 private:
  bool public_;
};

// Creates the algo named argv[0]; an unknown name writes "Unknown algo %s\n"
// to standard error and gives null.
std::unique_ptr<Algo> create_algo(AlgoContext& ctx, int argc, char** argv);

// The "algo" help topic: argv[0] is the topic word, the rest are algo names.
void printAlgoHelp(int argc, char** argv);

// Marks the run's job folder in the temp dir as in use for as long as the
// process lives, by a lock the system drops however the process ends, so
// that a later run can tell a killed run's folder from a running one's
// (Algo::claimParts). False when the folder went away before it was held
// (a run clearing a killed run's folder of the same name): make it again.
bool hold_temp_dir(const std::string& dir);

// Drops the output locks the claims took (Algo::claimOutput), once every
// output is complete; a failed run's locks go with FailureCleanup.
void release_output_locks();

// The name of a run mode in messages ("traversal", ...), or null.
const char* run_mode_name(int mode);
