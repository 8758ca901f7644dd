// One input record in the joint site's terms: its allele map, its samples'
// likelihoods over the merged alleles (alleles the input lacks take the
// values of its <NON_REF>, or of its REF without one), its FORMAT values and
// its INFO values fed to the annotators' accumulators. Keys are matched
// whole: a short key such as "P" or "D" names no field of ours.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algo/calling/raw_data.h"
#include "algo/gvcftyper/gvcftyper.h"
#include "base/errfmt.h"
#include "base/exception.h"

namespace {

// The text is a slice of a longer line, so each piece is copied into a string of its own to give
// strtol a terminator. A piece without digits reads as 0 and still counts: "./." gives {0, 0}, and
// "5,.,7" gives {5, 0, 7}. Callers rely on this, since they take ploidy and allele counts from the
// list's size. An empty text or a lone "." gives an empty list, which means "no value".
void parse_separated(const char* text, size_t len, std::vector<int>& out, bool genotype) {
  out.clear();
  if (len == 0 || (len == 1 && text[0] == '.')) return;
  size_t from = 0;
  // With <= a trailing separator still yields its last, empty piece as 0, so the list has one more
  // entry than there are separators.
  while (from <= len) {
    size_t to = from;
    while (to < len && !(genotype ? (text[to] == '/' || text[to] == '|') : text[to] == ',')) ++to;
    std::string piece(text + from, to - from);
    out.push_back(static_cast<int>(std::strtol(piece.c_str(), nullptr, 10)));
    from = to + 1;
  }
}

bool key_is(std::string_view key, const char* name) { return key == name; }

// Genotypes of `ploidy` over `alleles` alleles.
int genotype_count(int alleles, int ploidy) { return static_cast<int>(binomial_u64(alleles - 1 + ploidy, ploidy)); }

// VCF-order index of the genotype with these allele counts.
int genotype_index_of(const std::vector<int>& counts) {
  // Walks the allele copies in ascending order; the n-th copy, of allele a, adds C(a + n - 1, n).
  // For 1/2 the counts are {0, 1, 1}: C(1, 1) + C(3, 2) = 1 + 3 = 4. Reference copies add 0, and
  // so do trailing alleles with count 0, so the vector may be longer or shorter than the full
  // allele list as long as the copies present are in it.
  int index = 0, seen = 0;
  for (size_t a = 0; a < counts.size(); ++a)
    for (int c = 0; c < counts[a]; ++c) {
      ++seen;
      index += static_cast<int>(binomial_u64(static_cast<int>(a) + seen - 1, seen));
    }
  return index;
}

// The ':'-separated fields of one text, as views.
void split_colon(std::string_view text, std::vector<std::string_view>& out) {
  // The views point into text and are good only as long as it is. An empty text gives one empty
  // field, not none.
  out.clear();
  size_t from = 0;
  while (true) {
    size_t c = text.find(':', from);
    out.push_back(text.substr(from, c == std::string_view::npos ? std::string_view::npos : c - from));
    if (c == std::string_view::npos) break;
    from = c + 1;
  }
}

// Sample column texts of a record, in column order.
void sample_columns(const VCFCache::Event* ev, std::vector<std::string_view>& out) {
  out.clear();
  // With fewer than 8 columns there are no samples, and column 7 must not be read.
  if (ev->ncol < 8) return;
  const char* s = ev->column(7);
  // Column 7 holds all samples as one tab-separated stretch; it ends one character before the
  // offset in col[8].
  const char* end = ev->line + ev->col[8] - 1;
  while (s < end) {
    const char* tab = static_cast<const char*>(std::memchr(s, '\t', end - s));
    const char* stop = tab ? tab : end;
    out.emplace_back(s, stop - s);
    if (!tab) break;
    s = tab + 1;
  }
}

[[noreturn]] void inconsistent(const char* what, const VCFCache::Event* ev, const std::string& sample) {
  // Anything but "PL" and "AD" is reported as SAC. The start is 0-based, hence the + 1 for the VCF
  // position.
  if (!std::strcmp(what, "PL"))
    throw RuntimeError(ERRFMT("Inconsistent PL length at %s:%u for sample %s\n", ev->line, ev->start + 1,
                              sample.c_str()));
  if (!std::strcmp(what, "AD"))
    throw RuntimeError(ERRFMT("Inconsistent AD length at %s:%u for sample %s\n", ev->line, ev->start + 1,
                              sample.c_str()));
  throw RuntimeError(
      ERRFMT("Inconsistent SAC length at %s:%u for sample %s\n", ev->line, ev->start + 1, sample.c_str()));
}

// Of several alleles standing for "*", the one whose homozygous genotype is
// the likeliest for this sample (the first on ties).
int best_spanning_deletion(const GVCFtyper::InputRecord& in, const std::vector<int>& pl, int ploidy) {
  int best = -1, bestPl = 0;
  for (size_t j = 0; j < in.alts.size(); ++j) {
    if (allele_tag(in.alts[j]) != -1) continue;
    int k = static_cast<int>(j) + 1;
    // The homozygous genotype of allele k is the last one that uses only alleles 0 to k, so its
    // index is C(k + ploidy, ploidy) - 1. For k = 2 and ploidy 2 that is 6 - 1 = 5, the place of
    // 2/2.
    int idx = static_cast<int>(binomial_u64(k + ploidy, ploidy)) - 1;
    if (idx < 0 || idx >= static_cast<int>(pl.size())) continue;
    if (best < 0 || pl[idx] < bestPl) {
      best = k;
      bestPl = pl[idx];
    }
  }
  return best;
}

}  // namespace

