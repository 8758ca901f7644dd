/*
 * Keeps a SAM header in two forms, its text and a model of parsed lines. Text enters through
 * cram_sam_header_add_text, which appends it and hands the lines to add_parsed_line; that fills
 * the type table, the @SQ, @RG and @PG arrays and their name maps. Tag edits change only the
 * model, so cram_sam_header_rebuild has to run before the text shows them. The arrays and the type
 * table hold pointers into h->lines, which owns the line objects.
 */
#include "sam/cram/cram_sam_header.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"

// ---- type table ----

std::vector<cram_sam_line*>* cram_type_table::find(uint16_t type) {
  auto it = lines_.find(type);
  return it == lines_.end() ? nullptr : &it->second;
}

// n must be a power of two, because the mask n - 1 picks the slot.
void cram_type_table::resize(size_t n) {
  // Grows in place as the open-addressing hash does: each old key is placed
  // at its first free probe slot, and a key found there is moved on next.
  size_t old_n = keys_.size();
  keys_.resize(n);
  std::vector<uint8_t> done(old_n, 0);
  std::vector<uint8_t> fresh(n, 0);
  size_t mask = n - 1;
  for (size_t j = 0; j < old_n; ++j) {
    if (!used_[j] || done[j]) continue;
    uint16_t key = keys_[j];
    done[j] = 1;
    while (true) {
      size_t i = key & mask, step = 0;
      while (fresh[i]) i = (i + (++step)) & mask;
      fresh[i] = 1;
      // The slot still holds an old key that has not been moved: leave the current key here and
      // carry the old one on to its own slot. The i < old_n test comes first because used_ and
      // done cover only the old slots.
      if (i < old_n && used_[i] && !done[i]) {
        std::swap(keys_[i], key);
        done[i] = 1;
      } else {
        keys_[i] = key;
        break;
      }
    }
  }
  used_ = std::move(fresh);
}

// Slots fix only the order of types; the lines themselves are found through lines_. Adding HD, SQ,
// RG, PG shows the effect: the first three take slots 0, 1 and 3 of 4, the fourth grows the table
// to 8, where they move to 4, 1 and 7, and PG probes from 7 to 0. order() then gives PG, SQ, HD,
// RG.
std::vector<cram_sam_line*>& cram_type_table::get(uint16_t type) {
  auto it = lines_.find(type);
  if (it != lines_.end()) return it->second;
  size_t n = keys_.size();
  // An empty table has limit 0 and so grows to 4 at once; 4 slots give limit 3 and 8 give 6. A
  // free slot is therefore left for the probe loop to stop at.
  if (size_ >= (size_t)(n * 0.77 + 0.5)) resize(n ? n * 2 : 4);
  size_t mask = keys_.size() - 1, i = type & mask, step = 0;
  while (used_[i]) i = (i + (++step)) & mask;
  used_[i] = 1;
  keys_[i] = type;
  ++size_;
  return lines_[type];
}

std::vector<uint16_t> cram_type_table::order() const {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < keys_.size(); ++i)
    if (used_[i]) out.push_back(keys_[i]);
  return out;
}

// ---- header ----

