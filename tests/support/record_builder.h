/*
 * Turns a field-by-field Spec into an owned bam1_t: make parses the CIGAR text, derives the query
 * length and end position from it, fills in default bases and qualities, and passes the result to
 * bam_record_set. The aux helpers each produce the raw bytes of one tag, and cat joins them into
 * the single block that a Spec carries. OwnedHeader stands apart from the records and keeps a
 * bam_header together with the strings and arrays it points to.
 */
#pragma once
// Builds small alignment records from SAM-like fields for the record, read
// and clip tests.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sam/bam_record.h"

namespace testrec {

struct RecordFree {
  void operator()(bam1_t* b) const { bam_record_free(b); }
};
using RecordPtr = std::unique_ptr<bam1_t, RecordFree>;

// Digits build up a length until an operation letter closes it. Each word holds the length above
// the low four bits and the letter's index in those bits: "5S10M" gives 5 << 4 | 4 = 84 and 10 <<
// 4 | 0 = 160.
inline std::vector<uint32_t> parse_cigar(const std::string& text) {
  std::vector<uint32_t> out;
  uint32_t len = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      len = len * 10 + (c - '0');
      continue;
    }
    const char* op = std::strchr("MIDNSHP=XB", c);
    out.push_back(len << 4 | static_cast<uint32_t>(op - "MIDNSHP=XB"));
    len = 0;
  }
  return out;
}

struct Spec {
  std::string name = "r1";
  int flag = 0;
  int tid = 0;
  int pos = 100;
  int mapq = 60;
  std::string cigar = "10M";
  int mtid = -1;
  int mpos = -1;
  int isize = 0;
  std::string seq;           // empty: 'A' for every query base of the CIGAR
  std::vector<uint8_t> qual; // empty: 30 for every base
  std::vector<uint8_t> aux;
  int l_qseq = -1;           // >= 0 overrides the sequence length (bases 'A')
};

// Raw aux field bytes.
inline std::vector<uint8_t> aux_z(const char* tag, const std::string& text, char type = 'Z') {
  std::string bytes = std::string(tag, 2) + type + text;
  // The extra zero byte is the terminator: tag "RG" with text "a" gives the five bytes R, G, Z, a,
  // 0.
  std::vector<uint8_t> v(bytes.size() + 1, 0);
  std::memcpy(v.data(), bytes.data(), bytes.size());
  return v;
}
// T sets how many value bytes are written, in host byte order, so it must match the width of the
// type letter: uint8_t for 'C', int32_t for 'i'.
template <class T>
inline std::vector<uint8_t> aux_num(const char* tag, char type, T value) {
  std::vector<uint8_t> v{static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]), static_cast<uint8_t>(type)};
  uint8_t b[sizeof(T)];
  std::memcpy(b, &value, sizeof(T));
  v.insert(v.end(), b, b + sizeof(T));
  return v;
}
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline RecordPtr make(const Spec& s) {
  std::vector<uint32_t> cigar = parse_cigar(s.cigar);
  int qlen = 0;
  // Bit 1 of the type marks operations that consume query bases, bit 2 those that consume the
  // reference. For "5S10M2D" at pos 100, qlen is 15 and end is 112.
  for (uint32_t w : cigar)
    if (bam_cigar_type(bam_cigar_op(w)) & 1) qlen += w >> 4;
  std::string seq = s.seq;
  if (s.l_qseq >= 0)
    seq.assign(s.l_qseq, 'A');
  else if (seq.empty())
    seq.assign(qlen, 'A');
  std::vector<uint8_t> qual = s.qual;
  // Sized from the final seq, so this must follow the choice above. A given qual needs one entry
  // per base, since only seq.size() is passed on as the length.
  if (qual.empty()) qual.assign(seq.size(), 30);
  uint32_t end = s.pos;
  for (uint32_t w : cigar)
    if (bam_cigar_type(bam_cigar_op(w)) & 2) end += w >> 4;
  RecordPtr b(bam_record_new());
  // Without a CIGAR the record is given a span of one base, from pos to pos + 1.
  bam_record_set(b.get(), s.name.c_str(), static_cast<int>(s.name.size()), s.flag, s.tid, s.pos,
                 static_cast<int>(cigar.empty() ? s.pos + 1 : end), s.mapq, static_cast<int>(cigar.size()),
                 cigar.data(), s.mtid, s.mpos, s.isize, static_cast<int>(seq.size()), seq.c_str(),
                 qual.data(), static_cast<int>(s.aux.size()), s.aux.data());
  return b;
}

// A BAM header over storage of its own, for tests that encode one, damage
// its bytes, or compare a decoded header with it. The header points into
// the members, so it is never copied.
class OwnedHeader {
 public:
  OwnedHeader(const std::string& text, const std::vector<std::pair<std::string, uint32_t>>& targets)
      : text_(text) {
    for (const auto& [name, length] : targets) {
      names_.push_back(name);
      lengths_.push_back(length);
    }
    // Taken only once names_ is complete, because growing the vector can move the strings and
    // leave earlier pointers dangling.
    for (std::string& name : names_) name_pointers_.push_back(name.data());
    header.n_targets = static_cast<int32_t>(targets.size());
    header.target_name = name_pointers_.data();
    header.target_len = lengths_.data();
    header.l_text = static_cast<int32_t>(text_.size());
    header.text = text_.data();
  }
  OwnedHeader(const OwnedHeader&) = delete;
  OwnedHeader& operator=(const OwnedHeader&) = delete;

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    bam_header_encode(&header, out);
    return out;
  }

  bam_header header{};

 private:
  std::string text_;
  std::vector<std::string> names_;
  std::vector<char*> name_pointers_;
  std::vector<uint32_t> lengths_;
};

}  // namespace testrec