void parseGenotypeAlleles(const char* text, size_t len, std::vector<int>& out) { parse_separated(text, len, out, true); }
void parseIntList(const char* text, size_t len, std::vector<int>& out) { parse_separated(text, len, out, false); }

void remapInputRecord(const GVCFtyper::InputRecord& in, const std::vector<int>& sampleMap, std::vector<int>& alleleMap,
                      std::vector<GenotypeLikelihoods>& gls, std::vector<SampleFormat>& formats,
                      const std::vector<std::string>& samples) {
  const VCFCache::Event* ev = in.record;
  const int a = static_cast<int>(in.alts.size());
  // The caller sizes alleleMap to the merged alleles plus the reference before the call; only its
  // size is read here, its contents are replaced.
  const int M = static_cast<int>(alleleMap.size()) - 1;
  std::vector<std::string_view> keys, columns, values;
  int nonRef = 0;
  for (int j = 0; j < a && !nonRef; ++j)
    if (allele_tag(in.alts[j]) == 0 && in.alts[j] == Allele::nonRef) nonRef = j + 1;
  // Every merged ALT starts out on the input's <NON_REF>, or on 0, the reference, when there is
  // none. The loop below then overwrites those the input really holds. Example: input ALTs
  // A,<NON_REF> in a site with ALTs C,A tag A with 2, and the map becomes {0, 2, 1}.
  alleleMap.assign(M + 1, nonRef);
  alleleMap[0] = 0;
  int spanningAlleles = 0;
  for (int j = 1; j <= a; ++j) {
    int32_t t = allele_tag(in.alts[j - 1]);
    if (t >= 1 && t <= M) {
      alleleMap[t] = j;
    } else if (t == -1) {
      // The spanning deletion is the last merged allele, M. The first input allele tagged -1 takes
      // the slot for now; with several, each sample's PL picks among them below.
      if (spanningAlleles++ == 0 && M >= 1) alleleMap[M] = j;
    }
  }
  // The allele map is complete by now, so a record without samples still leaves a usable one.
  if (ev->ncol < 8) return;
  split_colon(std::string_view(ev->column(6), ev->columnLength(6)), keys);

  sample_columns(ev, columns);
  std::vector<int> list, counts(a + 1);
  GenotypeIndex gi(M + 1);
  for (size_t col = 0; col < columns.size() && col < sampleMap.size(); ++col) {
    const int d = sampleMap[col];
    if (d < 0) continue;
    GenotypeLikelihoods& gl = gls[d];
    // f.passed is only appended to here, and likelihoods are replaced only when a PL is read, so
    // values of an earlier site stay unless the caller has cleared them.
    SampleFormat& f = formats[d];
    int ploidy = 0;
    split_colon(columns[col], values);
    for (size_t k = 0; k < keys.size() && k < values.size(); ++k) {
      std::string_view v = values[k];
      if (key_is(keys[k], "GT")) {
        parseGenotypeAlleles(v.data(), v.size(), list);
        // A lone "." gives an empty list and counts as haploid.
        ploidy = list.empty() ? 1 : static_cast<int>(list.size());
      } else if (key_is(keys[k], "PL")) {
        parseIntList(v.data(), v.size(), list);
        // The PL length can be checked only against a known ploidy, so PL is used only when GT
        // stands before it in FORMAT, as the VCF format requires.
        if (list.empty() || ploidy == 0) continue;
        if (static_cast<int>(list.size()) != genotype_count(a + 1, ploidy)) inconsistent("PL", ev, samples[d]);
        if (spanningAlleles > 1 && M >= 1) {
          int best = best_spanning_deletion(in, list, ploidy);
          // This changes the map itself, so the sample's AD and SAC, read in the second pass,
          // follow the same deletion allele as its PL.
          if (best > 0) alleleMap[M] = best;
        }
        gl.likelihoods.clear();
        if (ploidy == 2) {
          gl.likelihoods.reserve((M + 1) * (M + 2) / 2);
          for (int y = 0; y <= M; ++y)
            for (int x = 0; x <= y; ++x) {
              int lo = alleleMap[x], hi = alleleMap[y];
              // The map need not keep the allele order, while PL is indexed by lower and higher
              // allele. With the map {0, 2, 1}, merged genotype 1/2 becomes 2/1, is swapped to 1/2
              // and reads entry 1 + 2 * 3 / 2 = 4. The factor -0.1 turns phred into log10: a PL of
              // 30 becomes -3.
              if (lo > hi) std::swap(lo, hi);
              gl.likelihoods.push_back(-0.1 * list[lo + hi * (hi + 1) / 2]);
            }
        } else {
          for (gi.reset(ploidy); gi.index >= 0; gi.next()) {
            std::fill(counts.begin(), counts.end(), 0);
            // Added up, not assigned: several merged alleles can map to one input allele, often
            // <NON_REF>, and their copies then count together.
            for (int m = 0; m <= M; ++m) counts[alleleMap[m]] += gi.counts[m];
            gl.likelihoods.push_back(-0.1 * list[genotype_index_of(counts)]);
          }
        }
      } else if (key_is(keys[k], "DP")) {
        f.dp = (v == ".") ? 0 : static_cast<int>(std::strtol(std::string(v).c_str(), nullptr, 10));
      }
    }
    gl.ploidy = ploidy;
    // A second pass, because AD and SAC need the map as settled by PL, and MIN_DP must win over DP
    // wherever the two stand in FORMAT.
    for (size_t k = 0; k < keys.size() && k < values.size(); ++k) {
      std::string_view key = keys[k], v = values[k];
      if (key_is(key, "AD")) {
        parseIntList(v.data(), v.size(), list);
        // A missing AD becomes zeros for all input alleles, so it passes the length check and
        // gives f.ad one entry per merged allele.
        if (list.empty()) list.assign(a + 1, 0);
        if (static_cast<int>(list.size()) != a + 1) inconsistent("AD", ev, samples[d]);
        f.ad.clear();
        // Merged alleles the input lacks repeat the depth of its <NON_REF>, so the new list need
        // not add up to the same total as the input's.
        for (int m = 0; m <= M; ++m) f.ad.push_back(list[alleleMap[m]]);
      } else if (key_is(key, "SAC")) {
        parseIntList(v.data(), v.size(), list);
        // SAC holds two numbers per allele, the reference included, hence 2 * a + 2 entries with
        // those of allele j at 2j and 2j + 1.
        if (list.empty()) list.assign(2 * a + 2, 0);
        if (static_cast<int>(list.size()) != 2 * a + 2) inconsistent("SAC", ev, samples[d]);
        f.sac.clear();
        for (int m = 0; m <= M; ++m) {
          f.sac.push_back(list[2 * alleleMap[m]]);
          f.sac.push_back(list[2 * alleleMap[m] + 1]);
        }
      } else if (key_is(key, "MIN_DP")) {
        if (v != ".") f.dp = static_cast<int>(std::strtol(std::string(v).c_str(), nullptr, 10));
      }
      // These keys are handled on their own or left out; all others travel as text. MIN_DP is not
      // among them, so it sets the depth and is also passed on.
      bool passed = !(key_is(key, "PL") || key_is(key, "AD") || key_is(key, "DP") || key_is(key, "GT") ||
                      key_is(key, "SAC") || key_is(key, "GQ"));
      if (passed && v != ".") f.passed.emplace_back(std::string(key), std::string(v));
    }
    // Without GT the sample keeps its default ploidy for its no-call.
    if (gl.ploidy == 0) {
      gl.ploidy = 2;
      // Empty likelihoods mark the sample as having no data; addInputFormat skips it for that
      // reason.
      gl.likelihoods.clear();
    }
  }
}

