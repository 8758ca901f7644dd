/*
 * Merges the headers of several BAM inputs into one ReadHeader and translates records into its
 * numbering. check_input_headers runs a HeaderMerge that first gathers the contigs and then reads
 * the header text line by line, printing most faults as it goes and failing at the end.
 * check_contig_order or order_input_contigs can then renumber the contigs by a reference or by the
 * inputs' own orders, so they belong before the first remap_record_contigs call. The contig name
 * links the tables: the per-input name lists point at the keys of contigIndex, whose std::map
 * nodes stay put as the map grows.
 */
#include "sam/read_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/topological_sort.hpp>

#include "base/errfmt.h"
#include "base/exception.h"
#include "sam/bam_handle.h"
#include "sam/bam_record.h"
#include "sam/read_group_modifier.h"

namespace {

// Prints finished text without formatting it again, so a percent sign in a path stays literal.
void report(const char* message) { std::fputs(message, stderr); }

// How a message names a contig. A BAM header may hold a contig whose name is
// empty (samtools reads it); its length tells it apart in `samtools view -H`.
std::string contig_label(const Contig& c) {
  if (c.name && *c.name) return c.name;
  return "with an empty name (LN:" + std::to_string(c.end) + ")";
}

// The pointer leads into the map's own string, so it lasts until that tag is changed or the map
// goes away. Null means the tag is absent; a tag without a value gives "".
const char* tag_or_null(const HeaderTags& tags, const char* key) {
  auto it = tags.find(key);
  return it == tags.end() ? nullptr : it->second.c_str();
}

std::string tag_or_empty(const HeaderTags& tags, const char* key) {
  auto it = tags.find(key);
  return it == tags.end() ? std::string() : it->second;
}

// Read-group bookkeeping that only lives while the headers are merged.
struct ReadGroupConflict {
  // One path for each @RG line with this ID, including the lines that agree, so the message can
  // name every file involved.
  std::vector<std::string> files;
  int count = 0;
};

// A renamed variant of a read group, kept so that a later input with the same attributes gets the
// same new ID.
struct DupName {
  HeaderTags attributes;  // as read, with the original ID
  std::string newId;
};

// Works in two passes over the inputs, because the contig tables are sized by the final contig
// count. Most faults set failed_ and let the merge go on; run throws once the inputs have been
// checked. The modifiers are held by reference and must outlive the merge.
class HeaderMerge {
 public:
  HeaderMerge(ReadHeader& header, const std::vector<ReadHeaderModifier*>& modifiers, bool merge)
      : h_(header), modifiers_(modifiers), merge_(merge) {}

  void run();

 private:
  void addContigs(size_t input, const bam_header* bh);
  void buildInputTables();
  void readText(size_t input, const bam_header* bh);
  void sequenceLine(const std::string& path, const std::string& line, const HeaderTags& tags);
  void readGroupLine(size_t input, const std::string& path, HeaderTags tags);
  void finishReadGroups();

