/*
 * Merges the @PG chains of the input files into one set, adds records for the program writing the
 * output, and turns the result into a bam_header. merge_program_records links records to their
 * parents within each input, groups equal ones under one ID, and leaves the lines, the IDs in use
 * and the chain ends in the OutputHeader. add_pg_record runs that merge first if there are no
 * program lines yet, then hangs a new record on each chain end. build_output_header comes last: it
 * only reads this state and does not merge.
 */
#include "sam/output_header.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/string_split.h"
#include "sam/bam_handle.h"
#include "sam/read_header.h"

// Written as the VN tag by add_pg_record. ProgramRecordLess compares VN, so records that differ
// only in this string stay separate when files are merged.
const char* const kProgramVersion = "quillmar-genomics-202112.05";

namespace {

using Tags = std::map<std::string, std::string>;

// One input @PG line while the chains are merged.
struct ProgramRecord {
  Tags tags;
  // Points into the deque local to merge_program_records, so it must not outlive that call.
  const ProgramRecord* parent = nullptr;  // the record of the same input named by PP
  int32_t childCount = 0;                 // records of the same input naming it as PP
  int32_t input = 0;
};

Tags parse_program_line(const std::string& line) {
  Tags tags;
  split_key_value_map(line.c_str(), "\t", ":", tags);
  // build_header_line gets the record type as its own argument, so it must not remain among the
  // tags.
  tags.erase("@PG");
  return tags;
}

const std::string* find_tag(const Tags& tags, const char* key) {
  auto it = tags.find(key);
  return it == tags.end() ? nullptr : &it->second;
}

// Equal records (same PN, CL, VN, DS and the same ancestry) are one program
// record; IDs, PP and other tags play no part.
struct ProgramRecordLess {
  bool operator()(const ProgramRecord* a, const ProgramRecord* b) const {
    for (const char* key : {"PN", "CL", "VN", "DS"}) {
      const std::string* va = find_tag(a->tags, key);
      const std::string* vb = find_tag(b->tags, key);
      if (!va || !vb) {
        // Exactly one of the two is missing here, and the record without the tag sorts first. If
        // both lack it, the next key decides.
        if (va != vb) return !va;
        continue;
      }
      int c = va->compare(*vb);
      if (c != 0) return c < 0;
    }
    // The recursion climbs both chains and ends only because link_input_records has refused
    // cycles. A root sorts before a record with a parent when their tags are equal.
    if (a->parent && b->parent) return (*this)(a->parent, b->parent);
    return !a->parent && b->parent;
  }
};

struct ProgramGroup {
  std::vector<std::pair<std::string, int32_t>> ids;  // (ID, input) of every member
  std::string id;                                   // the merged ID
};

// An input number without a handle gives an empty path, so the error messages can still be
// formatted.
const char* input_path(const ReadHeader& base, int32_t input) {
  if (input >= 0 && size_t(input) < base.inputs.size() && base.inputs[size_t(input)])
    return base.inputs[size_t(input)]->path().c_str();
  return "";
}

// Checks one input's records and links each to its parent.
void link_input_records(const ReadHeader& base, int32_t input, std::vector<ProgramRecord*>& records) {
  const char* path = input_path(base, input);
  std::map<std::string, ProgramRecord*> byId;
  for (ProgramRecord* r : records) {
    const std::string* id = find_tag(r->tags, "ID");
    if (!id) throw RuntimeError(ERRFMT("BAM file %s has \"@PG\" line that doesn't contain 'ID'\n", path));
    if (!byId.emplace(*id, r).second)
      throw RuntimeError(ERRFMT("BAM file %s has duplicated \"@PG\" lines for 'ID' %s\n", path, id->c_str()));
  }
  for (ProgramRecord* r : records) {
    const std::string* pp = find_tag(r->tags, "PP");
    if (pp && !byId.count(*pp))
      throw RuntimeError(ERRFMT("BAM file %s has \"@PG\" line that has invalid 'PP' %s\n", path, pp->c_str()));
  }
  for (ProgramRecord* r : records) {
    const std::string* pp = find_tag(r->tags, "PP");
    // A chain without a cycle follows fewer PP tags than there are records, so more steps than
    // records prove a cycle. With two records naming each other, the third step throws. The lookup
    // by byId[*pp] cannot insert an empty entry, because the loop before has checked every PP.
    size_t steps = 0;
    while (pp) {
      if (++steps > records.size())
        throw RuntimeError(
            ERRFMT("BAM file %s has \"@PG\" lines that contain 'PP' attributes that create a cycle\n", path));
      pp = find_tag(byId[*pp]->tags, "PP");
    }
  }
  for (ProgramRecord* r : records) {
    if (const std::string* pp = find_tag(r->tags, "PP")) {
      ProgramRecord* parent = byId[*pp];
      r->parent = parent;
      parent->childCount++;
    }
  }
}

// "<base>_<n>" for n = 1, 2, ... until it is not in taken.
std::string numbered_id(const std::string& base, const std::set<std::string>& taken, int& n) {
  // n carries over between calls, so a caller that keeps it resumes after the last number tried.
  // The result is not entered in taken; the caller does that.
  std::string candidate;
  do candidate = base + "_" + std::to_string(++n);
  while (taken.count(candidate));
  return candidate;
}

// Lines placed in programLines directly: IDs made unique by "-k" suffixes.
std::vector<std::string> unique_program_lines(const std::vector<std::string>& lines) {
  std::vector<Tags> parsed;
  std::set<std::string> present;
  for (const std::string& line : lines) {
    Tags t = parse_program_line(line);
    if (!t.count("ID")) continue;
    present.insert(t["ID"]);
    parsed.push_back(std::move(t));
  }
  // Groups by ID in order of the ID's first line.
  std::vector<std::string> order;
  // The groups hold pointers into parsed, so they are built only after it has stopped growing.
  std::map<std::string, std::vector<Tags*>> groups;
  for (Tags& t : parsed) {
    auto& g = groups[t["ID"]];
    if (g.empty()) order.push_back(t["ID"]);
    g.push_back(&t);
  }
  std::vector<std::string> out;
  // Lines sharing an ID come out together: IDs A, B, A give A, A-1, B.
  for (const std::string& id : order) {
    const std::vector<Tags*>& g = groups[id];
    for (size_t k = 0; k < g.size(); ++k) {
      Tags& t = *g[k];
      if (k > 0) {
        std::string suffix = "-" + std::to_string(k);
        std::string fresh = id + suffix;
        while (present.count(fresh)) fresh += suffix;
        t["ID"] = fresh;
      }
      out.push_back(build_header_line("PG", t));
    }
  }
  return out;
}

}  // namespace

