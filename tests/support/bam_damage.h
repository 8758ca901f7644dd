#pragma once
// A small valid BAM with its .bai, and the damage tests do to them. The BAM
// is written by samtools with stored (level 0) BGZF blocks, so every record's
// bytes lie in the file as they are: a field changed in place leaves each
// offset of the file's own index true, as a record damaged or misplaced by a
// faulty tool would. The index is parsed, edited and written back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/codec/crc32.h"
#include "support/process.h"

namespace bamdamage {

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

// Contigs c1 (2,000 bases), c2 (3,000) and c3 (1,600); reads r0, r1, ... in
// file order, 400 on c1, 400 on c2 and 350 on c3, each 150 bases and
// starting 4 bases after the one before (r0 at c1:1, r400 at c2:1), some
// reverse, some unmapped beside their position; then u0 ... u49 without
// coordinates; all in read group g. About five BGZF blocks.
inline std::string sam_text() {
  std::string sam =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:2000\n@SQ\tSN:c2\tLN:3000\n@SQ\tSN:c3\tLN:1600\n@RG\tID:g\tSM:s\n";
  std::string seq, qual(150, 'I');
  for (int i = 0; i < 150; ++i) seq += "ACGT"[(i * 7 + i / 5) % 4];
  int n = 0;
  auto read = [&](const std::string& contig, int pos) {
    const int flag = n % 11 == 5 ? 4 : n % 7 == 3 ? 16 : 0;
    sam += "r" + std::to_string(n) + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t" +
           std::to_string(flag & 4 ? 0 : n * 7 % 61) + "\t" + (flag & 4 ? "*" : "150M") + "\t*\t0\t0\t" + seq + "\t" +
           qual + "\tRG:Z:g\n";
    ++n;
  };
  for (int i = 0; i < 400; ++i) read("c1", 1 + 4 * i);
  for (int i = 0; i < 400; ++i) read("c2", 1 + 4 * i);
  for (int i = 0; i < 350; ++i) read("c3", 1 + 4 * i);
  for (int i = 0; i < 50; ++i)
    sam += "u" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + seq + "\t" + qual + "\tRG:Z:g\n";
  return sam;
}

// The BAM's bytes, with its records found by name.
class StoredBam {
 public:
  // Byte offsets of fields in a record (from its block_size word).
  enum Field { kTid = 4, kPos = 8 };

  // Writes path and path.bai from SAM text.
  static bool write(const std::string& path, const std::string& sam) {
    write_file(path + ".sam", sam);
    ProcessResult r = run_shell("samtools view --no-PG -u -o " + quote(path) + " " + quote(path + ".sam") +
                                " && samtools index " + quote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
  }

  explicit StoredBam(const std::string& path) : bytes(read_file(path)) {
    size_t stream = 0;
    for (size_t at = 0; at + 26 <= bytes.size();) {
      const size_t size = size_t(u16(at + 16)) + 1;
      Block b{at, at + 23, u32(at + size - 4), stream};
      // One stored deflate block per BGZF block (the end-of-file block
      // holds an empty compressed one).
      if (b.length > 0 && (uint8_t(bytes[at + 18]) != 1 || u16(at + 19) != b.length))
        ADD_FAILURE() << "not a stored BGZF block at " << at;
      blocks_.push_back(b);
      stream += b.length;
      at += size;
    }
    // The header, then records: block_size, ... l_read_name at 12, the name at 36.
    size_t off = 8 + size_t(get(4, 4));
    const int32_t n_ref = get(off, 4);
    off += 4;
    for (int32_t i = 0; i < n_ref; ++i) off += 8 + size_t(get(off, 4));
    for (; off < stream; off += 4 + size_t(get(off, 4))) {
      std::string name;
      for (size_t k = off + 36; byteAt(k) != 0; ++k) name += char(byteAt(k));
      records_[name] = off;
    }
  }

  // Sets a field of the named read and mends the checksums of its blocks.
  void set(const std::string& read, Field field, int32_t value) {
    ASSERT_TRUE(records_.count(read)) << read;
    const size_t at = records_[read] + size_t(field);
    for (int k = 0; k < 4; ++k) bytes[fileOffset(at + k)] = char(uint32_t(value) >> (8 * k));
    for (const Block& b : blocks_) {
      if (b.stream + b.length <= at || b.stream > at + 3) continue;
      const uint32_t crc = crc32_compute(0, bytes.data() + b.data, b.length);
      for (int k = 0; k < 4; ++k) bytes[b.data + b.length + k] = char(crc >> (8 * k));
    }
  }

  // The file offset of the first block that starts after the read's first byte.
  size_t blockAfter(const std::string& read) const {
    const size_t at = fileOffset(records_.at(read));
    for (const Block& b : blocks_)
      if (b.file > at) return b.file;
    return bytes.size();
  }

  void save(const std::string& path) const { write_file(path, bytes); }

  std::string bytes;

 private:
  struct Block {
    size_t file;    // where the block starts
    size_t data;    // where its uncompressed bytes start
    size_t length;  // how many
    size_t stream;  // their offset in the uncompressed stream
  };

  uint32_t u16(size_t at) const { return uint8_t(bytes[at]) | uint32_t(uint8_t(bytes[at + 1])) << 8; }
  uint32_t u32(size_t at) const { return u16(at) | u16(at + 2) << 16; }
  size_t fileOffset(size_t stream) const {
    for (const Block& b : blocks_)
      if (stream >= b.stream && stream < b.stream + b.length) return b.data + (stream - b.stream);
    ADD_FAILURE() << "no block holds stream offset " << stream;
    return 0;
  }
  uint8_t byteAt(size_t stream) const { return uint8_t(bytes[fileOffset(stream)]); }
  int32_t get(size_t stream, int n) const {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v |= uint32_t(byteAt(stream + k)) << (8 * k);
    return int32_t(v);
  }

  std::vector<Block> blocks_;
  std::map<std::string, size_t> records_;  // name -> stream offset
};

// A .bai as its fields.
struct Bai {
  static constexpr uint32_t kPseudoBin = 37450;
  struct Bin {
    uint32_t id;
    std::vector<std::pair<uint64_t, uint64_t>> chunks;
  };
  struct Ref {
    std::vector<Bin> bins;
    std::vector<uint64_t> linear;
  };

