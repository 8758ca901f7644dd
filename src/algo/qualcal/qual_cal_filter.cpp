/*
 * Applies calibration tables to reads as a read filter, or puts original qualities back when
 * use_oq is set. parseOptions loads a filter's table into the process-wide QualCalTableSet, and
 * init maps the header's read groups to those tables. apply then looks up a read's group, passes
 * over groups that belong to another filter's table, and has recalibrateRecord edit the BAM
 * record. extraSize consults the same set to work out how many bytes the new tags need. Every
 * filter must be parsed before the first init, because later init calls leave the mapping as it
 * is.
 */
#include "algo/qualcal/qual_cal_filter.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <strings.h>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/parse_number.h"
#include "base/string_split.h"
#include "reads/filters/filter_registry.h"
#include "reads/filters/flow_read_filter.h"
#include "sam/read_header.h"

namespace {

// Case is ignored. The return value says whether the text was valid, the parsed value goes to out,
// and out is left alone on failure.
bool true_false(const std::string& text, bool& out) {
  if (strcasecmp(text.c_str(), "true") == 0 || strcasecmp(text.c_str(), "false") == 0) {
    out = strcasecmp(text.c_str(), "true") == 0;
    return true;
  }
  return false;
}

// Length of a Z tag's text, -1 when absent or not a string.
int z_length(const uint8_t* type) {
  const char* s = type ? bam_aux_value_string(type) : nullptr;
  return s ? static_cast<int>(std::strlen(s)) : -1;
}

// A record stored without qualities (0xFF) has none to recalibrate.
bool lacks_qualities(const bam1_t* b) { return b->core.l_qseq > 0 && bam_get_qual(b)[0] == 0xFF; }

}  // namespace

// ---- the table set ----

QualCalTableSet& QualCalTableSet::instance() {
  static QualCalTableSet set;
  return set;
}

// tables and flags are parallel, so both grow together and the returned index serves for either.
// The table may be null, as it is for a use_oq filter.
int QualCalTableSet::add(std::unique_ptr<ReadQualCal> table, int tableFlags) {
  tables.push_back(std::move(table));
  flags.push_back(tableFlags);
  return static_cast<int>(tables.size()) - 1;
}

// Destroys the tables that filters hold as raw pointers, so filters parsed earlier must not be
// applied afterwards.
void QualCalTableSet::reset() {
  tables.clear();
  flags.clear();
  entries.clear();
  initialised = false;
}

// Gives each read group at most one table. It returns false only for a group found in several
// tables; an unknown platform or a set with no applicable table just prints a warning.
bool QualCalTableSet::init(const ReadHeader& header, thread_coop* pool) {
  initialised = true;
  entries.assign(header.readGroups.size(), Entry());
  bool anyTable = false;
  for (const auto& t : tables) anyTable = anyTable || t;
  int conflicts = 0, applicable = 0;
  for (const ReadGroupInfo& g : header.readGroups) {
    if (g.index < 0 || static_cast<size_t>(g.index) >= entries.size()) continue;
    Entry& e = entries[g.index];
    e.table = -1;
    if (!g.id || !g.platform || !anyTable) {
      e.readGroupIndex = -1;
      continue;
    }
    for (size_t t = 0; t < tables.size(); t++) {
      // A null platform asks only whether the table knows the group's id. The platform itself is
      // checked further down, once the table is settled.
      if (!tables[t] || tables[t]->getRGIndex(g.id, nullptr) < 0) continue;
      // The search goes on after a match so that each clash is reported: a group present in three
      // tables counts as two conflicts.
      if (e.table >= 0) {
        std::fprintf(stderr, QM_FMT("Error: read group %s is in more than one QualCal tables\n"), g.id);
        conflicts++;
      }
      e.table = static_cast<int>(t);
    }
    if (e.table < 0) {
      e.readGroupIndex = -1;
      continue;
    }
    e.readGroupIndex = tables[e.table]->getRGIndex(g.id, g.platform);
    if (e.readGroupIndex < 0) {
      std::fprintf(stderr,
                   QM_FMT("Warning: read group %s has an unknown platform %s, quality correction will not be applied\n"),
                   g.id, g.platform);
      // Resetting the entry leaves the group uncorrected, while the other groups keep their
      // tables.
      e = Entry();
    } else {
      applicable++;
    }
  }
  if (conflicts) {
    std::fputs(ERRTXT("Conflicting QualCal tables\n"), stderr);
    return false;
  }
  // Runs only after the conflict check has passed. Null slots come from use_oq filters.
  for (auto& t : tables)
    if (t) t->delayed_init(pool);
  if (anyTable && applicable == 0)
    std::fputs(QM_FMT("Warning: none of the QualCal tables is applicable to the input BAM files\n"), stderr);
  return true;
}

