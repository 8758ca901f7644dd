/*
 * Parses SAM text into BAM records and wraps each one in a BAMRead tied to a header and read group
 * held by the same object. The SamReads constructor first gathers the @SQ contigs and sets the
 * alignment rows aside, then passes each row through record(), which uses aux_field() for the
 * optional columns. Contig ids are positions in contigNames, so that list must be complete before
 * a row looks one up.
 */
#pragma once
// Reads built from SAM text, for the read-filter tests: the same text can go
// through samtools, and both sides are judged on the same records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "reads/read.h"
#include "sam/bam_record.h"
#include "sam/read_group.h"
#include "support/record_builder.h"

namespace samtext {

// Empty columns are kept, so column numbers stay fixed: "a", tab, tab, "b" gives three items, and
// an empty line gives one empty item.
inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  size_t b = 0;
  for (;;) {
    size_t e = line.find('\t', b);
    out.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) return out;
    b = e + 1;
  }
}

// One SAM aux field ("XX:T:value") as BAM aux bytes; integers become 'i'.
inline std::vector<uint8_t> aux_field(const std::string& f) {
  const char* tag = f.c_str();
  // The layout is positional: "NM:i:5" has its type at index 3 and its value from index 5.
  char type = f[3];
  std::string value = f.substr(5);
  switch (type) {
    case 'i':
      return testrec::aux_num(tag, 'i', static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10)));
    case 'f':
      return testrec::aux_num(tag, 'f', std::strtof(value.c_str(), nullptr));
    case 'A':
      return {static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]), 'A', static_cast<uint8_t>(value[0])};
    case 'B': {
      // Only signed 8-bit arrays: "c,v1,v2,..."
      std::vector<int8_t> vals;
      std::stringstream ss(value.substr(2));
      std::string item;
      while (std::getline(ss, item, ',')) vals.push_back(static_cast<int8_t>(std::stoi(item)));
      std::vector<uint8_t> v{static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]), 'B', 'c'};
      // The element count precedes the elements as four bytes in host order. On a little-endian
      // machine "XB:B:c,1,-2" becomes X B B c, 02 00 00 00, 01 FE.
      int32_t n = static_cast<int32_t>(vals.size());
      uint8_t nb[4];
      std::memcpy(nb, &n, 4);
      v.insert(v.end(), nb, nb + 4);
      for (int8_t x : vals) v.push_back(static_cast<uint8_t>(x));
      return v;
    }
    default:
      return testrec::aux_z(tag, value, type);
  }
}

// The reads of a SAM text with the header's contigs; keeps what the reads
// point to alive.
struct SamReads {
  std::vector<std::string> contigNames;
  ReadHeader header;
  ReadGroupInfo group;
  std::vector<std::unique_ptr<Read>> reads;

  // `extra`: spare bytes behind each record, as the read cache reserves.
  explicit SamReads(const std::string& text, int extra = 0) {
    std::stringstream in(text);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      if (line.rfind("@SQ", 0) == 0) {
        auto f = split_tabs(line);
        std::string sn, ln;
        for (auto& x : f) {
          if (x.rfind("SN:", 0) == 0) sn = x.substr(3);
          if (x.rfind("LN:", 0) == 0) ln = x.substr(3);
        }
        contigNames.push_back(sn);
        // The name stays null for now, because contigNames may still grow and move its strings.
        header.contigs.push_back({nullptr, 0, static_cast<uint32_t>(std::stoul(ln))});
        continue;
      }
      if (line[0] == '@') continue;
      rows.push_back(line);
    }
    // Taken only after the last push_back: these pointers go into contigNames, which must not
    // change from here on.
    for (size_t i = 0; i < contigNames.size(); i++) header.contigs[i].name = contigNames[i].c_str();
    // The group points at this object's own header, so the object must stay in place while its
    // reads are used.
    group.header = &header;
    group.id = "grp";
    for (const std::string& row : rows) {
      testrec::RecordPtr rec = record(row);
      reads.emplace_back(new BAMRead(rec.get(), &group, extra));
    }
  }

  int tidOf(const std::string& name) const {
    for (size_t i = 0; i < contigNames.size(); i++)
      if (contigNames[i] == name) return static_cast<int>(i);
    return -1;
  }

  testrec::RecordPtr record(const std::string& row) const {
    auto f = split_tabs(row);
    testrec::Spec s;
    s.name = f[0];
    s.flag = std::stoi(f[1]);
    s.tid = f[2] == "*" ? -1 : tidOf(f[2]);
    // SAM positions count from 1 and the record's from 0: 100 becomes 99, and 0 (no position)
    // becomes -1.
    s.pos = std::stoi(f[3]) - 1;
    s.mapq = std::stoi(f[4]);
    s.cigar = f[5] == "*" ? "" : f[5];
    // "=" copies s.tid, which must therefore be set first.
    s.mtid = f[6] == "=" ? s.tid : f[6] == "*" ? -1 : tidOf(f[6]);
    s.mpos = std::stoi(f[7]) - 1;
    s.isize = std::stoi(f[8]);
    s.seq = f[9];
    // Qualities are Phred plus 33 in text, so 'I' (73) is stored as 40; "*" leaves the list empty.
    if (f[10] != "*")
      for (char c : f[10]) s.qual.push_back(static_cast<uint8_t>(c - 33));
    for (size_t i = 11; i < f.size(); i++) {
      auto bytes = aux_field(f[i]);
      s.aux.insert(s.aux.end(), bytes.begin(), bytes.end());
    }
    return testrec::make(s);
  }
};

}  // namespace samtext
