// The model-applying streamer: one reading thread parses the input in
// blocks and schedules windows in a ring of slots; pool workers predict the
// windows; the reading thread completes the slots in ring order, which is
// input order, and writes their records.
#include "algo/vmodel/model_streamer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <set>

#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "io/bgzf/bgzf_handle.h"
#include "io/file_handle.h"
#include "io/iohandle_open.h"
#include "vcf/vcf_writer.h"

namespace {

constexpr Locus kNoLocus = 0xFFFFFFFFu;

bool endsWithGz(const std::string& s) { return s.size() >= 3 && s.compare(s.size() - 3, 3, ".gz") == 0; }

// A contig that comes back after another, or a position that goes back:
// its windows (or its index) would already be written.
std::string unsorted(const VCFEvent& ev) {
  return "Unsorted vcf input at " + std::string(ev.line) + ":" + std::to_string(ev.start + 1);
}

}  // namespace

// Input bytes, parsed in place: the records of a block point into it, so it
// lives until no window can need them.
struct DNAModelApply::Streamer::Block {
  explicit Block(size_t size) : data(new char[size]), capacity(size) {}
  void reset() {
    used = 0;
    records = 0;
    minStart = kNoLocus;
    maxEnd = 0;
  }
  std::unique_ptr<char[]> data;
  size_t capacity;
  size_t used = 0;
  size_t records = 0;  // data lines parsed in it
  Locus minStart = kNoLocus;
  Locus maxEnd = 0;
};

// One run of consecutive data lines of one contig.
struct DNAModelApply::Streamer::Group {
  static constexpr unsigned kBeginPending = 1, kComplete = 2, kEnded = 4;
  std::string contig;
  Locus next = 0;  // start of the next window
  unsigned flags = kBeginPending;
  Locus lastStart = 0;
  std::deque<std::unique_ptr<Block>> blocks;  // closed blocks, oldest first
  std::deque<VCFEvent> records;               // in input order; the first ones lie in blocks.front()
};

struct DNAModelApply::Streamer::Slot {
  enum State { kFree, kQueued, kMarker };
  State state = kFree;
  size_t group = 0;
  std::string contig;
  Locus begin = 0, end = 0;  // a begin marker 0, 0; an end marker kNoLocus twice
  std::vector<const VCFEvent*> records;
  std::vector<Prediction> entries;
  RescoredText text;  // formatted by the predicting worker
  // Set by the task that predicts the window, which may be one of several
  // windows of a batch; `submitted` once that task is queued. The task
  // shares it, so that it outlives a slot reused as soon as it is set.
  std::shared_ptr<std::promise<void>> predicted;
  std::future<void> done;
  bool submitted = false;
};

struct DNAModelApply::Streamer::RunState {
  thread_coop* pool = nullptr;
  std::vector<std::unique_ptr<Block>> freeList;
  std::unique_ptr<Block> cur;
  size_t consumed = 0;  // complete lines of cur already scanned
  bool eof = false;
  std::deque<Group> groups;
  size_t firstOpen = 0;  // first group whose end marker is not queued
  std::set<std::string> seen;
  uint64_t lines = 0;                 // lines consumed after the header
  uint32_t contigLength = kNoLocus;   // of the last group's contig
  std::string detail;                 // of a record's fault
  std::vector<Slot> ring;
  size_t next = 0;
  std::vector<const VCFEvent*> window;
  std::vector<Slot*> pending;  // windows claimed but not yet handed to a task, in ring order

  std::unique_ptr<Block> take(size_t size) {
    if (freeList.empty()) return std::make_unique<Block>(size);
    std::unique_ptr<Block> b = std::move(freeList.back());
    freeList.pop_back();
    b->reset();
    return b;
  }
};