// ---- the filter ----

void QualCalFilter::printHelp(const char* name, FILE* out) {
  std::fprintf(out, "%s option:\n", name);
  std::fprintf(out,
               "\n  --read_filter %s,table=qctable_file,prior=FLOAT,min_qual=INT,indel=true/false,levels=l1/l2/l3,"
               "rounding_down=true/false,keep_oq=true/false\n",
               name);
  std::fprintf(out, "\n  --read_filter %s,use_oq=true", name);
  std::fputs("\n", out);
}

// Works in passes over the options: first flags and the table path, then the remove_ switches,
// then the settings that need a table object. Bad values are reported and parsing goes on, so one
// run can show several errors. Null options succeed without adding anything to the set.
bool QualCalFilter::parseOptions(const char* options) {
  if (!options) return true;
  const char* label = name.c_str();
  const std::map<std::string, std::string> items = read_filter_options(options);
  bool error = false;
  auto badValue = [&](const std::string& key, const std::string& value) {
    std::fprintf(stderr, QM_FMT("%s: Unknown %s val %s\n"), label, key.c_str(), value.c_str());
    error = true;
  };
  std::string tablePath;
  bool haveTable = false;
  for (const auto& [key, value] : items) {
    bool b = false;
    if (key == "table") {
      tablePath = value;
      haveTable = true;
    } else if (key == "prior" || key == "min_qual" || key == "levels" || key == "rounding_down" ||
               key == "remove_bi_bd" || key == "remove_oq") {
      continue;
    } else if (key == "indel" || key == "keep_oq" || key == "use_oq") {
      if (!true_false(value, b)) {
        badValue(key, value);
        continue;
      }
      // indel is stored inverted, so indel=false sets kNoIndel. use_oq=true also turns on removal
      // of BI, BD and OQ, which the next pass can switch off again.
      const int bits = key == "indel" ? kNoIndel : key == "keep_oq" ? kKeepOq : kUseOq | kRemoveBiBd | kRemoveOq;
      const bool set = key == "indel" ? !b : b;
      flags = set ? (flags | bits) : (flags & ~bits);
    } else {
      std::fprintf(stderr, QM_FMT("%s: Unknown param %s\n"), label, key.c_str());
      error = true;
    }
  }
  // A separate pass is needed because the map is sorted by key and remove_oq comes before use_oq,
  // whose default would overwrite it. With use_oq=true,remove_oq=false, the first pass sets all
  // three bits and this one clears kRemoveOq.
  for (const auto& [key, value] : items) {
    if (key != "remove_bi_bd" && key != "remove_oq") continue;
    if (!(flags & kUseOq)) {
      std::fprintf(stderr, QM_FMT("%s: %s should be used with use_oq=true\n"), label, key.c_str());
      error = true;
    }
    bool b = false;
    if (!true_false(value, b)) {
      badValue(key, value);
      continue;
    }
    const int bit = key == "remove_bi_bd" ? kRemoveBiBd : kRemoveOq;
    flags = b ? (flags | bit) : (flags & ~bit);
  }
  if (!haveTable) {
    if (!(flags & kUseOq)) {
      std::fprintf(stderr, QM_FMT("%s: missing param table\n"), label);
      return false;
    }
    if (error) return false;
    // The null table keeps the set's two lists in step and marks a filter that only restores
    // qualities.
    QualCalTableSet::instance().add(nullptr, flags);
    return true;
  }
  if (flags & kUseOq) {
    std::fprintf(stderr, QM_FMT("%s: table and use_oq cannot be used together\n"), label);
    return false;
  }
  // Stops on errors found so far, before a table object is built.
  if (error) return false;
  auto t = std::make_unique<ReadQualCal>(tablePath, 0);
  std::vector<int> levels;
  for (const auto& [key, value] : items) {
    if (key == "prior" && !error) {
      // A value that is not wholly a number is refused, not half-read.
      char* end = nullptr;
      // strtod sets errno on a range error but does not clear it on success, so an old ERANGE
      // would reject a good value.
      errno = 0;
      const double v = std::strtod(value.c_str(), &end);
      if (value.empty() || *end || errno == ERANGE)
        badValue(key, value);
      else
        t->args.prior = v;
    } else if (key == "min_qual" && !error) {
      int64_t v = 0;
      if (parse_integer(value.c_str(), 10, INT_MIN, INT_MAX, &v) != 0)
        badValue(key, value);
      else
        t->args.min_qual = static_cast<int32_t>(v);
    } else if (key == "levels") {
      // levels=10/20/30 hands over 10, 20 and 30 in the order typed.
      for (const std::string& piece : split_by_char(value, '/')) {
        const long v = std::strtol(piece.c_str(), nullptr, 10);
        if (v < 0) {
          std::fprintf(stderr, QM_FMT("%s: Negative level %s\n"), label, piece.c_str());
          error = true;
        } else {
          levels.push_back(static_cast<int>(v));
        }
      }
      if (!error) t->setQuantizationLevels(levels);
    } else if (key == "rounding_down") {
      bool b = false;
      if (!true_false(value, b))
        badValue(key, value);
      else if (!error)
        t->rounding_down = b;
    }
  }
  if (error) return false;
  // Follows the loop so that prior, min_qual, levels and rounding are in place first. The set then
  // owns the table, and this filter keeps a raw pointer by which apply recognises its own read
  // groups.
  t->init(1);
  table = t.get();
  QualCalTableSet::instance().add(std::move(t), flags);
  return true;
}