namespace {

const char* tag_value(const std::string& tag) { return tag.size() >= 3 ? tag.c_str() + 3 : ""; }

// The result points into line->tags and is good only until those tags change.
const std::string* find_tag_text(const cram_sam_line* line, const char* key) {
  int i = cram_sam_header_find_tag(line, key);
  return i < 0 ? nullptr : &line->tags[i];
}

// Adds one parsed line to its type's list and the name tables.
cram_sam_line* add_parsed_line(cram_sam_header* h, uint16_t type, std::vector<std::string> tags) {
  // A deque keeps its elements in place when it grows at the end, which the line pointers stored
  // below rely on.
  h->lines.emplace_back();
  cram_sam_line* line = &h->lines.back();
  line->type = type;
  line->tags = std::move(tags);
  auto& list = h->types.get(type);
  line->ordinal = list.empty() ? 0 : list.back()->ordinal + 1;
  list.push_back(line);

  if (type == cram_type_code("SQ")) {
    cram_sam_sq e;
    e.line = line;
    for (const auto& t : line->tags) {
      if (t.compare(0, 3, "SN:") == 0) e.name = tag_value(t);
      if (t.compare(0, 3, "LN:") == 0) e.length = (int32_t)strtol(tag_value(t), nullptr, 10);
    }
    // An @SQ without a name still takes a place, so the index of later references matches their
    // position in the header. When a name repeats, the map leads to the last one.
    h->sq.push_back(e);
    if (!e.name.empty()) h->sq_names[e.name] = (int32_t)h->sq.size() - 1;
  } else if (type == cram_type_code("RG")) {
    cram_sam_rg e;
    e.line = line;
    e.index = (int32_t)h->rg.size();
    if (const std::string* id = find_tag_text(line, "ID")) e.name = tag_value(*id);
    h->rg.push_back(e);
    h->rg_names[e.name] = e.index;
  } else if (type == cram_type_code("PG")) {
    cram_sam_pg e;
    e.line = line;
    e.index = (int32_t)h->pg.size();
    if (const std::string* id = find_tag_text(line, "ID")) e.name = tag_value(*id);
    for (const auto& t : line->tags) {
      if (t.compare(0, 3, "PP:") != 0) continue;
      // Only programs added earlier can be found here; a PP that names a later @PG is resolved by
      // cram_sam_header_link_pg.
      auto it = h->pg_names.find(tag_value(t));
      if (it == h->pg_names.end()) continue;
      e.prev = it->second;
      auto& ends = h->pg_ends;
      // A program that another one follows is no longer a chain end. With A at index 0, adding B
      // with PP:A turns pg_ends from {0} into {1}.
      ends.erase(std::remove(ends.begin(), ends.end(), it->second), ends.end());
    }
    h->pg.push_back(e);
    h->pg_names[e.name] = e.index;
    h->pg_ends.push_back(e.index);
  }
  return line;
}

int parse_error(const char* message, int line_no, const char* line, const char* end) {
  const char* eol = (const char*)memchr(line, '\n', (size_t)(end - line));
  int len = (int)((eol ? eol : end) - line);
  fprintf(stderr, QM_FMT("%s at line %d: \"%.*s\"\n"), message, line_no, len, line);
  return -1;
}

}  // namespace

cram_sam_header* cram_sam_header_new() { return new cram_sam_header; }

// Null or empty text gives an empty header. A PP that names no @PG does not make parsing fail,
// since the result of linking is dropped.
cram_sam_header* cram_sam_header_parse(const char* text, size_t length) {
  cram_sam_header* h = cram_sam_header_new();
  if (text && length) {
    if (cram_sam_header_add_text(h, text, length) < 0) {
      cram_sam_header_release(h);
      return nullptr;
    }
    (void)cram_sam_header_link_pg(h);
  }
  return h;
}

// Rebuilds the text of h itself first, so that tag edits reach the copy. The copy is parsed afresh
// and starts with its own reference count of 1.
cram_sam_header* cram_sam_header_dup(cram_sam_header* h) {
  if (cram_sam_header_rebuild(h) < 0) return nullptr;
  return cram_sam_header_parse(h->text.data(), h->text.size());
}

int cram_sam_header_add_text(cram_sam_header* h, const char* text, size_t length) {
  if (length == 0) length = strlen(text);
  size_t from = h->text.size();
  h->text.append(text, length);
  // Taken after the append, which may move the string's buffer. Nothing in the loop changes
  // h->text, so p and end hold until the return.
  const char* p = h->text.data() + from;
  const char* end = h->text.data() + h->text.size();
  for (int line_no = 1; p < end; ++line_no) {
    const char* line = p;
    if (*p != '@') return parse_error(QM_FMT("Header line does not start with '@'"), line_no, line, end);
    if (end - p < 3 || p[1] < 'A' || p[1] > 'z' || p[2] < 'A' || p[2] > 'z')
      return parse_error(QM_FMT("Header line does not have a two character key"), line_no, line, end);
    uint16_t type = cram_type_code(p + 1);
    p += 3;
    // A bare "@CO" with its newline is accepted but leaves no line in the model.
    if (p < end && *p == '\n') {
      ++p;
      continue;
    }
    if (p >= end || *p != '\t') return parse_error(QM_FMT("Missing tab"), line_no, line, end);
    ++p;
    const char* eol = (const char*)memchr(p, '\n', (size_t)(end - p));
    if (!eol) eol = end;
    std::vector<std::string> tags;
    // Comment text may contain tabs and need not be key:value, so it is stored whole.
    if (type == cram_type_code("CO")) {
      tags.emplace_back(p, eol);
    } else {
      while (true) {
        const char* tab = (const char*)memchr(p, '\t', (size_t)(eol - p));
        const char* fend = tab ? tab : eol;
        // An empty value passes: "SN:" has three characters, and only two or fewer are refused.
        if (fend - p <= 2 || p[2] != ':') return parse_error(QM_FMT("Malformed key:value pair"), line_no, line, end);
        tags.emplace_back(p, fend);
        if (!tab) break;
        p = tab + 1;
      }
    }
    add_parsed_line(h, type, std::move(tags));
    p = eol < end ? eol + 1 : end;
  }
  return 0;
}

