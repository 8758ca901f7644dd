/*
 * Rewrites the qualities of BAM reads in one of two ways, chosen by the USE_OQ flag that
 * parseOptions sets. One restores the base qualities from the OQ tag; the other derives insertion
 * and deletion qualities, the BI and BD tags, from the tp and t0 tags, one run of equal bases at a
 * time. The second way adds tags inside the record's own buffer, whose tail holds the decoded
 * bases, so room is reserved before anything is written. Tags of inconsistent length raise
 * RuntimeError.
 */
#include "reads/filters/flow_read_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "base/errfmt.h"
#include "base/exception.h"
#include "base/math/log_math.h"
#include "reads/filters/filter_registry.h"

namespace {

// "true"/"false" in any case; false for anything else.
bool parse_true_false(const std::string& text, bool& out) {
  if (strcasecmp(text.c_str(), "true") == 0) {
    out = true;
    return true;
  }
  if (strcasecmp(text.c_str(), "false") == 0) {
    out = false;
    return true;
  }
  return false;
}

// Length of a Z tag's text, -1 when the field is not a string.
int z_length(const uint8_t* type) {
  // A missing tag also gives -1, which never equals a read length, so one comparison rejects
  // absent, mistyped and wrongly sized tags.
  const char* s = type ? bam_aux_value_string(type) : nullptr;
  return s ? static_cast<int>(std::strlen(s)) : -1;
}

// The tag must be present: the lookup result points at the type byte and is stepped past without a
// null check.
uint8_t* z_text(bam1_t* b, const char tag[2]) { return bam_aux_find(b, tag) + 1; }

}  // namespace

bool UltimaReadFilter::parseOptions(const char* options) {
  if (!options) return true;
  bool ok = true;
  // The map yields remove_bi_bd and remove_oq before use_oq, however they were typed, and
  // use_oq=true sets both removal bits. Handling them in a second pass lets
  // "remove_oq=false,use_oq=true" end with REMOVE_OQ cleared.
  auto items = read_filter_options(options);
  auto badBool = [&](const std::string& key, const std::string& value) {
    std::fprintf(stderr, QM_FMT("%s: Unknown %s val %s\n"), name.c_str(), key.c_str(), value.c_str());
    ok = false;
  };
  for (const auto& [key, value] : items) {
    int32_t* qual = key == "flat_base_qual"  ? &flat_base_qual
                    : key == "flat_ins_qual" ? &flat_ins_qual
                    : key == "flat_del_qual" ? &flat_del_qual
                                             : nullptr;
    bool b = false;
    if (qual) {
      // The parse stands before "&& ok" so that it runs, and prints its message, even after an
      // earlier option failed.
      ok = parse_filter_long(name, key, value, 0, 255, 0, qual) && ok;
    } else if (key == "keep_oq") {
      if (!parse_true_false(value, b))
        badBool(key, value);
      else
        flags = b ? (flags | KEEP_OQ) : (flags & ~KEEP_OQ);
    } else if (key == "use_oq") {
      const int32_t oqBits = USE_OQ | REMOVE_BI_BD | REMOVE_OQ;
      if (!parse_true_false(value, b))
        badBool(key, value);
      else
        flags = b ? (flags | oqBits) : (flags & ~oqBits);
    } else if (key != "remove_bi_bd" && key != "remove_oq") {
      print_unknown_option(name, key);
      ok = false;
    }
  }
  // The removal switches only mean something once use_oq is known.
  for (const auto& [key, value] : items) {
    if (key != "remove_bi_bd" && key != "remove_oq") continue;
    if (!(flags & USE_OQ)) {
      std::fprintf(stderr, QM_FMT("%s: %s should be used with use_oq=true\n"), name.c_str(), key.c_str());
      ok = false;
      continue;
    }
    bool b = false;
    int32_t bit = key == "remove_bi_bd" ? REMOVE_BI_BD : REMOVE_OQ;
    if (!parse_true_false(value, b))
      badBool(key, value);
    else
      flags = b ? (flags | bit) : (flags & ~bit);
  }
  return ok;
}

void UltimaReadFilter::printHelp(const char* name, FILE* out) {
  std::fprintf(out, "%s option:\n", name);
  std::fprintf(out, "\n  --read_filter %s,flat_base_qual=INT,keep_oq=true/false\n", name);
  std::fprintf(out, "\n  --read_filter %s,use_oq=true", name);
  std::fputs("\n", out);
}

