#pragma once
// A clipped view of a read: a query range with the reference range it stands
// for, optionally linked to the clip of its mate so that base and gap
// qualities inside the overlap are capped (two reads of one fragment are not
// two independent observations). Also the read-list utilities that pair mates.
#include <cstdint>
#include <list>
#include <vector>

#include "reads/read.h"

struct ReadClip {
  Read* read = nullptr;  // not owned; outlives its clips
  int32_t soff = 0, eoff = 0;
  Locus sloc = 0, eloc = 0;
  ReadClip* mate = nullptr;  // points into a clip vector that must not grow
  int32_t ovl_off = 0;
  int32_t ovl_len = 0;
  Locus astart = 0, aend = 0;
  uint8_t agree_qual = 20;
  uint8_t disagree_qual = 0;
  uint8_t gap_qual = 255;  // above 221: no cap

  bool setMateOverlap(ReadClip& other, uint8_t agree, uint8_t disagree, uint8_t gap);
  bool setMateOverlapAligned(ReadClip& other, uint8_t agree, uint8_t disagree, uint8_t gap);
  // buf must hold eoff - soff values.
  const uint8_t* getQuals(uint8_t* buf) const;
  uint8_t getQualAt(int offset) const;
  const char* getInsertionQuals(char* buf) const;
  const char* getDeletionQuals(char* buf) const;

 private:
  void link(ReadClip& other, uint8_t agree, uint8_t disagree, uint8_t gap);
  uint8_t capFor(int i) const;  // cap of overlap position i
  const char* gapQuals(const char* text, char* buf) const;
};

bool read_clip_less(const ReadClip& a, const ReadClip& b);
void make_read_clips(Locus from, Locus to, uint8_t min_qual, const std::list<Read*>& reads,
                     std::vector<ReadClip>& out, unsigned flags);
void clip_reads_to_region(Locus from, Locus to, const std::list<Read*>& reads, std::vector<ReadClip>& out);
void clip_reads_with_mates(Locus from, Locus to, const std::list<Read*>& reads, std::vector<ReadClip>& out,
                           std::vector<int>& mates);
void pair_clip_mates(std::vector<ReadClip>& clips, uint8_t agree, uint8_t disagree, uint8_t gap);
void merge_read_clips(std::vector<ReadClip>& clips, const std::list<Read*>& reads, std::vector<ReadClip>& out,
                      uint8_t agree, uint8_t disagree, uint8_t gap);
void extract_overlapping_mates(std::list<Read*>& in, std::list<Read*>& out);
void extract_overlapping_pairs(std::list<Read*>& in, std::list<Read*>& out);
void extract_mate_pairs(std::list<Read*>& in, std::list<Read*>& out, int mask);
