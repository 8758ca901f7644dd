#pragma once
// The score-info file that carries, from the collecting pass to the marking
// pass, what a read whose mate lies out of the marking window needs to know
// about that mate: one VCF-shaped line per such read, filed at its mate's
// position. Also the per-read values both passes must compute alike (the
// unclipped 5' position and the quality score), and the store that answers
// a read with the line its mate wrote.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "vcf/vcf_event.h"

class Read;
class thread_coop;

// The unclipped 5' position, 0-based: the end - 1 plus the trailing soft
// clip on the reverse strand, else the start less the leading soft clip.
// Hard clips never count. With countClips false, soft clips do not either.
int32_t read_unclipped_5p(const Read& r, bool countClips = true);

// The sum of the base qualities of 15 or more. A record stored without
// qualities (0xFF) has none and scores 0.
int32_t read_dup_score(const Read& r);

// Appends the read's line (its mate's contig name and position, then
// pos5;end;score;flags;ordinal;name) to `out`, whatever its length.
void format_score_info_line(std::string& out, const char* mateContig, const Read& r, int32_t ordinal);

// The five integers of one line, in line order and contiguous, so that a
// lookup can hand out a pointer to them.
struct MateInfoValues {
  int32_t pos5;
  int32_t end;
  int32_t score;
  int32_t flags;
  int32_t ordinal;
};

struct MateInfoRecord {
  int32_t pos;   // POS - 1: the writing read's mate position
  int32_t key;   // name hash << 1 | (the writing read lacks READ1)
  const char* name;  // into the store's name chunks
  MateInfoValues v;
};

// The hash part of a key: h = h * 131 + signed byte over the name, then
// shifted left by one with `bit` in bit 0.
int32_t score_info_key(const char* name, int bit);

// Lines of one parse block; what parseScoreInfoBlock fills.
struct ScoreInfoTaskData {
  std::deque<MateInfoRecord> records;
  std::deque<std::unique_ptr<char[]>> chunks;
  int32_t chunkUsed = 0;
  bool formatError = false;
};

void parseScoreInfoBlock(ScoreInfoTaskData& task, const std::vector<const VCFEvent*>& events, size_t begin,
                         size_t end);

class MateInfoBase {
 public:
  virtual ~MateInfoBase() = default;
  // What the read's mate wrote about itself, or null.
  virtual const MateInfoValues* find(const Read& read) const = 0;
};

class MateInfoByVcf : public MateInfoBase {
 public:
  // Replaces the store by the records of the lines, in order; the first of
  // two lines with the same position, key and name wins. Throws
  // RuntimeError on a line without five integers (keeping what it read).
  void load(const std::vector<const VCFEvent*>& events, thread_coop* pool);
  const MateInfoValues* find(const Read& read) const override;
  size_t size() const { return records_.size(); }

 private:
  std::vector<MateInfoRecord> records_;  // sorted (pos unsigned, key, name)
  std::deque<std::unique_ptr<char[]>> chunks_;
};