// The first filter to get here builds the mapping for all of them. A null header is treated as one
// without read groups, which makes apply return reads unchanged.
bool QualCalFilter::init(const ReadHeader* header, FAHandle*, thread_coop* pool) {
  QualCalTableSet& set = QualCalTableSet::instance();
  if (set.initialised) return true;
  static const ReadHeader kEmpty;
  return set.init(header ? *header : kEmpty, pool);
}

// The clone shares the loaded table and adds nothing to the set, so options are not parsed again.
std::unique_ptr<ReadTransform> QualCalFilter::clone(FAHandle*) const {
  auto f = std::make_unique<QualCalFilter>();
  f->name = name;
  f->table = table;
  f->flags = flags;
  return f;
}

int QualCalFilter::extraSize(const ReadGroupInfo* group, const bam1_t* record) {
  const QualCalTableSet& set = QualCalTableSet::instance();
  if (!group || group->index < 0 || static_cast<size_t>(group->index) >= set.entries.size()) return 0;
  const QualCalTableSet::Entry& e = set.entries[group->index];
  if (e.table < 0 || !set.tables[e.table] || lacks_qualities(record)) return 0;
  const int tableFlags = set.flags[e.table];
  // A tag takes two name bytes, one type byte, one character per base and a terminating zero. For
  // 100 bases that is 104 bytes, or 312 when BI, BD and OQ are all added. recalibrateRecord uses
  // the same size, and the two must agree.
  const int tagSize = record->core.l_qseq + 4;
  int extra = 0;
  if (!(tableFlags & kNoIndel)) {
    if (!bam_aux_find(record, "BI")) extra += tagSize;
    if (!bam_aux_find(record, "BD")) extra += tagSize;
  }
  if ((tableFlags & kKeepOq) && !bam_aux_find(record, "OQ")) extra += tagSize;
  return extra;
}

// Returns the same read, edited in place, or a new BAMRead when the input is of another kind. The
// read passed in is not deleted here, so the caller must compare pointers.
Read* QualCalFilter::apply(Read* read) {
  if (!read->rg) return read;
  const QualCalTableSet& set = QualCalTableSet::instance();
  if (read->rg->index < 0 || static_cast<size_t>(read->rg->index) >= set.entries.size()) return read;
  const QualCalTableSet::Entry& e = set.entries[read->rg->index];
  // Tables are compared by identity, so of several chained filters only the one whose table was
  // assigned to the group acts on the read.
  if (table && (e.table < 0 || set.tables[e.table].get() != table)) return read;
  if (!table && !(flags & kUseOq)) return read;
  if (auto* br = dynamic_cast<BAMRead*>(read)) {
    recalibrateRecord(e, flags, &br->bam, br);
    return read;
  }
  bam1_t* tmp = bam_record_new();
  read->toBam(tmp);
  auto* fresh = new BAMRead(tmp, read->rg, 0);
  bam_record_free(tmp);
  recalibrateRecord(e, flags, &fresh->bam, fresh);
  return fresh;
}

