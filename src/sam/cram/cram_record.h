#pragma once
// The in-memory BAM record that every decoded CRAM record becomes.
#include <cstdint>

#include "sam/bam_record.h"

// The 4-bit BAM code of a base letter, either case ("=ACMGRSVTWYHKDBN");
// anything else is N (15).
extern const uint8_t kCramNt16[256];
inline uint8_t cram_nt16(char c) { return kCramNt16[(uint8_t)c]; }

// Fills *b (grown as needed; a null *b gets a new record) with the core
// fields and the name, CIGAR, packed bases and qualities (0xFF when quals is
// null), leaving `extra` bytes of room after them for the caller's tags.
// Positions are 1-based. -1 for fields a BAM record cannot hold (a name
// longer than 254 bytes, more than 65535 CIGAR operations, negative
// lengths) or when memory runs out; such a record is corrupted input.
[[nodiscard]] int cram_build_bam_record(bam1_t** b, int extra, const char* name, int name_len, int flag, int ref_id,
                                        int64_t pos, int64_t end, int mapq, int n_cigar, const uint32_t* cigar,
                                        int mate_ref_id, int64_t mate_pos, int64_t tlen, int read_len,
                                        const char* seq, const char* quals);