  ReadHeader& h_;
  const std::vector<ReadHeaderModifier*>& modifiers_;
  bool merge_;
  bool failed_ = false;
  std::map<std::string, ReadGroupConflict> conflicts_;
  // Tags first seen with an ID in any input, and also those of the renamed groups under their new
  // IDs.
  std::map<std::string, HeaderTags> firstAttributes_;
  std::map<std::string, std::vector<DupName>> dupNames_;
  std::map<std::string, int> dupCounters_;
  // Reset for each input by readText.
  bool sawReadGroup_ = false;
};

void HeaderMerge::run() {
  const size_t n = h_.inputs.size();
  h_.inputContigNames.assign(n, {});
  for (size_t i = 0; i < n; ++i) {
    BAMHandle* in = h_.inputs[i];
    // A header that is already loaded is not read again. A failure here throws at once, since both
    // passes need the header of every input.
    if (!in->currentHeader() && in->readHeader() < 0)
      throw RuntimeError(ERRFMT("Failed to read %s: %s\n", in->path().c_str(), in->errorString()));
    const bam_header* bh = in->currentHeader();
    if (!bh) {
      report(ERRFMT("Cannot read header from BAM file %s\n", in->path().c_str()));
      throw RuntimeError(ERRTXT("Invalid input BAM files"));
    }
    addContigs(i, bh);
  }
  // Has to follow the last addContigs call, and precede readText, whose read-group lines write
  // into the per-input tables made here.
  buildInputTables();
  for (size_t i = 0; i < n; ++i) readText(i, h_.inputs[i]->currentHeader());
  // programLinesByInput is left with its repeats, so each input's own program lines can still be
  // told apart.
  dedupe_lines(h_.programLines);
  dedupe_lines(h_.commentLines);
  dedupe_lines(h_.otherLines);
  for (auto& [id, c] : conflicts_) {
    if (c.count == 0) continue;
    std::string files;
    for (const std::string& f : c.files) files += (files.empty() ? "" : ", ") + f;
    std::fprintf(stderr, QM_FMT("Readgroup %s with different attributes is present in multiple bam files: %s.\n"),
                 id.c_str(), files.c_str());
  }
  finishReadGroups();
  if (failed_) throw RuntimeError(ERRTXT("Invalid input BAM files"));
}

void HeaderMerge::addContigs(size_t input, const bam_header* bh) {
  std::vector<const char*>& names = h_.inputContigNames[input];
  for (int32_t t = 0; t < bh->n_targets; ++t) {
    const char* name = bh->target_name[t] ? bh->target_name[t] : "";
    uint32_t len = bh->target_len[t];
    // The number offered is the next free position in contigs; a known name keeps its old number.
    auto [it, added] = h_.contigIndex.emplace(name, static_cast<int32_t>(h_.contigs.size()));
    if (added) {
      h_.contigs.push_back(Contig{it->first.c_str(), 0, len});
    } else {
      Contig& c = h_.contigs[it->second];
      if (c.end != len) {
        report(ERRFMT("Incompatible contig length (%s) among input BAM files\n", name));
        failed_ = true;
        // Keeping the larger length avoids repeated messages: lengths 100, 120, 120 are reported
        // once, because the third equals the updated value.
        c.end = std::max(c.end, len);
      }
    }
    names.push_back(it->first.c_str());
  }
}

void HeaderMerge::buildInputTables() {
  const size_t n = h_.inputs.size();
  h_.inputContigTids.assign(n, std::vector<int32_t>(h_.contigs.size(), -1));
  for (size_t i = 0; i < n; ++i) {
    const std::vector<const char*>& names = h_.inputContigNames[i];
    for (size_t t = 0; t < names.size(); ++t) {
      // The reverse of the input's name list. With chr1 = 0 and chr2 = 1, an input listing chr2,
      // chr1 gets the tids {1, 0}; a contig it lacks stays -1.
      int32_t& slot = h_.inputContigTids[i][h_.contigIndex.at(names[t])];
      // A name listed twice in one header keeps its first tid.
      if (slot < 0) slot = static_cast<int32_t>(t);
    }
  }
  h_.readGroupRenames.assign(n, {});
  if (!merge_) h_.inputReadGroupIndex.assign(n, {});
}

void HeaderMerge::readText(size_t input, const bam_header* bh) {
  const std::string& path = h_.inputs[input]->path();
  std::string text;
  // l_text may count NUL padding, so the text ends at the first NUL if there is one.
  if (bh->text && bh->l_text > 0) text.assign(bh->text, strnlen(bh->text, size_t(bh->l_text)));
  const int in = static_cast<int>(input);
  if (!modifiers_.empty()) {
    // A modifier that accepts an empty read group adds a new @RG line.
    HeaderTags probe{{"ID", ""}};
    bool changed = false;
    // |= does not short-circuit, so every modifier runs and sees the map as the ones before it
    // left it.
    for (ReadHeaderModifier* m : modifiers_) changed |= m->modify("RG", &probe, in);
    if (changed) {
      // Without the newline the new line would run into the file's last one. It is then parsed
      // below like the others and offered to the modifiers again.
      if (!text.empty() && text.back() != '\n') text += '\n';
      text += build_header_line("RG", probe) + "\n";
    }
  }
  bool noHD = true;
  sawReadGroup_ = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    std::string type;
    HeaderTags tags;
    // Blank lines, lines without "@" and lines without a tab are skipped, so a bare "@HD" counts
    // as a missing header line.
    if (!parse_header_line(line, type, tags)) continue;
    if (!modifiers_.empty()) {
      bool changed = false;
      for (ReadHeaderModifier* m : modifiers_) changed |= m->modify(type.c_str(), &tags, in);
      if (changed) {
        // A removed line skips the checks below too: an input whose last @RG was removed counts as
        // having none.
        if (tags.empty()) continue;
        line = build_header_line(type, tags);
      }
    }
    if (type == "CO") {
      h_.commentLines.push_back(line);
    } else if (type == "PG") {
      h_.programLines.push_back(line);
      h_.programLinesByInput.emplace_back(line, in);
    } else if (type == "HD") {
      noHD = false;
      auto so = tags.find("SO");
      // A missing SO tag is treated like a wrong sort order.
      if (so == tags.end() || so->second != "coordinate") {
        report(ERRFMT("BAM file %s is not sorted by coordinate\n", path.c_str()));
        failed_ = true;
      }
    } else if (type == "SQ") {
      sequenceLine(path, line, tags);
    } else if (type == "RG") {
      readGroupLine(input, path, std::move(tags));
    } else {
      h_.otherLines.push_back(line);
    }
  }
  if (noHD) {
    report(ERRFMT("The header line (@HD) is missing in BAM file %s\n", path.c_str()));
    failed_ = true;
  }
  // Per-input mode accepts an input without read groups.
  if (merge_ && !sawReadGroup_) {
    report(ERRFMT("There is no readgroup (@RG) in BAM file %s\n", path.c_str()));
    failed_ = true;
  }
}