int addInputFormat(VCFRecord& record, const std::vector<std::string>& samples, const std::vector<int>& sampleMap,
                   const std::vector<Allele>& alts, std::vector<GenotypeLikelihoods>& gls,
                   std::vector<SampleFormat>& formats, const std::vector<int>& alleleMap,
                   const std::map<std::string, char>& alleleSized) {
  int sum = 0;
  for (int d : sampleMap) {
    // A sample without likelihoods gets no FORMAT values and adds nothing to the depth sum.
    if (d < 0 || gls[d].likelihoods.empty()) continue;
    SampleFormat& f = formats[d];
    const std::string& name = samples[d];
    if (f.ad.empty()) {
      f.ad.assign(alts.size() + 1, 0);
      // Without AD, as in a record that gives only a depth, the whole depth is credited to the
      // reference.
      f.ad[0] = f.dp;
    }
    for (size_t k = 0; k <= alts.size(); ++k) {
      // An ALT of length 0 has been dropped from the site but keeps its slot, so k still indexes
      // f.ad and f.sac correctly.
      if (k > 0 && alts[k - 1].len == 0) continue;
      record.addFormatInt(name, "AD", k < f.ad.size() ? f.ad[k] : 0);
      if (!f.sac.empty() && 2 * k + 1 < f.sac.size()) {
        record.addFormatInt(name, "SAC", f.sac[2 * k]);
        record.addFormatInt(name, "SAC", f.sac[2 * k + 1]);
      }
    }
    record.addFormatInt(name, "DP", f.dp);
    for (const auto& [key, value] : f.passed) {
      auto sized = alleleSized.find(key);
      if (sized == alleleSized.end()) {
        record.addFormat(name, key, "%s", value.c_str());
      } else {
        // alleleMap must be the one remapInputRecord filled for this same input, since it names
        // that input's alleles.
        std::string v = remapAlleleSizedValue(value, sized->second, alleleMap, alts, gls[d].ploidy);
        record.addFormat(name, key, "%s", v.c_str());
      }
    }
    sum += f.dp;
  }
  return sum;
}