DNAModelApply::Streamer::Streamer(const std::string& input, const std::string& output, const std::string& modelPath,
                                  const std::string& name, const std::string& commandLine)
    : name_(name) {
  IOHandle* raw = nullptr;
  if (input.empty() || input[0] == '&') {
    // Standard input is read through a duplicate, so that closing the
    // stream does not free descriptor 0 for the next file opened.
    const int fd = input.empty() ? ::dup(0) : static_cast<int>(std::strtol(input.c_str() + 1, nullptr, 10));
    if (fd >= 0 && ::fcntl(fd, F_GETFD) != -1) raw = new POSIXIOHandle(fd, false);
  } else {
    raw = open_iohandle(input.c_str(), "r");
    namedInput_ = true;
  }
  if (!raw)
    throw RuntimeError(
        ERRFMT("%s: Failed to open vcf file %s: %s", name_.c_str(), input.c_str(), std::strerror(errno)));
  input_.reset(endsWithGz(input) ? new BGZFHandle(raw, -1) : raw);
  // The model first: a caller's output may hold back its header until its
  // first compressed block is full, and the model need not wait for it.
  model_.loadFile(modelPath, name_);
  if (!header_.read(input_.get())) {
    const std::string why = input_->error() ? input_->errorString() : "incomplete";
    throw RuntimeError(ERRFMT("%s: Failed to load vcf header: %s", name_.c_str(), why.c_str()));
  }
  inputName_ = input.empty() ? "standard input" : input;
  // The records are held to the rules every indexed reader holds them to.
  std::vector<std::string> notes;
  if (std::string fault = vcfHeaderFault(header_, &notes); !fault.empty())
    throw RuntimeError(
        ERRFMT("%s: Invalid header in vcf file %s: %s", name_.c_str(), inputName_.c_str(), fault.c_str()));
  warnVcfHeaderNotes(inputName_, notes);
  rules_ = VcfRecordRules(header_);
  const std::map<std::string, std::vector<Contig>> groups = header_.getContigMap();
  if (groups.size() == 1)
    for (const Contig& c : groups.begin()->second) contigLengths_.emplace(c.name, c.end);
  model_.checkHeader(header_, name_);
  addHeaderLines(header_, model_, name_, commandLine);
  output_ = std::make_unique<VCFWriter>(name_, GenomeIndex::Param{"vcf", false, model_.gvcf});
  output_->open(output.c_str());
  output_->writeHeader(header_);
}

DNAModelApply::Streamer::~Streamer() {
  try {
    close();
  } catch (const std::exception&) {
    // Only a run that failed already gets here with an open output; its
    // own message is the one that counts.
  }
}

void DNAModelApply::Streamer::close() {
  if (output_) {
    std::unique_ptr<VCFWriter> out = std::move(output_);
    out->close();
  }
  if (input_) {
    (void)input_->close();
    input_.reset();
  }
}

void DNAModelApply::Streamer::fail(const std::string& text) const {
  // ERRFMT's buffer is the thread's: the text must not come from it.
  throw RuntimeError(ERRFMT("%s: %s", name_.c_str(), text.c_str()));
}

void DNAModelApply::Streamer::failLine(uint64_t line, VcfLineFault fault, const std::string& detail) const {
  fail("Corrupted vcf file " + inputName_ + ", line " + std::to_string(line) + ": " +
       vcfLineFaultMessage(fault, detail));
}

void DNAModelApply::Streamer::run(thread_coop* pool, int slots) {
  QM_REQUIRE(pool != nullptr && slots >= 1 && output_);
  const int workers = std::max(1, pool->thread_count());
  predictors_.clear();
  for (int i = 0; i < workers; ++i) predictors_.push_back(std::make_unique<Predictor>(&name_, &header_, &model_));
  RunState st;
  st.pool = pool;
  st.ring.resize(static_cast<size_t>(slots));
  st.cur = st.take(std::max<size_t>(blockSize, 64));
  // With workers to spare, the reading thread only parses and copies: input
  // inflation and output compression go to the pool like the predictions.
  // Both are handed back before the pool can go.
  const bool parallel = pool->thread_count() >= 2;
  // The read-ahead reads and seeks the file by position, which a pipe or a
  // socket cannot do.
  const bool ahead = parallel && namedInput_;
  if (ahead) (void)input_->setAsync(pool, nullptr, nullptr, nullptr);
  if (parallel) output_->setAsync(pool);
  auto serial = [&] {
    if (ahead) (void)input_->setAsync(nullptr, nullptr, nullptr, nullptr);
    if (parallel) output_->setAsync(nullptr);
  };
  try {
    readInput(st);
    for (size_t k = 0; k < st.ring.size(); ++k) {
      Slot& s = st.ring[(st.next + k) % st.ring.size()];
      if (s.state != Slot::kFree) completeSlot(st, s);
    }
    serial();
  } catch (...) {
    drain(st);
    predictors_.clear();
    try {
      serial();
    } catch (const std::exception&) {
      // The run's own failure is the one reported.
    }
    throw;
  }
  predictors_.clear();
}