void HeaderMerge::sequenceLine(const std::string& path, const std::string& line, const HeaderTags& tags) {
  auto sn = tags.find("SN");
  if (sn == tags.end()) {
    report(ERRFMT("BAM file %s does not have SN at one @SQ line\n", path.c_str()));
    failed_ = true;
    return;
  }
  auto m5 = tags.find("M5");
  if (m5 != tags.end()) {
    auto [it, added] = h_.sequenceMd5.emplace(sn->second, m5->second);
    // Checksums are compared when both sides have one; a line without M5 passes.
    if (!added && it->second != m5->second) {
      report(ERRFMT("BAM file %s @SQ SN:%s M5:%s does not match M5:%s from previous input files\n", path.c_str(),
                    sn->second.c_str(), m5->second.c_str(), it->second.c_str()));
      failed_ = true;
    }
  }
  SequenceEntry& entry = h_.sequences[sn->second];
  // A stored line is at least "@SQ" and a tab, so an empty one means that this SN is new.
  if (!entry.line.empty()) {
    // An absent AH equals an empty one, so a tag present in one input and absent in another is a
    // mismatch.
    if (tag_or_empty(entry.tags, "AH") != tag_or_empty(tags, "AH")) {
      report(ERRFMT("Inconsistent AH tag in @SQ lines for SN:%s in the input headers\n", sn->second.c_str()));
      failed_ = true;
    }
  } else {
    entry.line = line;
  }
  for (const auto& [k, v] : tags) entry.tags.emplace(k, v);
}