void merge_program_records(const ReadHeader& base, OutputHeader& out) {
  // 1. Parsing, grouped by input in reading order.
  std::deque<ProgramRecord> store;
  // The pointers stay valid while store grows, because push_back on a deque does not move its
  // elements. A vector would break them.
  std::map<int32_t, std::vector<ProgramRecord*>> byInput;
  for (const auto& [line, input] : base.programLinesByInput) {
    store.push_back(ProgramRecord{parse_program_line(line), nullptr, 0, input});
    byInput[input].push_back(&store.back());
  }
  // 2, 3. Checks and links, input by input.
  for (auto& [input, records] : byInput) link_input_records(base, input, records);
  // 4. Grouping of equal records across inputs.
  std::map<const ProgramRecord*, ProgramGroup, ProgramRecordLess> groups;
  // Needs every parent link in place, since the map's order looks at ancestry. at("ID") cannot
  // throw, as linking has refused records without an ID.
  for (const ProgramRecord& r : store) groups[&r].ids.emplace_back(r.tags.at("ID"), r.input);
  // 5. IDs: each group's smallest member ID unless an earlier group has it.
  std::set<std::string> taken;
  for (auto& [record, group] : groups) {
    std::sort(group.ids.begin(), group.ids.end());
    std::string candidate = group.ids.front().first;
    if (taken.count(candidate)) {
      const std::string* pn = find_tag(record->tags, "PN");
      int n = 0;
      // Two different programs that both have ID and PN "aln" become "aln" and "aln_1".
      candidate = numbered_id(pn ? *pn : candidate, taken, n);
    }
    taken.insert(candidate);
    group.id = candidate;
  }
  // 6. Lines, in the order of the groups.
  for (const auto& [record, group] : groups) {
    Tags tags = record->tags;
    tags["ID"] = group.id;
    // The lookup goes by content, so it finds the parent's group even when that group's key came
    // from another input. PP needs the merged ID, which is why all IDs are settled in the loop
    // before.
    if (record->parent) tags["PP"] = groups.find(record->parent)->second.id;
    out.programIds.insert(group.id);
    if (record->childCount == 0) out.programLeaves.insert(group.id);
    out.programLines.push_back(build_header_line("PG", tags));
  }
}

