// What the model's predictions change in the output: the header lines that
// declare the new fields, and the rewriting of each scored record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "algo/calling/variant_call_algo.h"
#include "algo/calling/variant_getter.h"
#include "algo/vmodel/dna_model_apply.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/timer.h"
#include "io/iohandle.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record.h"
#include "vcf/vcf_writer.h"

namespace {

// Genotype slots as allele pairs over {0, first candidate, second candidate}.
constexpr int kSlotAlleles[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};

// An empty list gives an empty text, with no comma before the first value or after the last.
// rescoreVcf uses it to compare a stored GT with "1/2".
std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += values[i];
  }
  return out;
}

// Sets the sample's GT from genotype slot `slot`; a slot whose alleles the
// record does not have (a haploid record's slot 3 and above, or an absent
// candidate) leaves the GT as it was.
void setGenotype(VCFRecord& rec, const std::string& sample, int slot, int first, int second, int alleles,
                 int ploidy) {
  // Turns slot numbering into the record's allele numbers: with first 2 and second 3, slot 4 is
  // the pair {1, 2} and becomes 2/3, provided that alleles is at least 4.
  const int list[3] = {0, first, second};
  char text[32];
  if (ploidy == 1) {
    // For a haploid record the slot is itself the index into list, so only slots 0 to 2 have a
    // meaning.
    if (slot > 2 || list[slot] >= alleles) return;
    std::snprintf(text, sizeof text, "%d", list[slot]);
  } else {
    const int a = list[kSlotAlleles[slot][0]], b = list[kSlotAlleles[slot][1]];
    if (a >= alleles || b >= alleles) return;
    std::snprintf(text, sizeof text, "%d/%d", a, b);
  }
  rec.format[sample]["GT"] = {text};
}

void rescoreVcf(VCFRecord& rec, const std::string& sample, const DNAModelApply::Prediction& e, int alleles,
                int ploidy) {
  // Without candidates there is no verdict: the record gets ML_PROB 0, no MLrejected, and keeps
  // its GT.
  int cls = e.count == 0 ? -1 : e.cls;
  const double reject = e.count == 0 ? 0.0 : e.prob[0];
  std::string gt;
  if (auto s = rec.format.find(sample); s != rec.format.end())
    if (auto g = s->second.find("GT"); g != s->second.end()) gt = joined(g->second);
  // A record scored before carries the earlier verdict: the new one replaces
  // it, so that readers of the single ML_PROB value see this model's.
  rec.info.erase("ML_PROB");
  rec.filters.erase("MLrejected");
  // The verdict counts only when the candidates fit the called genotype. Two candidates for a GT
  // other than 1/2 void even a rejection; one candidate for 1/2 voids a new genotype, but class 0
  // still rejects. ML_PROB is written in either case.
  if ((gt != "1/2" && e.count == 2) || (gt == "1/2" && e.count == 1 && cls > 0)) {
    cls = -1;
  } else if (cls == 0) {
    rec.filters.insert("MLrejected");
  }
  rec.addInfoDouble("ML_PROB", reject);
  if (cls > 0) setGenotype(rec, sample, cls, e.first(), e.second(), alleles, ploidy);
}

void rescoreGvcf(VCFRecord& rec, const std::string& sample, const DNAModelApply::Prediction& e, int alleles,
                 int ploidy) {
  // With no candidates the record passes through unchanged, including an ML value it already had.
  if (e.count == 0) return;
  const int f = e.first(), s = e.second();
  // One value per possible genotype: 3 alleles give 6 values for a diploid record and 3 for a
  // haploid one. Genotypes that the prediction does not cover stay 0.
  std::vector<double> values(static_cast<size_t>(ploidy == 1 ? alleles : alleles * (alleles + 1) / 2), 0.0);
  auto put = [&](long index, double v) {
    if (index >= 0 && static_cast<size_t>(index) < values.size()) values[static_cast<size_t>(index)] = v;
  };
  if (ploidy == 1) {
    // Haploid genotypes are indexed by allele number; put drops the number of an absent candidate,
    // which lies past the end.
    put(0, e.prob[0]);
    put(f, e.prob[1]);
    put(s, e.prob[2]);
  } else {
    const int list[3] = {0, f, s};
    for (int slot = 0; slot < 6; ++slot) {
      const long j = list[kSlotAlleles[slot][0]], k = list[kSlotAlleles[slot][1]];
      // An absent candidate's pairs fall beyond the list and are dropped.
      if (j >= alleles || k >= alleles) continue;
      // VCF's genotype order puts the pair j <= k at k(k+1)/2 + j. The candidates may come in
      // either order: alleles 3 and 1 go to 3*4/2 + 1 = 7.
      put(std::max(j, k) * (std::max(j, k) + 1) / 2 + std::min(j, k), e.prob[slot]);
    }
  }
  // The loop below adds the values one at a time, so an earlier ML has to go first.
  rec.format[sample].erase("ML");
  // Rounds to thousandths: 0.12345 is written as 0.123 and 0.0004 as 0.
  for (double v : values) rec.addFormat(sample, "ML", "%.3g", std::round(1000 * v) * 0.001);
  // A candidate equal to alleles is absent. With both absent, or with class 0, the call becomes
  // reference; a negative class leaves the GT alone.
  if ((f == alleles && s == alleles) || e.cls == 0) {
    rec.format[sample]["GT"] = {ploidy == 1 ? "0" : "0/0"};
  } else if (e.cls > 0) {
    setGenotype(rec, sample, e.cls, f, s, alleles, ploidy);
  }
}

}  // namespace