  explicit Bai(const std::string& path) {
    const std::string d = read_file(path);
    size_t at = 4;
    auto take = [&](int n) {
      uint64_t v = 0;
      for (int k = 0; k < n; ++k) v |= uint64_t(uint8_t(d.at(at + k))) << (8 * k);
      at += size_t(n);
      return v;
    };
    refs.resize(take(4));
    for (Ref& ref : refs) {
      ref.bins.resize(take(4));
      for (Bin& bin : ref.bins) {
        bin.id = uint32_t(take(4));
        bin.chunks.resize(take(4));
        for (auto& c : bin.chunks) c = {take(8), take(8)};
      }
      ref.linear.resize(take(4));
      for (uint64_t& v : ref.linear) v = take(8);
    }
    tail = d.substr(at);
  }

  void save(const std::string& path) const {
    std::string d = "BAI\1";
    auto put = [&](uint64_t v, int n) {
      for (int k = 0; k < n; ++k) d += char(v >> (8 * k));
    };
    put(refs.size(), 4);
    for (const Ref& ref : refs) {
      put(ref.bins.size(), 4);
      for (const Bin& bin : ref.bins) {
        put(bin.id, 4);
        put(bin.chunks.size(), 4);
        for (const auto& c : bin.chunks) put(c.first, 8), put(c.second, 8);
      }
      put(ref.linear.size(), 4);
      for (uint64_t v : ref.linear) put(v, 8);
    }
    write_file(path, d + tail);
  }

  // The pseudo-bin of a reference: (records begin, end), (mapped, unmapped).
  Bin& pseudo(size_t ref) {
    for (Bin& b : refs.at(ref).bins)
      if (b.id == kPseudoBin) return b;
    ADD_FAILURE() << "reference " << ref << " has no pseudo-bin";
    return refs.at(ref).bins.at(0);
  }
  void dropPseudoBins() {
    for (Ref& ref : refs)
      for (size_t k = ref.bins.size(); k-- > 0;)
        if (ref.bins[k].id == kPseudoBin) ref.bins.erase(ref.bins.begin() + std::ptrdiff_t(k));
  }

