#pragma once
// The aligned read as every algorithm sees it: decoded fields with pointers
// into a BAM record's variable part, plus the CIGAR walks all consumers use.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "genome/locus.h"

#include "sam/bam_record.h"
#include "sam/read_group.h"
#include "sam/read_header.h"

using Cigar = std::vector<uint32_t>;

struct ReadClip;

class Read {
 public:
  enum : uint32_t { SNP = 1, INS = 2, DEL = 4, CLIP = 16, OTHER = 0x80000000u };

  // Cursor of the block walk over a reference window.
  struct BlockIter {
    uint32_t start, end;    // reference range of the block; end = running position
    uint32_t rstart, rend;  // the window cut to the read
    uint32_t qstart, qend;  // query range of the block; qend = running offset
    uint32_t op;            // letter of the block's operation
    uint32_t index;         // next CIGAR operation
    uint32_t mask;
    uint32_t type, prev_type, next_type;
  };

  int32_t input_index = 0;
  const char* name = nullptr;
  const uint8_t* bases = nullptr;
  const uint8_t* quals = nullptr;
  int32_t len = 0;
  uint8_t mapq = 0;
  uint8_t defects = 0;
  uint16_t flag = 0;
  int32_t tid = -1;
  Locus pos = 0;
  Locus end = 0;
  int32_t mtid = -1;
  int32_t mpos = -1;
  int32_t isize = 0;
  const uint32_t* cigar = nullptr;
  int32_t n_cigar = 0;
  ReadGroupInfo* rg = nullptr;

  Read() = default;
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;
  virtual ~Read();
  virtual const uint8_t* getBases();
  virtual const uint8_t* getQuals();
  virtual const char* getInsertionQuals();
  virtual const char* getDeletionQuals();
  virtual void toBam(bam1_t* out);
  virtual void fromBam(const bam1_t* rec) { setFields(rec); }

  // Flag word as filters and masks see it: defects << 16 | flag.
  uint32_t flagWord() const { return uint32_t(defects) << 16 | flag; }

  bool getAlignment(Locus start, Locus end, int& qbeg, int& qend) const;
  void initBlockIter(BlockIter& it, Locus start, Locus end, int mask) const;
  bool nextBlock(BlockIter& it) const;
  // Narrows [start, end) to the read's alignment, and for a short fragment
  // (template length at most 100, both mates mapped, facing each other) to
  // the bases that lie inside the fragment: adapter read-through is no
  // evidence of the genome.
  void clipAdapterSpan(unsigned& start, unsigned& end) const;
  Locus getUnclippedStart() const;
  Locus getUnclippedEnd() const;
  void getSoftClips(int& lead, int& trail) const;
  void getHardClips(int& lead, int& trail) const;
  void countClippedHighQual(int& lead, int& trail, uint8_t minQual) const;
  const char* getContigName() const;
  const char* getMateContigName() const;
  int compare(const Read& other) const;

  // Clipped views (read_clip.cpp).
  bool getQueryRange(Locus from, Locus to, ReadClip* out);
  bool makeReadClip(Locus from, Locus to, uint8_t min_qual, ReadClip* out, unsigned flags);
  bool clipToRegion(Locus from, Locus to, Locus site, int dist, uint8_t min_qual, ReadClip* out);

 protected:
  // What fromBam does, without the virtual call: the cache binds every read
  // it loads through this.
  void setFields(const bam1_t* rec) {
    const bam1_core_t& c = rec->core;
    tid = c.tid;
    pos = static_cast<Locus>(c.pos);
    mtid = c.mtid;
    mpos = c.mpos;
    isize = c.isize;
    mapq = c.qual;
    flag = c.flag;
    len = c.l_qseq;
    n_cigar = c.n_cigar;
    end = bam_record_end(rec);
    name = bam_get_qname(rec);
    cigar = bam_get_cigar(rec);
    quals = bam_get_qual(rec);
    bases = nullptr;
  }

 private:
  const char* contigNameOf(int32_t t) const;
};

// A Read over its own copy of a record; the buffer also holds the decoded
// bases and the room read filters asked for.
class BAMRead : public Read {
 public:
  bam1_t bam{};
  int32_t bi_offset = 0;  // 0 = not looked up, -1 = absent, else text offset in data
  int32_t bd_offset = 0;