std::string remapAlleleSizedValue(std::string_view value, char number, const std::vector<int>& alleleMap,
                                  const std::vector<Allele>& alts, int ploidy) {
  std::vector<std::string_view> in;
  for (size_t from = 0;;) {
    size_t comma = value.find(',', from);
    in.push_back(value.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  // Out-of-range places read as ".", so a value that is short, or just ".", fills the missing
  // places instead of failing.
  auto at = [&](int i) { return i >= 0 && i < static_cast<int>(in.size()) ? in[i] : std::string_view("."); };
  // Input allele of each written allele, the reference first.
  std::vector<int> kept{0};
  // Example: the map {0, 2, 1} with the second ALT dropped gives kept = {0, 2}. An R value
  // "10,3,5" becomes "10,5", and an A value "3,5" becomes "5".
  for (size_t k = 1; k < alleleMap.size() && k <= alts.size(); ++k)
    if (alts[k - 1].len != 0) kept.push_back(alleleMap[k]);
  std::vector<std::string_view> out;
  if (number == 'R') {
    for (int j : kept) out.push_back(at(j));
  } else if (number == 'A') {
    // A values start at the first ALT, hence the - 1. A written allele mapped to the reference has
    // no such value and gets ".".
    for (size_t k = 1; k < kept.size(); ++k) out.push_back(kept[k] > 0 ? at(kept[k] - 1) : std::string_view("."));
  } else {
    if (ploidy <= 0) return std::string(value);
    const int n = static_cast<int>(kept.size());
    // It is enough to reach the highest input allele in use, as higher ones would have count 0 and
    // not change the index.
    int inputAlleles = 1;
    for (int j : kept) inputAlleles = std::max(inputAlleles, j + 1);
    out.assign(genotype_count(n, ploidy), std::string_view("."));
    // Every genotype over the written alleles, as a non-decreasing list of
    // allele numbers, placed at its VCF index with the input's value for the
    // same alleles.
    std::vector<int> alleles(ploidy, 0), outCounts(n), inCounts(inputAlleles);
    while (true) {
      std::fill(outCounts.begin(), outCounts.end(), 0);
      std::fill(inCounts.begin(), inCounts.end(), 0);
      for (int a : alleles) {
        ++outCounts[a];
        ++inCounts[kept[a]];
      }
      // With kept = {0, 2} and ploidy 2, the written 0/0, 0/1 and 1/1 stand for the input's 0/0,
      // 0/2 and 2/2 and take its entries 0, 3 and 5.
      out[genotype_index_of(outCounts)] = at(genotype_index_of(inCounts));
      // Steps to the next list: the rightmost number that can still grow is raised, and all after
      // it are set to the same value, which keeps the list non-decreasing. For three alleles and
      // ploidy 2, 0/2 is followed by 1/1. This is not VCF order, so each value is placed by its
      // computed index.
      int i = ploidy - 1;
      while (i >= 0 && alleles[i] == n - 1) --i;
      if (i < 0) break;
      ++alleles[i];
      for (int j = i + 1; j < ploidy; ++j) alleles[j] = alleles[i];
    }
  }
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) text += ',';
    text += out[i];
  }
  // Number A with no ALT left gives an empty list, written as ".".
  return text.empty() ? std::string(".") : text;
}

