#pragma once
// The SAM header as the CRAM codec keeps it: the text, every line broken
// into its type and tags ("KK:value"; a @CO line is one tag holding the
// comment), and lookup tables for @SQ, @RG and @PG by name, with the @PG
// PP chains. Shared by reference count.
//
// Types are kept in a table whose slot order is that of an open-addressing
// hash keyed by the type code itself (first letter << 8 | second letter,
// probing +1, +2, +3, ..., rehashed at 77% load): rebuilt text lists @HD
// first and then every other type in that slot order, so files we write
// keep the type order readers of CRAM expect.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct cram_sam_line {
  uint16_t type = 0;
  int32_t ordinal = 0;            // 0 for the first line of its type
  std::vector<std::string> tags;  // "KK:value"
};

struct cram_sam_sq {
  std::string name;
  int32_t length = 0;
  cram_sam_line* line = nullptr;
};

struct cram_sam_rg {
  std::string name;
  cram_sam_line* line = nullptr;
  int32_t index = 0;
};

struct cram_sam_pg {
  std::string name;
  cram_sam_line* line = nullptr;
  int32_t index = 0;
  int32_t prev = -1;  // the record its PP names, -1 = none
};

// Type codes in hash-slot order (see the file comment).
class cram_type_table {
 public:
  // The lines of a type, in the order they were added; null when absent.
  std::vector<cram_sam_line*>* find(uint16_t type);
  std::vector<cram_sam_line*>& get(uint16_t type);
  // Occupied slots in slot order.
  std::vector<uint16_t> order() const;

 private:
  void resize(size_t n);
  std::vector<uint16_t> keys_;
  std::vector<uint8_t> used_;
  size_t size_ = 0;
  std::unordered_map<uint16_t, std::vector<cram_sam_line*>> lines_;
};

struct cram_sam_header {
  std::string text;
  cram_type_table types;
  std::deque<cram_sam_line> lines;  // stable addresses
  std::vector<cram_sam_sq> sq;
  std::unordered_map<std::string, int32_t> sq_names;
  std::vector<cram_sam_rg> rg;
  std::unordered_map<std::string, int32_t> rg_names;
  std::vector<cram_sam_pg> pg;
  std::unordered_map<std::string, int32_t> pg_names;
  std::vector<int32_t> pg_ends;
  std::string id_buffer;
  int32_t id_counter = 1;
  int32_t refcount = 1;
};

inline uint16_t cram_type_code(const char* t) { return (uint16_t)((uint8_t)t[0] << 8 | (uint8_t)t[1]); }

cram_sam_header* cram_sam_header_new();
// Null when the text does not parse (the message is on standard error).
cram_sam_header* cram_sam_header_parse(const char* text, size_t length);
cram_sam_header* cram_sam_header_dup(cram_sam_header* h);
// Appends text (length 0: up to the NUL) and parses its lines; 0 or -1 after
// printing "<message> at line <n>: "<line>"". Lines before the bad one stay.
[[nodiscard]] int cram_sam_header_add_text(cram_sam_header* h, const char* text, size_t length);
using cram_sam_pairs = std::vector<std::pair<std::string, std::string>>;
// Appends one line; its ordinal or -1.
int cram_sam_header_add_line(cram_sam_header* h, const char* type, const cram_sam_pairs& pairs);
// With SN on @SQ or ID on @RG/@PG through the name tables; otherwise the
// first line of the type (no key) or the first whose key has that value.
cram_sam_line* cram_sam_header_find_line(cram_sam_header* h, const char* type, const char* key,
                                         const char* value);
// "@TYPE\tTAG..." without a newline; empty when no such line.
std::string cram_sam_header_line_text(cram_sam_header* h, const char* type, const char* key, const char* value);
// Index of the first tag with that key, -1 when none.
int cram_sam_header_find_tag(const cram_sam_line* line, const char* key);
// Replaces or appends each key's tag.
[[nodiscard]] int cram_sam_header_set_tags(cram_sam_header* h, cram_sam_line* line, const cram_sam_pairs& pairs);
[[nodiscard]] int cram_sam_header_rebuild(cram_sam_header* h);
inline const char* cram_sam_header_text(const cram_sam_header* h) { return h->text.c_str(); }
inline size_t cram_sam_header_text_len(const cram_sam_header* h) { return h->text.size(); }
void cram_sam_header_retain(cram_sam_header* h);
void cram_sam_header_release(cram_sam_header* h);
int cram_sam_header_ref_index(cram_sam_header* h, const char* name);
cram_sam_rg* cram_sam_header_find_rg(cram_sam_header* h, const char* name);
// Recomputes every PP link and the chain ends; -1 when a PP names no @PG.
int cram_sam_header_link_pg(cram_sam_header* h);
// The id when no @PG has it, else the first "id.N" no @PG has.
const char* cram_sam_header_unique_pg_id(cram_sam_header* h, const char* id);
// Adds one @PG per chain end (or one when there is none), chained by PP.
[[nodiscard]] int cram_sam_header_add_pg(cram_sam_header* h, const char* name, const cram_sam_pairs& pairs);
// Prints the model: every type in slot order with its lines and tags, then
// the @PG chains from each chain end back to its first program.
void cram_sam_header_dump(const cram_sam_header* h, FILE* out = stdout);