void HeaderMerge::readGroupLine(size_t input, const std::string& path, HeaderTags tags) {
  // Set before the ID check, so a line without ID does not also bring the message that the file
  // has no read group.
  sawReadGroup_ = true;
  // The program that wrote a read group is not one of its attributes; the
  // line is rebuilt without it and so always counts as modified.
  tags.erase("PG");
  const std::string line = build_header_line("RG", tags);
  auto idTag = tags.find("ID");
  if (idTag == tags.end()) {
    report(ERRFMT("Readgroup from %s does not have ID\n", path.c_str()));
    failed_ = true;
    return;
  }
  const std::string id = idTag->second;
  conflicts_[id].files.push_back(path);
  // Per-input mode searches the input's own table, so one ID used by two inputs gets two entries
  // in readGroups. Merge mode shares a single table and a single entry.
  std::map<std::string, int32_t>& index = merge_ ? h_.readGroupIndex : h_.inputReadGroupIndex[input];
  // The stored number is the position the group will take in readGroups, so every path that adds
  // an entry here must reach the push_back below.
  auto [it, added] = index.emplace(id, static_cast<int32_t>(h_.readGroups.size()));
  if (!added) {
    const ReadGroupInfo& known = h_.readGroups[it->second];
    if (tags == known.tags) return;
    if (!merge_) {
      report(ERRFMT("Readgroup %s occurred more than once in BAM file %s\n", id.c_str(), path.c_str()));
      failed_ = true;
      return;
    }
    if (tags == firstAttributes_[id]) return;
    // Only counted here; run prints one message per ID when the list of files is complete.
    ++conflicts_[id].count;
    failed_ = true;
    return;
  }
  ReadGroupInfo rg;
  rg.id = it->first.c_str();
  rg.tags = tags;
  rg.index = it->second;
  rg.sampleIndex = -1;
  rg.input = static_cast<int32_t>(input);
  rg.header = &h_;
  auto sm = tags.find("SM");
  // No early return: the index already promises a place in readGroups, and skipping it would make
  // this ID point at the next group.
  if (sm == tags.end()) {
    report(ERRFMT("Readgroup %s from BAM file %s has no SM tag\n", id.c_str(), path.c_str()));
    failed_ = true;
  } else {
    auto [s, newSample] = h_.sampleIndex.emplace(sm->second, static_cast<int32_t>(h_.samples.size()));
    if (newSample) h_.samples.push_back(s->first.c_str());
    rg.sample = s->first.c_str();
    rg.sampleIndex = s->second;
  }
  h_.readGroups.push_back(std::move(rg));

  auto first = firstAttributes_.find(id);
  // In merge mode a newly added ID is new here as well, so the rest of the method serves per-input
  // mode.
  if (first == firstAttributes_.end()) {
    firstAttributes_.emplace(id, tags);
    h_.readGroupLines.push_back(line);
    return;
  }
  // Same ID and same attributes as in an earlier input: the existing output line serves both and
  // no rename is needed.
  if (first->second == tags) return;
  // Per-input mode: the same ID with other attributes in another input.
  std::vector<DupName>& dups = dupNames_[id];
  for (const DupName& d : dups) {
    if (d.attributes == tags) {
      h_.readGroupRenames[input][id] = d.newId;
      return;
    }
  }
  char suffix[32];
  // If inputs 0 to 3 hold ID A with attributes X, Y, Y and Z, input 0 keeps A, inputs 1 and 2
  // share A-dup-1, and input 3 gets A-dup-2.
  std::snprintf(suffix, sizeof suffix, "-dup-%d", ++dupCounters_[id]);
  std::string newId = id + suffix;
  dups.push_back(DupName{tags, newId});
  HeaderTags renamed = tags;
  renamed["ID"] = newId;
  // Registered under the new name too, so a later input that itself brings an ID "A-dup-1" is
  // compared with this group.
  firstAttributes_.emplace(newId, renamed);
  h_.readGroupLines.push_back(build_header_line("RG", renamed));
  // The entry in readGroups keeps the ID as read; the new one appears in the output line and in
  // this table.
  h_.readGroupRenames[input][id] = newId;
}

// The text pointers into each read group's tags are set once the table no
// longer grows.
void HeaderMerge::finishReadGroups() {
  for (ReadGroupInfo& rg : h_.readGroups) {
    rg.platform = tag_or_null(rg.tags, "PL");
    rg.center = tag_or_null(rg.tags, "CN");
    rg.library = tag_or_null(rg.tags, "LB");
    rg.platformUnit = tag_or_null(rg.tags, "PU");
  }
}

}  // namespace

