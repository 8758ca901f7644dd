/*
 * Tests whether the clipped or inserted end of a paired read mirrors the far end of its fragment,
 * and builds a shortened copy of the read when it does. apply() takes from findPalindromeRegion()
 * the stretch of reference to compare, fetches it through the window and counts matching bases.
 * The sign of the insert size picks the read's end in both methods, so the two must stay in step.
 * init() or clone() has to supply the reference before apply() runs. A read that fails a test
 * comes back unchanged.
 */
#include "reads/filters/palindrome_clip.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/errfmt.h"
#include "base/parse_number.h"
#include "reads/filters/filter_registry.h"

namespace {

// 4-bit nucleotide code of a reference letter (either case); other bytes N.
int nt16_code(char c) {
  // A letter's position is its code: 'A' 1, 'C' 2, 'G' 4, 'T' 8. strchr also finds the closing
  // zero byte, hence the test of c below, which sends '\0' to 15.
  static const char kLetters[] = "=ACMGRSVTWYHKDBN";
  const char* p = std::strchr(kLetters, std::toupper(static_cast<unsigned char>(c)));
  return (p && c) ? static_cast<int>(p - kLetters) : 15;
}

char complement_letter(char ref) { return "=TGKCYWBASRDMHVN"[nt16_code(ref)]; }

}  // namespace

// ----------------------------------------------- ClipPalindromeReadTransform

bool ClipPalindromeReadTransform::init(const ReadHeader*, FAHandle* ref, thread_coop*) {
  reference = ref;
  if (!ref) {
    std::fprintf(stderr, QM_FMT("%s: requires reference\n"), name.c_str());
    return false;
  }
  return true;
}

// The clone starts with an empty window of its own and reads through the handle it is given, not
// through this object's.
std::unique_ptr<ReadTransform> ClipPalindromeReadTransform::clone(FAHandle* ref) const {
  auto f = std::make_unique<ClipPalindromeReadTransform>();
  f->name = name;
  f->min_match_fraction = min_match_fraction;
  f->min_palindrome_size = min_palindrome_size;
  f->reference = ref;
  return f;
}

bool ClipPalindromeReadTransform::parseOptions(const char* options) {
  if (!options) return true;
  bool ok = true;
  for (const auto& [key, value] : read_filter_options(options)) {
    if (key == "min_match_fraction") {
      const double lo = 0.0, hi = 1.0;
      int rc = parse_double_clamped(value.c_str(), &lo, &hi, &min_match_fraction);
      if (rc == EINVAL) {
        std::fprintf(stderr, QM_FMT("%s: Invalid %s value %s\n"), name.c_str(), key.c_str(), value.c_str());
        ok = false;
      } else if (rc != 0) {
        std::fprintf(stderr, QM_FMT("%s: %s val %s is %s\n"), name.c_str(), key.c_str(), value.c_str(),
                     format_range_text(0, 1).c_str());
        ok = false;
      }
    } else if (key == "min_palindrome_size") {
      // The parse stands left of && so that it still runs, and can report its own error, after an
      // earlier option has failed.
      ok = parse_filter_long(name, key, value, 2, 2147483647L, 0, &min_palindrome_size) && ok;
    } else {
      print_unknown_option(name, key);
      ok = false;
    }
  }
  return ok;
}

void ClipPalindromeReadTransform::printHelp(const char* name, FILE* out) {
  std::fprintf(out, "%s option:\n", name);
  std::fprintf(out, "\n  --read_filter %s,min_palindrome_size=INT,min_match_fraction=FLOAT\n", name);
  std::fputs("\n", out);
}

bool ClipPalindromeReadTransform::findPalindromeRegion(const Read* read, Region& out) const {
  // apply() later casts to BAMRead without a check, relying on this test.
  if (!dynamic_cast<const BAMRead*>(read)) return false;
  const int32_t T = read->isize;
  const uint16_t flag = read->flag;
  // A mate on no contig has no position to measure the fragment from.
  if (!(flag & 0x2) || T == 0 || (flag & 0xD) != 1 || read->mtid < 0) return false;
  const bool reverse = flag & 0x10;
  if (reverse == static_cast<bool>(flag & 0x20)) return false;
  // The fragment's far end must lie beyond the read's own start.
  if (reverse) {
    if (!(read->end > static_cast<uint32_t>(read->mpos) + 1)) return false;
  } else if (!(int64_t(read->pos) <= int64_t(read->mpos) + T)) {
    return false;
  }
  if (read->n_cigar == 0) return false;
  // The outermost operation itself must be S or I; a hard clip outside a soft clip ends the test
  // here.
  uint32_t word = T > 0 ? read->cigar[0] : read->cigar[read->n_cigar - 1];
  uint32_t op = bam_cigar_op(word);
  if (op != BAM_CSOFT_CLIP && op != BAM_CINS) return false;
  const int32_t K = static_cast<int32_t>(bam_cigar_oplen(word));
  // The K clipped bases are compared together with min_palindrome_size bases next to them, capped
  // at the read length. The sum is 64-bit because min_palindrome_size may lie near the int32
  // limit.
  const int32_t L = static_cast<int32_t>(std::min<int64_t>(int64_t(K) + min_palindrome_size, read->len));
  // A forward read with pos 100, T 50, K 3 and size 5 has L 8 and B 150, so [142, 150) is
  // compared. A reverse read with mpos 100, T negative and the same L has B 99, so [100, 108) is
  // compared.
  const int64_t B = reverse ? int64_t(read->mpos) - 1 : int64_t(read->pos) + (T < 0 ? -int64_t(T) : int64_t(T));
  out.clipped = K;
  out.length = L;
  if (T > 0) {
    out.start = B - L;
    out.end = B;
  } else {
    out.start = B + 1;
    out.end = B + 1 + L;
  }
  return true;
}