void OutputHeader::mergeInputPrograms() {
  // The merge appends to programLines without clearing them, so a second call would add the same
  // lines again.
  if (base) merge_program_records(*base, *this);
}

void add_pg_record(OutputHeader& out, const std::string& id, const std::string& commandLine,
                   const std::string& programName) {
  // Lines already present, merged or placed directly, suppress the merge.
  if (out.programLines.empty()) out.mergeInputPrograms();
  Tags tags;
  tags["PN"] = programName.empty() ? id : programName;
  tags["VN"] = kProgramVersion;
  tags["CL"] = commandLine;
  // Shared by all calls of add below: with three leaves and the ID "sort" unused, the new records
  // are "sort", "sort_1" and "sort_2". tags is reused too, with only ID and PP replaced each time.
  int n = 0;
  auto add = [&](const std::string* parent) {
    std::string candidate = out.programIds.count(id) ? numbered_id(id, out.programIds, n) : id;
    out.programIds.insert(candidate);
    tags["ID"] = candidate;
    if (parent) tags["PP"] = *parent;
    out.programLines.push_back(build_header_line("PG", tags));
  };
  for (const std::string& leaf : out.programLeaves) add(&leaf);
  // Inputs without any program record still learn what wrote this file.
  if (out.programLeaves.empty()) add(nullptr);
}

bam_header* build_output_header(const OutputHeader& out) {
  const ReadHeader* base = out.base;
  // The output's own contigs replace those of the base as a whole; the two lists are never mixed.
  // pick applies the same rule to the text lines.
  const std::vector<Contig>& contigs = !out.contigs.empty() || !base ? out.contigs : base->contigs;
  auto pick = [&](const std::vector<std::string>& own, const std::vector<std::string> ReadHeader::*field)
      -> const std::vector<std::string>& { return !own.empty() || !base ? own : base->*field; };

  // The default declares coordinate order, so output sorted otherwise needs its own headerLine,
  // given without a newline.
  std::string text = out.headerLine.empty() ? "@HD\tVN:1.5\tSO:coordinate" : out.headerLine;
  text += "\n";
  for (const Contig& c : contigs) {
    text += "@SQ\tSN:";
    text += c.name;
    text += "\tLN:" + std::to_string(c.end);
    if (base) {
      // Extra tags of the base's sequence are kept, but SN and LN come from the contig, so a
      // changed length is not written twice.
      auto it = base->sequences.find(c.name);
      if (it != base->sequences.end())
        for (const auto& [tag, value] : it->second.tags)
          if (tag != "SN" && tag != "LN") text += "\t" + tag + ":" + value;
    }
    text += "\n";
  }
  auto append = [&text](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) text += line + "\n";
  };
  append(pick(out.readGroupLines, &ReadHeader::readGroupLines));
  // The merge and add_pg_record both fill programIds, so an empty set means the lines were placed
  // directly and their IDs may repeat. A single line cannot clash and is written as it stands.
  // Program lines have no fallback to the base, unlike the other kinds.
  if (out.programIds.empty() && out.programLines.size() >= 2)
    append(unique_program_lines(out.programLines));
  else
    append(out.programLines);
  append(pick(out.commentLines, &ReadHeader::commentLines));
  append(pick(out.otherLines, &ReadHeader::otherLines));

  // All parts are allocated with the C allocator and belong to the caller on return. calloc leaves
  // the fields not set below at zero.
  bam_header* h = static_cast<bam_header*>(std::calloc(1, sizeof(bam_header)));
  h->n_targets = int32_t(contigs.size());
  // The extra element keeps the request above zero bytes when there are no contigs.
  h->target_name = static_cast<char**>(std::calloc(contigs.size() + 1, sizeof(char*)));
  h->target_len = static_cast<uint32_t*>(std::calloc(contigs.size() + 1, sizeof(uint32_t)));
  for (size_t i = 0; i < contigs.size(); ++i) {
    h->target_name[i] = strdup(contigs[i].name);
    // Names and lengths repeat SN and LN of the text in the same order, so both must be built from
    // the same contigs.
    h->target_len[i] = contigs[i].end;
  }
  // The length leaves out the closing NUL, which is copied all the same.
  h->l_text = int32_t(text.size());
  h->text = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(h->text, text.c_str(), text.size() + 1);
  return h;
}