int UltimaReadFilter::extraSize(const ReadGroupInfo*, const bam1_t* record) {
  if (flags & USE_OQ) return 0;
  // A Z tag takes two name bytes, a type byte, the text and a NUL: 104 bytes for 100 bases. The
  // sum is an upper bound, since a read without tp gets no tags.
  const int tagSize = record->core.l_qseq + 4;
  int extra = 0;
  if (!bam_aux_find(record, "BI")) extra += tagSize;
  if (!bam_aux_find(record, "BD")) extra += tagSize;
  if ((flags & KEEP_OQ) && !bam_aux_find(record, "OQ")) extra += tagSize;
  return extra;
}

std::unique_ptr<ReadTransform> UltimaReadFilter::clone(FAHandle*) const { return std::make_unique<UltimaReadFilter>(*this); }

Read* UltimaReadFilter::apply(Read* read) {
  auto* r = dynamic_cast<BAMRead*>(read);
  if (!r) return read;
  // deriveGapQuals finds its runs in the decoded bases, so they must be in place first.
  r->getBases();
  if (flags & USE_OQ)
    useOriginalQuals(r);
  else
    deriveGapQuals(r);
  return read;
}

bool reserve_tag_room(bam1_t* b, int n, int64_t tagBytes) {
  // With data_len 300, n 100 and tagBytes 312, 712 bytes are needed; a 500-byte buffer grows and
  // the bases move from offset 400 to 612. Returning true means that pointers into the old buffer
  // are stale.
  const int64_t need = int64_t(b->data_len) + n + tagBytes;
  if (b->m_data >= need) return false;
  const int32_t oldCap = b->m_data;
  auto* data = static_cast<uint8_t*>(std::realloc(b->data, need));
  if (!data) throw std::bad_alloc();
  b->data = data;
  b->m_data = static_cast<int32_t>(need);
  // Old and new places overlap when the buffer grows by fewer than n bytes, hence memmove.
  std::memmove(data + need - n, data + oldCap - n, n);
  return true;
}

void restore_original_qualities(BAMRead* r, bool removeOq, bool removeBiBd) {
  bam1_t* b = &r->bam;
  const int n = r->len;
  if (uint8_t* oq = bam_aux_find(b, "OQ")) {
    if (z_length(oq) != n) throw RuntimeError(ERRFMT("Read %s has OQ length not consistent with seq length\n", r->name));
    uint8_t* q = bam_get_qual(b);
    // Skips the type byte and undoes the Phred+33 text coding: 'I' (73) becomes 40.
    for (int i = 0; i < n; i++) q[i] = static_cast<uint8_t>(oq[1 + i] - 33);
    if (removeOq) bam_aux_remove(b, oq);
  }
  if (removeBiBd) {
    // Each tag is looked up just before its removal, because removing one shifts the fields behind
    // it.
    if (uint8_t* bi = bam_aux_find(b, "BI")) bam_aux_remove(b, bi);
    if (uint8_t* bd = bam_aux_find(b, "BD")) bam_aux_remove(b, bd);
  }
  // Aux fields moved: the cached tag positions are stale.
  r->bi_offset = 0;
  r->bd_offset = 0;
}

void UltimaReadFilter::useOriginalQuals(BAMRead* r) {
  restore_original_qualities(r, flags & REMOVE_OQ, flags & REMOVE_BI_BD);
}