void DNAModelApply::Streamer::drain(RunState& st) noexcept {
  // Windows never handed to a task have nothing running.
  for (Slot& s : st.ring)
    if (s.state == Slot::kQueued && s.submitted && s.done.valid()) s.done.wait();
}

void DNAModelApply::Streamer::readInput(RunState& st) {
  for (;;) {
    Block& b = *st.cur;
    const ssize_t n = b.used + 1 < b.capacity ? input_->read(b.data.get() + b.used, b.capacity - b.used - 1) : 0;
    if (n < 0) fail(std::string("Error reading vcf: ") + input_->errorString());
    st.eof = n == 0;
    b.used += static_cast<size_t>(n);
    // A last line without its newline is whole in a BGZF stream that ends
    // with its end-of-file block, as other readers take it; the scan then
    // reads it as any other.
    if (st.eof && b.used > 0 && b.used + 1 < b.capacity && bgzf_stream_complete(input_.get()))
      b.data[b.used++] = '\n';
    scanBlock(st, b.used);
    if (st.eof && st.cur->used == 0) {
      if (!st.groups.empty()) st.groups.back().flags |= Group::kComplete;
      schedule(st);
      return;
    }
    schedule(st);
  }
}

void DNAModelApply::Streamer::scanBlock(RunState& st, size_t) {
  bool any = false;
  for (;;) {
    Block& b = *st.cur;
    char* data = b.data.get();
    char* line = data + st.consumed;
    char* nl = static_cast<char*>(std::memchr(line, '\n', b.used - st.consumed));
    if (!nl) break;
    const uint64_t lineNumber = header_.lineCount() + st.lines + 1;
    if (*line == '#') {
      st.consumed = static_cast<size_t>(nl + 1 - data);
      ++st.lines;
      any = true;
      continue;
    }
    const char* tab = static_cast<const char*>(std::memchr(line, '\t', static_cast<size_t>(nl - line)));
    const std::string_view chrom(line, tab ? static_cast<size_t>(tab - line) : static_cast<size_t>(nl - line));
    const bool newContig = st.groups.empty() || st.groups.back().contig != chrom;
    if (newContig && st.consumed > 0) {
      // A contig starts in its own block, so that each block's records
      // belong to one group and leave with it.
      std::unique_ptr<Block> fresh = st.take(b.capacity);
      fresh->used = b.used - st.consumed;
      std::memcpy(fresh->data.get(), line, fresh->used);
      b.used = st.consumed;
      std::unique_ptr<Block> old = std::move(st.cur);
      if (old->records > 0) {
        st.groups.back().blocks.push_back(std::move(old));
      } else {
        st.freeList.push_back(std::move(old));
      }
      st.cur = std::move(fresh);
      st.consumed = 0;
      continue;
    }
    *nl = 0;
    VCFEvent ev;
    if (int rc = ev.parse(line); rc < 0) failLine(lineNumber, vcfParseFault(rc), std::string());
    if (newContig) {
      auto length = contigLengths_.find(std::string_view(ev.line));
      st.contigLength = length == contigLengths_.end() ? kNoLocus : length->second;
    }
    if (VcfLineFault fault = rules_.check(ev, st.contigLength, st.detail); fault != VcfLineFault::kNone)
      failLine(lineNumber, fault, st.detail);
    if (newContig) {
      if (!st.seen.insert(std::string(chrom)).second)
        fail(unsorted(ev));
      if (st.groups.empty()) model_.ploidy = getPloidy(ev, header_, model_.data, name_);
      else st.groups.back().flags |= Group::kComplete;
      st.groups.emplace_back().contig = ev.line;
    } else if (ev.start < st.groups.back().lastStart) {
      fail(unsorted(ev));
    }
    Group& g = st.groups.back();
    g.lastStart = ev.start;
    b.minStart = std::min(b.minStart, ev.start);
    b.maxEnd = std::max(b.maxEnd, ev.end);
    ++b.records;
    g.records.push_back(ev);
    st.consumed = static_cast<size_t>(nl + 1 - data);
    ++st.lines;
    any = true;
  }
  Block& b = *st.cur;
  const size_t rest = b.used - st.consumed;
  if (any) {
    if (b.records > 0) {
      std::unique_ptr<Block> fresh = st.take(b.capacity);
      std::memcpy(fresh->data.get(), b.data.get() + st.consumed, rest);
      fresh->used = rest;
      b.used = st.consumed;
      st.groups.back().blocks.push_back(std::move(st.cur));
      st.cur = std::move(fresh);
    } else {
      std::memmove(b.data.get(), b.data.get() + st.consumed, rest);
      b.used = rest;
    }
    st.consumed = 0;
    return;
  }
  if (b.used + 1 >= b.capacity) fail("Very long line in vcf input");
  if (st.eof && b.used > 0) {
    // What came before the cut line is complete: it is written first.
    if (!st.groups.empty()) st.groups.back().flags |= Group::kComplete;
    schedule(st);
    for (size_t k = 0; k < st.ring.size(); ++k) {
      Slot& s = st.ring[(st.next + k) % st.ring.size()];
      if (s.state != Slot::kFree) completeSlot(st, s);
    }
    // Plain text cut inside a line looks like one without its newline.
    if (!dynamic_cast<BGZFHandle*>(input_.get()))
      fail("Truncated vcf file " + inputName_ + ": its last line has no newline");
    fail("Truncated vcf input");
  }
}