int cram_sam_header_add_line(cram_sam_header* h, const char* type, const cram_sam_pairs& pairs) {
  std::string line = std::string("@") + type;
  for (const auto& [k, v] : pairs) line += "\t" + k + ":" + v;
  line += "\n";
  // Read before the line is added, when the last ordinal plus one is still the number the new line
  // will get.
  auto* list = h->types.find(cram_type_code(type));
  int ordinal = list && !list->empty() ? list->back()->ordinal + 1 : 0;
  // Without this, the new line would run on from a last line that has no newline.
  if (h->text.size() && h->text.back() != '\n') h->text += '\n';
  return cram_sam_header_add_text(h, line.data(), line.size()) < 0 ? -1 : ordinal;
}

cram_sam_line* cram_sam_header_find_line(cram_sam_header* h, const char* type, const char* key,
                                         const char* value) {
  uint16_t code = cram_type_code(type);
  // The name map gives an index into the matching array. For a repeated name this finds the last
  // line, whereas the scan further down finds the first.
  auto by_name = [&](auto& names, auto& entries) -> cram_sam_line* {
    auto it = names.find(value);
    return it == names.end() ? nullptr : entries[it->second].line;
  };
  if (key && code == cram_type_code("SQ") && !strcmp(key, "SN")) return by_name(h->sq_names, h->sq);
  if (key && code == cram_type_code("RG") && !strcmp(key, "ID")) return by_name(h->rg_names, h->rg);
  if (key && code == cram_type_code("PG") && !strcmp(key, "ID")) return by_name(h->pg_names, h->pg);
  auto* list = h->types.find(code);
  if (!list || list->empty()) return nullptr;
  if (!key) return list->front();
  for (cram_sam_line* line : *list) {
    const std::string* t = find_tag_text(line, key);
    if (t && !strcmp(tag_value(*t), value)) return line;
  }
  return nullptr;
}

// Built from the tags and not from h->text, so edits made by cram_sam_header_set_tags show without
// a rebuild.
std::string cram_sam_header_line_text(cram_sam_header* h, const char* type, const char* key, const char* value) {
  cram_sam_line* line = cram_sam_header_find_line(h, type, key, value);
  if (!line) return "";
  std::string s = std::string("@") + type;
  for (const auto& t : line->tags) s += "\t" + t;
  return s;
}

int cram_sam_header_find_tag(const cram_sam_line* line, const char* key) {
  for (size_t i = 0; i < line->tags.size(); ++i)
    if (line->tags[i].size() >= 2 && line->tags[i][0] == key[0] && line->tags[i][1] == key[1]) return (int)i;
  return -1;
}

// Only the line's tags change here; h->text keeps the old wording until cram_sam_header_rebuild.
int cram_sam_header_set_tags(cram_sam_header* h, cram_sam_line* line, const cram_sam_pairs& pairs) {
  (void)h;
  for (const auto& [k, v] : pairs) {
    std::string text = k.substr(0, 2) + ":" + v;
    int i = cram_sam_header_find_tag(line, k.c_str());
    if (i >= 0)
      line->tags[i] = text;
    else
      line->tags.push_back(text);
  }
  return 0;
}

int cram_sam_header_rebuild(cram_sam_header* h) {
  std::string out;
  auto emit = [&](uint16_t type) {
    auto* list = h->types.find(type);
    if (!list) return;
    for (const cram_sam_line* line : *list) {
      out += '@';
      out += (char)(type >> 8);
      out += (char)(type & 0xFF);
      for (const auto& t : line->tags) out += "\t" + t;
      out += '\n';
    }
  };
  uint16_t hd = cram_type_code("HD");
  emit(hd);
  for (uint16_t type : h->types.order())
    if (type != hd) emit(type);
  h->text.swap(out);
  return 0;
}

void cram_sam_header_retain(cram_sam_header* h) { ++h->refcount; }

// The count starts at 1 for the creator and is a plain integer, so threads that share a header
// must serialise retain and release.
void cram_sam_header_release(cram_sam_header* h) {
  if (h && --h->refcount <= 0) delete h;
}

int cram_sam_header_ref_index(cram_sam_header* h, const char* name) {
  auto it = h->sq_names.find(name);
  return it == h->sq_names.end() ? -1 : it->second;
}

cram_sam_rg* cram_sam_header_find_rg(cram_sam_header* h, const char* name) {
  auto it = h->rg_names.find(name);
  return it == h->rg_names.end() ? nullptr : &h->rg[it->second];
}