  BAMRead(const bam1_t* rec, ReadGroupInfo* rg, int extra);
  ~BAMRead() override;
  // Makes this read what BAMRead(rec, rg, extra) would make, keeping its
  // buffer when that is large enough (the read cache recycles the reads its
  // window lets go). Everything the read held before is forgotten.
  void assign(const bam1_t* rec, ReadGroupInfo* rg, int extra);
  // The same without the copy: takes rec's buffer, grown first when it
  // lacks the room (rec gets this read's old buffer, and no data). False,
  // with nothing changed, when rec has no buffer or it cannot grow.
  bool adopt(bam1_t* rec, ReadGroupInfo* rg, int extra);
  // Bytes the buffer can hold; m_data stays the room the read was made with.
  int32_t capacity() const {
    if (!bam.data) return 0;
    return bam.data == ownData_ && bam.m_data == ownSize_ ? ownCapacity_ : bam.m_data;
  }
  const uint8_t* getBases() override;
  const char* getInsertionQuals() override;
  const char* getDeletionQuals() override;
  void toBam(bam1_t* out) override;

 private:
  const char* gapQuals(int32_t& offset, const char tag[2], bool insertion);
  // Bytes a read of rec needs: the record, its decoded bases and the
  // filters' room.
  static int64_t roomFor(const bam1_t* rec, int extra) {
    return int64_t(rec->data_len) + std::max(rec->core.l_qseq, 0) + std::max(extra, 0);
  }
  // Binds the read to the record now in bam (its data in place) as the
  // constructor does.
  void bind(ReadGroupInfo* rg);
  // Takes the record's fields for the data now in bam.data (size bytes in
  // use of room allocated) and binds the read.
  void take(const bam1_t* rec, int32_t size, int32_t room, ReadGroupInfo* rg);

  // The buffer as assign left it: its allocated size is only known while
  // nobody has replaced or regrown it (then data or m_data differ).
  const uint8_t* ownData_ = nullptr;
  int32_t ownSize_ = 0;
  int32_t ownCapacity_ = 0;
};

// adopt, take and bind run for every read the cache loads: in line.
inline bool BAMRead::adopt(bam1_t* rec, ReadGroupInfo* group, int extra) {
  int64_t size = roomFor(rec, extra);
  // Growing rec's buffer costs what a copy would, once: the buffers then
  // circulate between the reads and the record at that size.
  if (!rec->data || (size > rec->m_data && bam_record_reserve(rec, size) < 0)) return false;
  uint8_t* old = bam.data;
  int32_t oldCapacity = capacity();
  bam.data = rec->data;
  take(rec, static_cast<int32_t>(size), rec->m_data, group);
  rec->data = old;
  rec->m_data = old ? oldCapacity : 0;
  rec->data_len = 0;
  rec->l_aux = 0;
  return true;
}

inline void BAMRead::take(const bam1_t* rec, int32_t size, int32_t room, ReadGroupInfo* group) {
  bam.m_data = size;
  ownData_ = bam.data;
  ownSize_ = size;
  ownCapacity_ = room;
  bam.core = rec->core;
  bam.l_aux = rec->l_aux;
  bam.data_len = rec->data_len;
  bam.cached_end = rec->cached_end;
  bind(group);
}

inline void BAMRead::bind(ReadGroupInfo* group) {
  input_index = 0;
  rg = group;
  bi_offset = bd_offset = 0;
  // As a constructor binds it, whatever class the read is.
  setFields(&bam);
  defects = static_cast<uint8_t>(bam_record_check(&bam));
  if (!rg) {
    defects |= READ_DEFECT_MALFORMED;
  } else if (rg->header && tid >= 0 && static_cast<size_t>(tid) < rg->header->contigs.size() &&
             end > rg->header->contigs[tid].end) {
    defects |= READ_DEFECT_MALFORMED;
  }
}

int cigar_ref_to_query(const uint32_t* cigar, int n, int& index, Locus& refpos, int& qpos, Locus target,
                       bool stop_at_insertion);
Locus cigar_query_to_ref(const uint32_t* cigar, int n, int& index, Locus& refpos, int& qpos, int target,
                         bool stop_at_deletion);
std::string read_cigar_string(const Read& r);
std::string cigar_to_string(int n, const uint32_t* cigar);
std::string read_flag_string(const Read& r);