void QualCalFilter::recalibrateRecord(const QualCalTableSet::Entry& e, int tableFlags, bam1_t* b, BAMRead* r) {
  const int n = b->core.l_qseq;
  // Without a table there is nothing to recalibrate; the record's original qualities are restored
  // if use_oq asks for it.
  if (!table) {
    if (tableFlags & kUseOq) restore_original_qualities(r, tableFlags & kRemoveOq, tableFlags & kRemoveBiBd);
    return;
  }
  if (lacks_qualities(b)) return;
  const bool indel = !(tableFlags & kNoIndel);
  const uint8_t* bi = indel ? bam_aux_find(b, "BI") : nullptr;
  const uint8_t* bd = indel ? bam_aux_find(b, "BD") : nullptr;
  // The tags hold one character per base, so a length other than n cannot be matched to the bases
  // and is refused.
  if (bi && z_length(bi) != n)
    throw RuntimeError(ERRFMT("Read %s has BI length not consistent with seq length\n", bam_get_qname(b)));
  if (bd && z_length(bd) != n)
    throw RuntimeError(ERRFMT("Read %s has BD length not consistent with seq length\n", bam_get_qname(b)));
  // An OQ tag already present is kept, so recalibrating a second time does not replace the first
  // originals.
  const uint8_t* oq = (tableFlags & kKeepOq) ? bam_aux_find(b, "OQ") : nullptr;
  if (oq && z_length(oq) != n)
    throw RuntimeError(ERRFMT("Read %s has OQ length not consistent with seq length\n", bam_get_qname(b)));
  const bool addOq = (tableFlags & kKeepOq) && !oq;
  const int tagSize = n + 4;
  // With BI present, BD absent and keep_oq set but no OQ, this is 0 + 1 + 1 = 2 tags, or 208 bytes
  // for 100 bases.
  const int added = (indel && !bi ? 1 : 0) + (indel && !bd ? 1 : 0) + (addOq ? 1 : 0);
  // The decoded bases stay in the last n bytes of the buffer; new tags go
  // between the record data and them.
  r->getBases();
  // The buffer may move here, so bi, bd and oq serve only as null tests from this point on.
  const bool moved = reserve_tag_room(b, n, int64_t(tagSize) * added);
  auto append = [&](const char* tag, const uint8_t* from, uint8_t fill) {
    uint8_t* p = b->data + b->data_len;
    p[0] = static_cast<uint8_t>(tag[0]);
    p[1] = static_cast<uint8_t>(tag[1]);
    p[2] = 'Z';
    // Raw qualities become printable by adding 33, so 30 is stored as 63, the character '?'.
    for (int i = 0; i < n; i++) p[3 + i] = from ? static_cast<uint8_t>(from[i] + 33) : fill;
    p[3 + n] = 0;
    b->data_len += tagSize;
    b->l_aux += tagSize;
  };
  if (indel && !bi) append("BI", nullptr, 'N');
  if (indel && !bd) append("BD", nullptr, 'N');
  // Must run before recalibrateRead, which is given the same quality array to work on.
  if (addOq) append("OQ", bam_get_qual(b), 0);
  r->bi_offset = 0;
  r->bd_offset = 0;
  if (moved) r->fromBam(b);
  // Looked up again because the tag may be new or the buffer may have moved; the + 1 steps over
  // the type byte to the text. With indel on, both tags exist by now.
  char* biText = indel ? reinterpret_cast<char*>(bam_aux_find(b, "BI") + 1) : nullptr;
  char* bdText = indel ? reinterpret_cast<char*>(bam_aux_find(b, "BD") + 1) : nullptr;
  table->recalibrateRead(r, bam_get_qual(b), biText, bdText, e.readGroupIndex);
}

static TemplateReadFilterBuilder<QualCalFilter> qual_cal_filter_builder("QualCalFilter", "QualCalFilter");