void DNAModelApply::addHeaderLines(VCFHeader& header, const Model& model, const std::string& name,
                                   const std::string& commandLine) {
  // The branches must declare what rescoreGvcf and rescoreVcf write; number G matches the one
  // value per genotype of ML.
  if (model.gvcf) {
    header.addFormat("ML", "G", "Float", "\"Machine learned genotype probabilities\"");
  } else {
    header.addDef("FILTER", "MLrejected", "Description", "\"Rejected by machine learning model\"", nullptr);
    header.addInfo("ML_PROB", "1", "Float", "\"Machine learning reject probability\"");
  }
  if (!commandLine.empty()) add_command_line_def(header, name, commandLine);
}

void DNAModelApply::Predictor::formatRecords(const std::vector<const VCFCache::Event*>& records,
                                             const std::vector<Prediction>& entries, RescoredText& out) const {
  // Cleared before the early return, so that writeRescored finds no lines of an earlier batch.
  out.clear();
  if (entries.empty()) return;
  static TimerStat* formatTimer = get_timer("format_vcf");
  TimerScope timer(formatTimer);
  const std::vector<std::string>& samples = header_->getSamples();
  static const std::string kNoSample;
  // Only the first sample is rescored. The fallback is static because sample is a reference and
  // needs an object that outlives this line.
  const std::string& sample = samples.empty() ? kNoSample : samples[0];
  VCFRecord rec;
  for (const Prediction& e : entries) {
    rec.clear();
    // e.index selects the source record, so records without an entry are not written. The getter
    // is set up on the cleared rec before its alternates are counted.
    VariantGetter getter(*records[static_cast<size_t>(e.index)], *header_, rec);
    const int alleles = 1 + static_cast<int>(rec.alts.size());
    if (model_->gvcf)
      rescoreGvcf(rec, sample, e, alleles, model_->ploidy);
    else
      rescoreVcf(rec, sample, e, alleles, model_->ploidy);
    rec.write(out.text, samples);
    // Stores the running end offset, not a length: texts of 120 and 80 bytes end at 120 and 200.
    out.lines.push_back({out.text.size(), static_cast<Locus>(rec.pos), static_cast<Locus>(rec.end)});
  }
}

void DNAModelApply::writeRescored(VCFWriter& writer, const RescoredText& text, const std::string& name) {
  if (text.lines.empty()) return;
  static TimerStat* writeTimer = get_timer("write_vcf");
  TimerScope timer(writeTimer);
  IOHandle* out = writer.handle();
  size_t from = 0;
  for (const RescoredText::Line& line : text.lines) {
    // Record by record: the index takes each record's file position.
    const size_t n = line.end - from;
    // A short write counts as a failure too. The record enters the index cache only after its
    // bytes are written.
    if (out->write(text.text.data() + from, n) != static_cast<ssize_t>(n) || out->error())
      throw RuntimeError(ERRFMT("%s: failed to write to output file %s", name.c_str(), writer.path().c_str()));
    writer.asyncCache.add(line.start, line.stop);
    from = line.end;
  }
}

// Formats into the member text_, so one Predictor must not run this from two threads at once;
// formatRecords takes the caller's buffer instead.
void DNAModelApply::Predictor::writeRecords(VCFWriter& writer, const std::vector<const VCFCache::Event*>& records,
                                            const std::vector<Prediction>& entries) {
  formatRecords(records, entries, text_);
  writeRescored(writer, text_, *name_);
}