  std::vector<Ref> refs;
  std::string tail;  // the count of records without coordinates
};

// One damaged or odd copy of the fixture, and what reading it must give.
struct Case {
  const char* label;
  std::function<void(StoredBam&, Bai&)> damage;
  int status;           // the driver's exit status: 0, 1 (refused at the start) or 255
  std::string message;  // part of the error, or of the warning of a run that succeeds
  bool namesIndex;      // the message names the index too
  int threads = 3;      // one where another contig could fail first
};

// The damage every reader must refuse (or, for odd but valid copies, read
// exactly as samtools does).
inline std::vector<Case> cases() {
  using S = StoredBam;
  return {
      {"position beyond the contig", [](S& b, Bai&) { b.set("r2", S::kPos, 4999); }, 255,
       "corrupted or truncated, read r2 has position 5000 beyond the end of contig c1 (2000 bases)", false},
      {"contig number out of range", [](S& b, Bai&) { b.set("r2", S::kTid, 7); }, 255, "read r2 has out of bound tid 7",
       false},
      {"no contig amid the contig's records", [](S& b, Bai&) { b.set("r2", S::kTid, -1); }, 255,
       "read r2 at * is not sorted, it lies among the records of c1", true},
      {"a later contig amid the contig's records", [](S& b, Bai&) { b.set("r2", S::kTid, 1); }, 255,
       "read r2 at c2:9 is not sorted, it lies among the records of c1", true},
      {"position goes back", [](S& b, Bai&) { b.set("r5", S::kPos, 2); }, 255,
       "read r5 at c1:3 is not sorted, it follows c1:17", false},
      {"position jumps ahead", [](S& b, Bai&) { b.set("r2", S::kPos, 1500); }, 255,
       "read r3 at c1:13 is not sorted, it follows c1:1501", false},
      {"an earlier contig", [](S& b, Bai&) { b.set("r402", S::kTid, 0); }, 255,
       "read r402 at c1:9 is not sorted, it follows c2:5", false},
      {"cut at a block boundary", [](S& b, Bai&) { b.bytes.resize(b.blockAfter("r450")); }, 255,
       "corrupted or truncated", false, 1},
      {"no end-of-file block", [](S& b, Bai&) { b.bytes.resize(b.bytes.size() - 28); }, 0,
       "has no BGZF end-of-file block, the file is probably truncated", false},
      {"linear offsets past the records",
       [](S&, Bai& x) {
         for (uint64_t& v : x.refs[0].linear) v += uint64_t(1) << 40;
       },
       1, "reference 0 has a linear offset outside its records", true},
      {"linear offsets too large",
       [](S&, Bai& x) {
         for (uint64_t& v : x.refs[0].linear) v = x.pseudo(0).chunks[0].second;
       },
       0, "", false},
      {"chunks beginning past the end of their block",
       [](S&, Bai& x) {
         for (Bai::Bin& bin : x.refs[0].bins)
           for (auto& c : bin.chunks)
             if (bin.id != Bai::kPseudoBin) c.first |= 0xfff0;
       },
       255, ": corrupted or truncated\n", false},
      {"chunks reversed",
       [](S&, Bai& x) {
         for (Bai::Bin& bin : x.refs[0].bins)
           for (auto& c : bin.chunks)
             if (bin.id != Bai::kPseudoBin) std::swap(c.first, c.second);
       },
       1, "reference 0 has a chunk that ends before it begins", true},
      {"two contigs' entries swapped", [](S&, Bai& x) { std::swap(x.refs[0], x.refs[1]); }, 1,
       "reference 1 has records before those of the reference before it", true},
      {"two contigs' entries swapped, no counts",
       [](S&, Bai& x) {
         x.dropPseudoBins();
         std::swap(x.refs[0], x.refs[1]);
       },
       255, "an index chunk of c", true},
      {"a contig's count off by one", [](S&, Bai& x) { ++x.pseudo(1).chunks[1].first; }, 255,
       "400 records on c2 where the index counts 401", true},
      {"the count without coordinates off", [](S&, Bai& x) { x.tail[0] = char(x.tail[0] + 3); }, 255,
       "50 records without coordinates where the index counts 53", true},
      {"a contig's entry emptied", [](S&, Bai& x) { x.refs[1] = Bai::Ref(); }, 255,
       "read r400 at c2:1 lies outside the records the index gives c2", true},
  };
}

// Writes dir/name.bam and its .bai: the fixture with the case's damage.
inline std::string make(const TempDir& dir, const std::string& name, const Case& c) {
  const std::string path = dir.file(name + ".bam");
  if (!StoredBam::write(path, sam_text())) return path;
  StoredBam bam(path);
  Bai bai(path + ".bai");
  c.damage(bam, bai);
  bam.save(path);
  bai.save(path + ".bai");
  return path;
}

}  // namespace bamdamage