void scoreInputAlleles(const GVCFtyper::InputRecord& in, const std::vector<int>& sampleMap, std::vector<int>& scores,
                       std::vector<int>& scratch, const std::vector<std::string>& samples) {
  const VCFCache::Event* ev = in.record;
  if (ev->ncol < 8) return;
  const int a = static_cast<int>(in.alts.size());
  // scores has one slot per merged allele, with slot 0 for the reference, which is not scored.
  const int M = static_cast<int>(scores.size()) - 1;
  std::vector<std::string_view> keys, columns, values;
  split_colon(std::string_view(ev->column(6), ev->columnLength(6)), keys);
  // Both positions are looked up first, so here GT and PL may stand in either order.
  int gtAt = -1, plAt = -1;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (key_is(keys[k], "GT")) gtAt = static_cast<int>(k);
    if (key_is(keys[k], "PL")) plAt = static_cast<int>(k);
  }
  if (plAt < 0) return;
  std::vector<bool> covered(M + 1, false);
  int deletion = 0, spanning = 0;
  for (int j = 1; j <= a; ++j) {
    int32_t t = allele_tag(in.alts[j - 1]);
    if (t >= 1 && t <= M) covered[t] = true;
    if (t == -1 && spanning++ == 0) deletion = j;
  }
  // U is the first merged allele the input does not name, 0 if it names all; the input's <NON_REF>
  // stands for that one alone. A tag of -1 does not mark M as covered, so U can be M.
  int U = 0;
  for (int k = 1; k <= M && !U; ++k)
    if (!covered[k]) U = k;
  sample_columns(ev, columns);
  std::vector<int> gt;
  GenotypeIndex gi(a + 1);
  for (size_t col = 0; col < columns.size() && col < sampleMap.size(); ++col) {
    if (sampleMap[col] < 0) continue;
    split_colon(columns[col], values);
    int ploidy = 0;
    if (gtAt >= 0 && gtAt < static_cast<int>(values.size())) {
      parseGenotypeAlleles(values[gtAt].data(), values[gtAt].size(), gt);
      ploidy = gt.empty() ? 1 : static_cast<int>(gt.size());
    }
    if (plAt >= static_cast<int>(values.size())) continue;
    parseIntList(values[plAt].data(), values[plAt].size(), scratch);
    if (scratch.empty() || ploidy == 0) continue;
    if (static_cast<int>(scratch.size()) != genotype_count(a + 1, ploidy))
      inconsistent("PL", ev, samples[sampleMap[col]]);
    int del = deletion;
    if (spanning > 1) {
      int best = best_spanning_deletion(in, scratch, ploidy);
      if (best > 0) del = best;
    }
    // The merged allele an input allele stands for, 0 for none.
    auto standsFor = [&](int j) -> int {
      const Allele& al = in.alts[j - 1];
      int32_t t = allele_tag(al);
      if (t >= 1 && t <= M) return t;
      if (t == 0 && al == Allele::nonRef) return U;
      if (j == del) return M;
      return 0;
    };
    // The search starts from the homozygous reference's PL and needs a strictly lower one, so a
    // sample whose reference genotype is at least as likely scores nothing.
    int best = -1, bestPl = scratch[0];
    int k = 0;
    // k runs in step with the genotype iterator, as PL entries follow the same order.
    for (gi.reset(ploidy); gi.index >= 0; gi.next(), ++k) {
      bool candidate = false, skip = false;
      for (int j = 1; j <= a; ++j) {
        if (gi.counts[j] == 0) continue;
        const Allele& al = in.alts[j - 1];
        // With every merged allele already named, <NON_REF> stands for nothing, and genotypes
        // holding it are left out altogether.
        if (U == 0 && allele_tag(al) == 0 && al == Allele::nonRef) skip = true;
        if (standsFor(j) > 0) candidate = true;
      }
      if (skip || !candidate) continue;
      if (scratch[k] < bestPl) {
        bestPl = scratch[k];
        best = k;
      }
    }
    if (best < 0) continue;
    // Negative by construction. With PL 40,0,60 and the ALT tagged 1, the best genotype is 0/1 and
    // scores[1] drops by 40. The amount is added once per input allele present, not per copy, so
    // 1/1 would not count double.
    const int delta = bestPl - scratch[0];
    k = 0;
    // Only the index of the best genotype was kept, so the iterator is run again up to it to get
    // its allele counts back.
    for (gi.reset(ploidy); gi.index >= 0 && k < best; gi.next()) ++k;
    for (int j = 1; j <= a; ++j) {
      if (gi.counts[j] == 0) continue;
      int m = standsFor(j);
      if (m > 0) scores[m] += delta;
    }
  }
}