void UltimaReadFilter::deriveGapQuals(BAMRead* r) {
  bam1_t* b = &r->bam;
  const int n = r->len;
  const uint8_t* tp = bam_aux_find(b, "tp");
  if (!tp) return;
  // Stays -1 when tp is not an array, so the length check rejects it. In a B array the count
  // follows the type and subtype bytes.
  int tpCount = -1;
  if (tp[0] == 'B') std::memcpy(&tpCount, tp + 2, 4);
  if (tpCount != n) throw RuntimeError(ERRFMT("tp tag length is different from the read length for read %s.\n", r->name));
  const uint8_t* t0 = bam_aux_find(b, "t0");
  if (t0 && z_length(t0) != n)
    throw RuntimeError(ERRFMT("t0 tag length is different from the read length for read %s.\n", r->name));
  const uint8_t* bi = bam_aux_find(b, "BI");
  if (bi && z_length(bi) != n) throw RuntimeError(ERRFMT("Read %s has BI length not consistent with seq length\n", r->name));
  const uint8_t* bd = bam_aux_find(b, "BD");
  if (bd && z_length(bd) != n) throw RuntimeError(ERRFMT("Read %s has BD length not consistent with seq length\n", r->name));
  // Every length check comes before the first write, so a rejected read keeps its tags and
  // qualities.
  const bool addOq = (flags & KEEP_OQ) && !bam_aux_find(b, "OQ");
  if ((flags & KEEP_OQ) && !addOq && z_length(bam_aux_find(b, "OQ")) != n)
    throw RuntimeError(ERRFMT("Read %s has OQ length not consistent with seq length\n", r->name));

  // Room: the decoded bases stay in the last n bytes of the buffer, the new
  // tags go between the record data and them.
  const int tagSize = n + 4;
  // Must count exactly the tags appended below, as append itself does not check for room.
  const int added = (bi ? 0 : 1) + (bd ? 0 : 1) + (addOq ? 1 : 0);
  const bool moved = reserve_tag_room(b, n, int64_t(tagSize) * added);
  const uint8_t* bases = b->data + b->m_data - n;
  auto append = [&](const char* tag, const uint8_t* fill, uint8_t offset) {
    uint8_t* p = b->data + b->data_len;
    p[0] = static_cast<uint8_t>(tag[0]);
    p[1] = static_cast<uint8_t>(tag[1]);
    p[2] = 'Z';
    for (int i = 0; i < n; i++) p[3 + i] = fill ? static_cast<uint8_t>(fill[i] + offset) : offset;
    p[3 + n] = 0;
    b->data_len += tagSize;
    b->l_aux += tagSize;
  };
  // New gap tags start at their flat values, as every existing one is reset.
  if (!bi) append("BI", nullptr, static_cast<uint8_t>(flat_ins_qual + 33));
  if (!bd) append("BD", nullptr, static_cast<uint8_t>(flat_del_qual + 33));
  uint8_t* Q = bam_get_qual(b);
  // Saves the qualities before the loop can overwrite them.
  if (addOq) append("OQ", Q, 33);

  // Looked up afresh, since the buffer may have moved; the earlier pointers now only tell whether
  // a tag existed.
  uint8_t* BI = z_text(b, "BI");
  uint8_t* BD = z_text(b, "BD");
  const auto* tpv = reinterpret_cast<const int8_t*>(bam_aux_find(b, "tp") + 6);
  const uint8_t* t0v = t0 ? z_text(b, "t0") : nullptr;
  std::memset(BI, flat_ins_qual + 33, n);
  std::memset(BD, flat_del_qual + 33, n);

  for (int s = 0; s < n;) {
    int e = s + 1;
    while (e < n && bases[e] == bases[s]) e++;
    const int len = e - s;
    // Adding F on the Phred scale divides the error probability by the run length: lengths 1, 2
    // and 3 give 0, 3 and 5.
    const int F = static_cast<int>(std::lround(10 * std::log10(static_cast<double>(len))));
    // Only the first half is scanned, middle included (3 of 5 positions), and the first tp value
    // of each sign sets the whole run.
    const int half = (len + 1) / 2;
    bool sawIns = false, sawDel = false;
    for (int p = s; p < s + half; p++) {
      if (tpv[p] < 0 && !sawIns) {
        sawIns = true;
        std::memset(BI + s, std::min(255, Q[p] + F + 33), len);
      } else if (tpv[p] > 0 && !sawDel) {
        sawDel = true;
        int q = Q[p];
        if (t0v) {
          // Adds the two error probabilities: qualities 20 and 20 are 0.01 + 0.01 = 0.02, which
          // gives 17.
          const double terms[2] = {-Q[p] / 10.0, -(t0v[e - 1] - 33) / 10.0};
          q = std::max(3, static_cast<int>(std::lround(-10 * log10_sum_exp(terms, terms + 2))));
        }
        std::memset(BD + s, std::min(255, q + F + 33), len);
      }
    }
    // No 33 is added here because the t0 text already carries it.
    if (!sawDel && t0v) std::memset(BD + s, std::min(255, t0v[e - 1] + F), len);
    // Zero keeps the base qualities; a negative value, which the option parser does not accept,
    // takes the lower gap quality at each base. This comes last because the steps above read Q.
    if (flat_base_qual > 0) {
      std::memset(Q + s, flat_base_qual, len);
    } else if (flat_base_qual < 0) {
      for (int i = s; i < e; i++) Q[i] = static_cast<uint8_t>(std::min(BI[i], BD[i]) - 33);
    }
    s = e;
  }
  r->bi_offset = 0;
  r->bd_offset = 0;
  if (moved) r->fromBam(b);
}

// The leading "_" hides the filter from the help list, yet it can still be created by name.
static TemplateReadFilterBuilder<UltimaReadFilter> ultima_builder("UltimaReadFilter", "__INTERNAL__");