// Marks each program that some PP names; those left unmarked are the chain ends. If A at index 0
// has PP:B and B follows at index 1, adding them leaves both as ends, and this pass links A to B
// and keeps only {0}. Two programs that name each other leave no end at all.
int cram_sam_header_link_pg(cram_sam_header* h) {
  int rc = 0;
  std::vector<uint8_t> named(h->pg.size(), 0);
  for (auto& pg : h->pg) {
    int i = cram_sam_header_find_tag(pg.line, "PP");
    if (i < 0) continue;
    auto it = h->pg_names.find(tag_value(pg.line->tags[i]));
    if (it == h->pg_names.end()) {
      // Note the failure but go on, so the other links and the ends are still worked out.
      rc = -1;
      continue;
    }
    pg.prev = it->second;
    named[it->second] = 1;
  }
  h->pg_ends.clear();
  for (size_t i = 0; i < h->pg.size(); ++i)
    if (!named[i]) h->pg_ends.push_back((int32_t)i);
  return rc;
}

// Returns either id itself or h->id_buffer, which the next call that has to make up a name
// overwrites. The counter belongs to the header and is not reset: if "view" is taken, the first
// call gives "view.1", and later calls continue from 2 whatever the id.
const char* cram_sam_header_unique_pg_id(cram_sam_header* h, const char* id) {
  if (!h->pg_names.count(id)) return id;
  char buf[1100];
  do {
    snprintf(buf, sizeof(buf), "%.1000s.%d", id, h->id_counter++);
  } while (h->pg_names.count(buf));
  h->id_buffer = buf;
  return h->id_buffer.c_str();
}

// With chain ends A and B, adding "view" writes view with PP:A and view.1 with PP:B, and these two
// become the new ends.
int cram_sam_header_add_pg(cram_sam_header* h, const char* name, const cram_sam_pairs& pairs) {
  auto line_for = [&](const char* pp) {
    cram_sam_pairs all{{"ID", cram_sam_header_unique_pg_id(h, name)}, {"PN", name}};
    all.insert(all.end(), pairs.begin(), pairs.end());
    if (pp) all.emplace_back("PP", pp);
    return cram_sam_header_add_line(h, "PG", all) < 0 ? -1 : 0;
  };
  if (h->pg_ends.empty()) return line_for(nullptr);
  // Work on a copy, because each added line removes its parent from h->pg_ends and appends itself.
  std::vector<int32_t> ends = h->pg_ends;
  for (int32_t e : ends) {
    // The name is copied too, since h->pg may reallocate while the line is added.
    std::string pp = h->pg[e].name;
    if (line_for(pp.c_str()) < 0) return -1;
  }
  return 0;
}

void cram_sam_header_dump(const cram_sam_header* h, FILE* out) {
  fputs(QM_FMT("===DUMP===\n"), out);
  uint16_t co = cram_type_code("CO");
  for (uint16_t type : h->types.order()) {
    // find() is not a const method, though it only looks the type up.
    const auto* list = const_cast<cram_type_table&>(h->types).find(type);
    if (!list || list->empty()) continue;
    // There is no terminating NUL, so code may be printed only with the %.2s precision.
    char code[2] = {(char)(type >> 8), (char)(type & 0xFF)};
    fprintf(out, QM_FMT("Type %.2s, count %d\n"), code, list->back()->ordinal + 1);
    for (const cram_sam_line* line : *list) {
      fprintf(out, QM_FMT(">>>%d "), line->ordinal);
      for (const std::string& t : line->tags) {
        // A comment is one tag without a key: show it under its type.
        bool keyed = type != co && t.size() >= 3;
        const char* key = keyed ? t.c_str() : code;
        const char* value = keyed ? t.c_str() + 3 : t.c_str();
        int len = (int)(t.size() - (size_t)(value - t.c_str()));
        fprintf(out, QM_FMT("\"%.2s\":\"%.*s\"\t"), key, len, value);
      }
      fputc('\n', out);
    }
  }
  fputs(QM_FMT("\n@PG chains:\n"), out);
  for (size_t j = 0; j < h->pg_ends.size(); ++j) {
    fprintf(out, QM_FMT("  %d:"), (int)j);
    // Bounded by the number of programs, so a looping PP chain ends.
    int32_t k = h->pg_ends[j];
    for (size_t steps = 0; k >= 0 && (size_t)k < h->pg.size() && steps <= h->pg.size(); ++steps) {
      const cram_sam_pg& pg = h->pg[k];
      fprintf(out, QM_FMT("%s%d(%.*s)"), steps ? "->" : " ", k, (int)pg.name.size(), pg.name.c_str());
      k = pg.prev;
    }
    fputc('\n', out);
  }
  fputs(QM_FMT("===END DUMP===\n"), out);
}