Annotator::RawData* GVCFtyper::Engine::rawDataFor(const std::string& key) {
  // An accumulator is made on a key's first use and then shared by all records that carry the key.
  // Keys no annotator builder claims are combined by median.
  auto it = infoRawData.find(key);
  if (it != infoRawData.end()) return it->second.get();
  std::unique_ptr<Annotator::RawData> raw;
  if (AnnotatorBuilder* b = best_annotator_builder(infoAnnotatorRegistry(), key, typer))
    raw = b->createRawData(key.c_str());
  else
    raw = createMedianRawData(key.c_str());
  // Taken before the move, which empties raw. The map owns the object, and the pointer stays good
  // when other keys are added.
  Annotator::RawData* p = raw.get();
  infoRawData.emplace(key, std::move(raw));
  return p;
}

void GVCFtyper::Engine::combineInfo(const InputRecord& in, const std::vector<int>& alleleMap, bool startsHere,
                                    int formatDp) {
  bool infoDp = false;
  VCFFieldIterator it;
  for (it.init(in.record, -1); it.index >= 0; it.next()) {
    std::string key(it.key, it.keyLen);
    // A record that starts at this site gives all its INFO except END, DB and BNDHAP. One that
    // merely covers the site gives only DP, since its other values describe the position where it
    // starts.
    if (startsHere ? (key == "END" || key == "DB" || key == "BNDHAP") : key != "DP") continue;
    if (!it.value || it.valueLen == 0) continue;
    if (Annotator::RawData* raw = rawDataFor(key))
      (void)raw->accumulate(alleleMap, it.value, static_cast<size_t>(it.valueLen));
    // Set only past the empty-value check, so a DP without a value still falls back to the FORMAT
    // depth below.
    if (key == "DP") infoDp = true;
  }
  if (infoDp) return;
  if (Annotator::RawData* raw = rawDataFor("DP")) {
    std::string v = std::to_string(formatDp);
    (void)raw->accumulate(alleleMap, v.data(), v.size());
  }
}