bool parse_header_line(const std::string& line, std::string& type, HeaderTags& tags) {
  if (line.empty() || line[0] != '@') return false;
  size_t tab = line.find('\t');
  if (tab == std::string::npos) return false;
  type = line.substr(1, tab - 1);
  tags.clear();
  size_t pos = tab + 1;
  for (;;) {
    size_t next = line.find('\t', pos);
    std::string field = line.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    size_t colon = field.find(':');
    // The first colon splits the field, so "PU:x:1" gives PU = "x:1". A field without a colon
    // becomes a key with an empty value, and a repeated key keeps its last value.
    if (colon == std::string::npos)
      tags[field] = "";
    else
      tags[field.substr(0, colon)] = field.substr(colon + 1);
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return true;
}

std::string build_header_line(const std::string& type, const HeaderTags& tags) {
  std::string line = "@" + type;
  auto id = tags.find("ID");
  if (id != tags.end()) line += "\tID:" + id->second;
  // The map's key order makes the text independent of the order in the file, so equal tag maps
  // give equal lines.
  for (const auto& [k, v] : tags) {
    if (k == "ID") continue;
    line += "\t" + k + ":" + v;
  }
  return line;
}

void dedupe_lines(std::vector<std::string>& lines) {
  std::set<std::string> seen;
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  for (std::string& l : lines)
    if (seen.insert(l).second) kept.push_back(std::move(l));
  lines.swap(kept);
}

std::unique_ptr<ReadHeader> check_input_headers(const std::vector<BAMHandle*>& inputs,
                                                const std::vector<ReadHeaderModifier*>& modifiers,
                                                bool mergeReadGroups) {
  auto header = std::make_unique<ReadHeader>();
  header->inputs = inputs;
  HeaderMerge(*header, modifiers, mergeReadGroups).run();
  return header;
}

ReadGroupInfo* lookup_read_group(ReadHeader& header, const bam1_t* record, int input, int32_t* position) {
  // The path serves the messages alone, so an input number out of range gives an empty name
  // instead of an error.
  const char* path = input >= 0 && size_t(input) < header.inputs.size() ? header.inputs[input]->path().c_str() : "";
  const uint8_t* rg = bam_aux_find(record, "RG");
  if (!rg) throw RuntimeError(ERRFMT("Read %s from %s has no readgroup\n", bam_get_qname(record), path));
  // A value that is not a NUL-terminated string cannot name a read group.
  std::string id;
  if (rg[0] == 'Z' || rg[0] == 'H') {
    const uint8_t* end = record->data + record->data_len;
    // The search stops at the end of the record's data; without a NUL the rest of the data is
    // taken as the ID.
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(rg + 1, 0, end - (rg + 1)));
    id.assign(reinterpret_cast<const char*>(rg + 1), nul ? nul - (rg + 1) : end - (rg + 1));
  }
  auto it = header.readGroupIndex.find(id);
  if (it == header.readGroupIndex.end())
    throw RuntimeError(ERRFMT("Read %s from %s has a readgroup %s not present in the BAM header\n",
                              bam_get_qname(record), path, id.c_str()));
  if (position) *position = it->second;
  // The pointer leads into a vector and holds as long as readGroups does not grow.
  return &header.readGroups[it->second];
}

int32_t merged_contig_of(const ReadHeader& header, int input, int32_t tid) {
  if (input < 0 || size_t(input) >= header.inputContigNames.size()) return -1;
  const std::vector<const char*>& names = header.inputContigNames[input];
  if (tid < 0 || size_t(tid) >= names.size()) return -1;
  // Going through the name makes the result follow any later renumbering, since check_contig_order
  // updates contigIndex and leaves the name lists as they are. A dropped contig yields its stored
  // -1.
  auto it = header.contigIndex.find(names[tid]);
  return it == header.contigIndex.end() ? -1 : it->second;
}

void remap_record_contigs(const ReadHeader& header, bam1_t* record, int input) {
  if (input < 0 || size_t(input) >= header.inputContigNames.size()) return;
  bam1_core_t& c = record->core;
  int32_t t = merged_contig_of(header, input, c.tid);
  // Without a merged number for its own contig the record stays as read, mate included.
  if (t < 0) return;
  // Both fields still hold the input's tids here; tid is written last so that this comparison and
  // the mate lookup use the same numbering.
  if (c.mtid == c.tid) {
    c.mtid = t;
  } else if (c.mtid < 0) {
    c.mtid = -1;
  } else {
    int32_t m = merged_contig_of(header, input, c.mtid);
    if (m < 0) {
      int32_t asRead = c.mtid;
      // The old value is saved for the message before the mate is cleared.
      c.mtid = -1;
      throw RuntimeError(ERRFMT("Corrupt bam: read %s at %s:%d has out of bound mate tid %d in bam file %s\n",
                                bam_get_qname(record), header.contigs[t].name, c.pos + 1, asRead,
                                header.inputs[input]->path().c_str()));
    }
    c.mtid = m;
  }
  c.tid = t;
}