void DNAModelApply::Streamer::schedule(RunState& st) {
  scheduleWindows(st);
  submitPending(st);
}

void DNAModelApply::Streamer::submitPending(RunState& st) {
  if (st.pending.empty()) return;
  // The windows found in one go are shared out in runs of consecutive
  // windows, one run a worker: each classifier then walks its trees once
  // for the run's rows rather than once a window.
  const size_t count = st.pending.size();
  const size_t tasks = std::min(count, static_cast<size_t>(std::max(1, st.pool->thread_count())));
  size_t at = 0;
  for (size_t t = 0; t < tasks; ++t) {
    const size_t take = (count - at) / (tasks - t);
    std::vector<Slot*> batch(st.pending.begin() + static_cast<std::ptrdiff_t>(at),
                             st.pending.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
    std::vector<std::shared_ptr<std::promise<void>>> outcomes;
    for (Slot* s : batch) {
      s->submitted = true;
      outcomes.push_back(s->predicted);
    }
    (void)st.pool->submit([this, batch = std::move(batch), outcomes = std::move(outcomes)] {
      predictBatch(batch, outcomes);
    });
  }
  st.pending.clear();
}

void DNAModelApply::Streamer::scheduleWindows(RunState& st) {
  for (size_t gi = st.firstOpen; gi < st.groups.size(); ++gi) {
    Group& g = st.groups[gi];
    if (g.flags & Group::kBeginPending) {
      Slot& s = claimSlot(st);
      s.state = Slot::kMarker;
      s.group = gi;
      s.contig = g.contig;
      s.begin = s.end = 0;
      g.flags &= ~Group::kBeginPending;
    }
    while (!g.records.empty()) {
      const Locus z = g.next;
      const VCFEvent& last = g.records.back();
      // The window's right margin is not all read yet.
      if (last.start < z + kWindow + kMargin && !(g.flags & Group::kComplete)) return;
      if (z >= last.end) break;
      g.next = z + kWindow;
      const Locus from = z < kMargin ? 0 : z - kMargin;
      st.window.clear();
      for (const VCFEvent& ev : g.records) {
        if (ev.start >= z + kWindow + kMargin) break;
        if (ev.end > from) st.window.push_back(&ev);
      }
      if (st.window.empty()) continue;
      // Claiming may complete older windows and release their blocks, none
      // of which holds a record of this window.
      Slot* s = &claimSlot(st);
      s->records.swap(st.window);
      s->entries.clear();
      s->state = Slot::kQueued;
      s->group = gi;
      s->contig = g.contig;
      s->begin = z;
      s->end = z + kWindow;
      s->predicted = std::make_shared<std::promise<void>>();
      s->done = s->predicted->get_future();
      s->submitted = false;
      st.pending.push_back(s);
    }
    if (!(g.flags & Group::kComplete)) return;
    Slot& s = claimSlot(st);
    s.state = Slot::kMarker;
    s.group = gi;
    s.contig = g.contig;
    s.begin = s.end = kNoLocus;
    g.flags = (g.flags | Group::kEnded) & ~Group::kComplete;
    st.firstOpen = gi + 1;
  }
}

DNAModelApply::Streamer::Slot& DNAModelApply::Streamer::claimSlot(RunState& st) {
  const size_t n = st.ring.size();
  Slot& claimed = st.ring[st.next];
  // A ring full of windows not yet handed out: hand them out first.
  if (claimed.state == Slot::kQueued && !claimed.submitted) submitPending(st);
  if (claimed.state != Slot::kFree) completeSlot(st, claimed);
  // Slots behind it that are ready are written now rather than when the
  // ring comes round to them.
  for (size_t k = 1; k < n; ++k) {
    Slot& s = st.ring[(st.next + k) % n];
    if (s.state == Slot::kFree) continue;
    if (s.state == Slot::kQueued && s.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
    completeSlot(st, s);
  }
  st.next = (st.next + 1) % n;
  return claimed;
}

void DNAModelApply::Streamer::predictBatch(const std::vector<Slot*>& batch,
                                           const std::vector<std::shared_ptr<std::promise<void>>>& outcomes) {
  size_t done = 0;
  try {
    const int index = thread_coop::thread_index();
    const bool own = index >= 0 && static_cast<size_t>(index) < predictors_.size();
    // A test's hook may run inline on a pool without workers, where the one
    // predictor is nobody else's.
    if (!own && !(predictHook && predictors_.size() == 1))
      throw RuntimeError(ERRFMT("%s: prediction ran outside the thread pool", name_.c_str()));
    Predictor& predictor = *predictors_[own ? static_cast<size_t>(index) : 0];
    // A hook, and the debug lines that follow each window's rows, go window
    // by window.
    if (predictHook || model_.debugLevel > 0 || batch.size() == 1) {
      for (Slot* slot : batch) {
        if (predictHook) {
          predictHook(slot->contig.c_str(), slot->begin, slot->end, slot->records, slot->entries);
        } else {
          predictor.predict(slot->contig.c_str(), slot->begin, slot->end, slot->records, slot->entries);
        }
        predictor.formatRecords(slot->records, slot->entries, slot->text);
        outcomes[done]->set_value();
        ++done;
      }
      return;
    }
    std::vector<Predictor::Window> windows;
    windows.reserve(batch.size());
    for (Slot* slot : batch) windows.push_back({slot->contig.c_str(), slot->begin, slot->end, &slot->records,
                                                &slot->entries});
    std::exception_ptr error;
    const size_t scored = predictor.predictWindows(windows, error);
    for (; done < scored; ++done) {
      Slot* slot = batch[done];
      predictor.formatRecords(slot->records, slot->entries, slot->text);
      outcomes[done]->set_value();
    }
    if (error) std::rethrow_exception(error);
  } catch (...) {
    // The window that failed and those after it: the run stops at the first.
    for (size_t i = done; i < outcomes.size(); ++i) outcomes[i]->set_exception(std::current_exception());
  }
}

void DNAModelApply::Streamer::completeSlot(RunState& st, Slot& slot) {
  if (slot.state == Slot::kMarker) {
    if (slot.end != 0) {
      output_->closeContig();
    } else {
      output_->beginContig(slot.contig.c_str());
    }
  } else {
    slot.state = Slot::kFree;
    slot.done.get();
    writeRescored(*output_, slot.text, name_);
    slot.records.clear();
    slot.entries.clear();
    slot.text.clear();
  }
  slot.state = Slot::kFree;
  releaseBlocks(st, st.groups[slot.group], slot.end);
}

void DNAModelApply::Streamer::releaseBlocks(RunState& st, Group& g, Locus windowEnd) {
  const Locus limit = windowEnd == kNoLocus ? kNoLocus : (windowEnd < kMargin ? 0 : windowEnd - kMargin);
  while (!g.blocks.empty() && (windowEnd == kNoLocus || g.blocks.front()->maxEnd <= limit)) {
    std::unique_ptr<Block> b = std::move(g.blocks.front());
    g.blocks.pop_front();
    for (size_t i = 0; i < b->records; ++i) g.records.pop_front();
    st.freeList.push_back(std::move(b));
  }
}