Read* ClipPalindromeReadTransform::apply(Read* read) {
  if (!read) return nullptr;
  Region r;
  if (!findPalindromeRegion(read, r)) return read;
  const int32_t T = read->isize;
  if (r.start < 0) return read;
  // A fragment shorter than L would push the stretch past the read's own aligned edge: pos 100, T
  // 6 and L 8 give start 98, and the read is left alone.
  if (T > 0 ? r.start < int64_t(read->pos) : r.end > int64_t(read->end)) return read;
  if (r.end > int64_t(UINT32_MAX)) return read;
  const char* ref = window.fetch(reference, read->getContigName(), static_cast<uint32_t>(r.start),
                                 static_cast<uint32_t>(r.end));
  if (!ref) return read;
  const uint8_t* bases = read->getBases();
  const int32_t L = r.length;
  int matches = 0;
  for (int32_t i = 0; i < L; i++) {
    // The reference runs forward while the read runs backward. With L 8 and T above 0, ref[0]
    // meets bases[7] and ref[7] meets bases[0]; with T below 0, ref[0] meets the read's last base.
    int32_t q = T > 0 ? L - 1 - i : read->len - 1 - i;
    if (std::toupper(bases[q]) == complement_letter(ref[i])) matches++;
  }
  // At the default 0.9, 7 matches of 8 (0.875) are too few, while 9 of 10 are just enough.
  if (static_cast<double>(matches) / L < min_match_fraction) return read;

  auto* old = static_cast<BAMRead*>(read);
  const int32_t K = r.clipped;
  std::vector<uint32_t> cigar(read->cigar, read->cigar + read->n_cigar);
  uint32_t& replaced = T > 0 ? cigar.front() : cigar.back();
  replaced = static_cast<uint32_t>(K) << 4 | BAM_CHARD_CLIP;
  const int32_t front = T > 0 ? K : 0;
  const int32_t newLen = read->len - K;
  const uint8_t* quals = bam_get_qual(&old->bam);
  const uint8_t* aux = bam_get_aux(&old->bam);
  int auxLen = old->bam.l_aux;
  int newAuxLen = auxLen;
  const uint8_t* newAux = bam_aux_strip_bi_bd(aux, auxLen, &newAuxLen, T > 0 ? K : 0, T > 0 ? 0 : K);

  bam1_t* rec = bam_record_new();
  bam_record_set(rec, read->name, static_cast<int>(std::strlen(read->name)), read->flag, read->tid,
                 static_cast<int>(read->pos), static_cast<int>(read->end), read->mapq,
                 static_cast<int>(cigar.size()), cigar.data(), read->mtid, read->mpos, read->isize, newLen,
                 reinterpret_cast<const char*>(bases + front), quals + front, newAuxLen, newAux);
  // The strip call may hand back aux itself, which lies inside the old read's buffer and must not
  // be freed.
  if (newAux != aux) std::free(const_cast<uint8_t*>(newAux));
  // Room the old buffer had beyond its record data and len decoded bases, passed on to the new
  // read: 600 allocated, 400 used and 150 bases leave 50.
  const int spare = std::max(0, old->bam.m_data - old->bam.data_len - read->len);
  BAMRead* clipped = nullptr;
  try {
    clipped = new BAMRead(rec, read->rg, spare);
  } catch (...) {
    bam_record_free(rec);
    throw;
  }
  // The record is scratch and is freed on both paths. The old read is not deleted here, so the
  // caller is left with both.
  bam_record_free(rec);
  return clipped;
}

static TemplateReadFilterBuilder<ClipPalindromeReadTransform> palindrome_builder("ClipPalindromeReadTransform",
                                                                                 "__INTERNAL__");