int32_t check_contigs_vs_reference(std::vector<Contig>& contigs, const std::vector<Contig>& referenceContigs,
                                   bool lenient) {
  std::map<std::string, size_t> refPos;
  for (size_t i = 0; i < referenceContigs.size(); ++i) refPos.emplace(referenceContigs[i].name, i);
  bool failed = false;
  std::vector<std::pair<size_t, Contig>> kept;
  for (const Contig& c : contigs) {
    auto it = refPos.find(c.name);
    const std::string label = contig_label(c);
    if (it == refPos.end()) {
      if (lenient) {
        std::fprintf(stderr, QM_FMT("Contig %s from the bam files is not present in the reference\n"),
                     label.c_str());
      } else {
        report(ERRFMT("Contig %s from the bam files is not present in the reference\n", label.c_str()));
        failed = true;
      }
      continue;
    }
    // A different length fails even in lenient mode, which forgives missing contigs alone.
    if (referenceContigs[it->second].end != c.end) {
      report(ERRFMT("Contig %s has different size in the bam files than in the reference\n", label.c_str()));
      failed = true;
      continue;
    }
    kept.emplace_back(it->second, c);
  }
  // On failure the caller's list is unchanged.
  if (failed) return -1;
  // Sorts by reference position: chr2, chr1 checked against chr1, chr2 is kept as (1, chr2), (0,
  // chr1) and comes out as chr1, chr2.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  contigs.clear();
  for (const auto& k : kept) contigs.push_back(k.second);
  return 0;
}

int32_t check_contig_order(ReadHeader& header, const std::vector<Contig>& referenceContigs, bool lenient) {
  // Checked on a copy, so a missing contig or a wrong length leaves the header as it was.
  std::vector<Contig> checked = header.contigs;
  if (check_contigs_vs_reference(checked, referenceContigs, lenient) < 0) return -1;
  // One numbering for everything: the reference's. Contigs no input has
  // still get their entry, so that a number always names the same contig.
  std::set<std::string> survivors;
  for (const Contig& c : checked) survivors.insert(c.name);
  // Dropped names keep their key, because the per-input name lists point at it and look it up with
  // at().
  for (auto& [name, number] : header.contigIndex)
    if (!survivors.count(name)) number = -1;
  header.contigs.clear();
  for (size_t i = 0; i < referenceContigs.size(); ++i) {
    auto it = header.contigIndex.emplace(referenceContigs[i].name, 0).first;
    it->second = static_cast<int32_t>(i);
    header.contigs.push_back(Contig{it->first.c_str(), 0, referenceContigs[i].end});
  }
  int32_t result = 0;
  for (size_t i = 0; i < header.inputs.size(); ++i) {
    std::vector<int32_t>& tids = header.inputContigTids[i];
    tids.assign(referenceContigs.size(), -1);
    const std::vector<const char*>& names = header.inputContigNames[i];
    int32_t previous = -1;
    for (size_t t = 0; t < names.size(); ++t) {
      int32_t p = header.contigIndex.at(names[t]);
      if (p < 0) continue;
      // Numbers 0, 2, 1 fail at the last step, while gaps such as 0, 2, 5 pass. The renumbering is
      // already done by then, so a return of -1 for wrong order leaves the header changed.
      if (!lenient && p < previous) {
        std::fprintf(stderr,
                     QM_FMT("Contigs in bam file %s are not in the same order as the reference contigs. The input "
                            "bam file need be sorted in the reference order.\n"),
                     header.inputs[i]->path().c_str());
        result = -1;
      }
      previous = p;
      if (tids[p] < 0) tids[p] = static_cast<int32_t>(t);
    }
  }
  return result;
}

int32_t order_input_contigs(ReadHeader& header) {
  using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS>;
  // Every merged contig is a vertex, so that contigs that are alone in
  // their inputs keep their place too.
  Graph graph(header.contigs.size());
  for (const std::vector<const char*>& names : header.inputContigNames) {
    for (size_t t = 1; t < names.size(); ++t) {
      int32_t a = header.contigIndex.at(names[t - 1]), b = header.contigIndex.at(names[t]);
      // Edges between neighbours are enough, as order carries along the chain. A name listed twice
      // in a row would make an edge to itself, which the sort would take for a cycle.
      if (a >= 0 && b >= 0 && a != b) boost::add_edge(size_t(a), size_t(b), graph);
    }
  }
  std::vector<size_t> reversed;
  try {
    // Boost writes the vertices last to first, hence the backward walk below. Inputs chr1, chr2
    // and chr2, chr3 give edges 0-1 and 1-2, the output 2, 1, 0 and the final order chr1, chr2,
    // chr3.
    boost::topological_sort(graph, std::back_inserter(reversed));
  } catch (const boost::not_a_dag&) {
    return -1;
  }
  std::vector<Contig> order;
  for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) order.push_back(header.contigs[*it]);
  // The list holds the header's own contigs with their own lengths, so the presence and length
  // checks cannot fail, and the sort has already settled the order.
  check_contig_order(header, order, true);
  return 0;
}
