#include "algo/phasing/phased_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/exception.h"
#include "base/invariant.h"
#include "vcf/vcf_record_writer.h"
#include "vcf/vcf_writer.h"

// ---------------------------------------------------------------- BED file

PhaseBedFile::PhaseBedFile(const std::string& owner, const std::string& path) : owner_(owner), path_(path) {
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) throw RuntimeError(owner + ": fail to open out_bed file " + path);
}

PhaseBedFile::~PhaseBedFile() {
  if (file_) std::fclose(file_);
}

void PhaseBedFile::fail(int err) {
  throw RuntimeError(owner_ + ": fail to write out_bed file " + path_ + ": " + std::strerror(err));
}

void PhaseBedFile::write(const PhaseRegion& region, bool withTag) {
  if (std::fprintf(file_, "%s\t%u\t%u", region.chr, region.start - 1, region.end - 1) < 0) fail(errno);
  if (withTag) {
    std::string tag = (region.status & kRegionPhased) ? "PHASED" : "UNPHASED";
    if (region.status & kRegionLowCov) tag += ",LOWCOV";
    if (region.status & kRegionPhaseBias) tag += ",PHASEBIAS";
    if (region.status & kRegionPoor) tag += ",POOR";
    if (region.status & kRegionExtLowCov) tag += ",EXT_LOWCOV";
    if (std::fprintf(file_, "\t%s", tag.c_str()) < 0) fail(errno);
  }
  if (std::fputc('\n', file_) == EOF) fail(errno);
}

void PhaseBedFile::close() {
  if (!file_) return;
  FILE* f = file_;
  file_ = nullptr;
  // A full disk shows only when the buffer goes out: at the flush or the close.
  const bool failed = std::fflush(f) != 0 || std::ferror(f);
  const int err = errno;
  if (std::fclose(f) != 0 || failed) fail(failed ? err : errno);
}

// ---------------------------------------------------------------- records

void splitFields(const char* text, size_t n, std::vector<std::string_view>& fields) {
  fields.clear();
  if (!text) return;
  size_t from = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i == n || text[i] == ':') {
      fields.emplace_back(text + from, i - from);
      from = i + 1;
    }
  }
}

namespace {

void appendAllele(VCFRecordWriter& rw, int a) {
  if (a < 0) {
    rw.append('.');  // a haplotype without an allele here
    return;
  }
  rw.printf("%d", a);
}

// The GT value with every '|' turned into '/'.
void appendUnphasedGT(VCFRecordWriter& rw, std::string_view gt) {
  for (char c : gt) rw.append(c == '|' ? '/' : c);
}

}  // namespace

void PhasedOutput::writeOutEventWithPhase(VCFWriter* writer, const VCFCache::Event* record, const std::string& ps,
                                          const std::vector<int>& gt, bool force) {
  if (ps.empty() && !force) return;
  thread_local std::string buffer;
  thread_local std::vector<std::string_view> formats, samples;
  VCFRecordWriter rw(*writer, record->start, record->end, buffer);
  rw.printf("%s\t%u\t", record->line, record->start + 1);
  for (int k = 0; k < 5; ++k) {
    rw.append(record->column(k), record->columnLength(k));
    rw.append('\t');
  }
  rw.append(record->column(5), record->columnLength(5));
  if (record->ncol < 7) {
    // No FORMAT column: a sites-only line has nothing to phase.
    rw.append('\n');
    rw.finish();
    return;
  }
  splitFields(record->column(6), record->columnLength(6), formats);
  std::string_view sampleText(record->column(7), record->ncol >= 8 ? record->columnLength(7) : 0);
  sampleText = sampleText.substr(0, sampleText.find('\t'));
  if (record->ncol >= 8) splitFields(sampleText.data(), sampleText.size(), samples);
  else samples.clear();

  int iGT = -1, iPS = -1;
  for (size_t i = 0; i < formats.size(); ++i) {
    if (formats[i] == "GT" && iGT < 0) iGT = static_cast<int>(i);
    else if (formats[i] == "PS" && iPS < 0) iPS = static_cast<int>(i);
  }
  // A sample that drops trailing fields, or a FORMAT without GT, is valid
  // VCF that cannot carry phase: such a record goes out unphased.
  const bool phased = !ps.empty() && iGT >= 0 && formats.size() == samples.size();

  rw.append('\t');
  size_t written = 0;
  for (size_t i = 0; i < formats.size(); ++i) {
    if (static_cast<int>(i) == iPS && !phased) continue;
    if (written++) rw.append(':');
    rw.append(formats[i].data(), formats[i].size());
  }
  const bool appendPS = phased && iPS < 0;
  if (appendPS) rw.append(":PS", 3);
  if (written == 0) rw.append('.');  // FORMAT held PS alone

  if (record->ncol >= 8) {
    rw.append('\t');
    written = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const int at = static_cast<int>(i);
      if (at == iPS && !phased) continue;
      if (written++) rw.append(':');
      if (at == iGT && phased) {
        for (size_t h = 0; h < gt.size(); ++h) {
          if (h) rw.append('|');
          appendAllele(rw, gt[h]);
        }
      } else if (at == iGT) {
        appendUnphasedGT(rw, samples[i]);
      } else if (at == iPS) {
        rw.append(ps);
      } else {
        rw.append(samples[i].data(), samples[i].size());
      }
    }
    if (appendPS) {
      rw.append(':');
      rw.append(ps);
    }
    if (written == 0 && !appendPS) rw.append('.');
  }
  rw.append('\n');
  rw.finish();
}

void PhasedOutput::writeOutExtRecord(VCFWriter* ext, const PHASER::SNPEvent& variant, const std::string& ps,
                                     const std::vector<int>& alleles, bool force) {
  if (ps.empty() && !force) return;
  thread_local std::string buffer;
  int a = alleles.empty() ? -1 : alleles[0];
  int b = alleles.size() < 2 ? -1 : alleles[1];
  if (a < 0 && b < 0) a = b = 0;
  else if (a < 0) a = b;
  else if (b < 0) b = a;
  const Locus pos = static_cast<Locus>(variant.pos);
  VCFRecordWriter rw(*ext, pos, pos + 1, buffer);
  rw.printf("%s\t%u\t.\t%c\t", variant.chr.c_str(), pos + 1, variant.ref);
  if (variant.alts.empty()) rw.append(variant.ref);
  for (size_t i = 0; i < variant.alts.size(); ++i) {
    if (i) rw.append(',');
    rw.append(variant.alts[i]);
  }
  if (ps.empty()) {
    rw.printf("\t.\t.\t.\tGT\t%d/%d\n", a, b);
  } else {
    rw.printf("\t.\t.\t.\tGT:PS\t%d%c%d:%s\n", a, a == b ? '/' : '|', b, ps.c_str());
  }
  rw.finish();
}

// ---------------------------------------------------------------- stretches and blocks

void PhasedOutput::setOutputContig(const char* contig) {
  if (outContig == contig) return;
  if (!outContig.empty()) {
    vcfWriter->closeContig();
    if (extWriter) extWriter->closeContig();
  }
  vcfWriter->beginContig(contig);
  if (extWriter) extWriter->beginContig(contig);
  outContig = contig;
}

void PhasedOutput::writeOutUnphasedRange(VCFWriter* writer, VCFCache* cache, const char* contig, Locus start,
                                         Locus end) {
  if (start >= end || !contig) return;
  setOutputContig(contig);
  cache->setContig(contig);
  cache->advance(start, end);
  fetched_.clear();
  cache->fetch(start, end, fetched_);
  static const std::vector<int> kNone;
  // A record that starts before the range belongs to the stretch before it.
  for (const VCFCache::Event* record : fetched_)
    if (record->start >= start) writeOutEventWithPhase(writer, record, std::string(), kNone, true);
}

namespace {

bool sameAlts(const PHASER::SNPEvent& a, const PHASER::SNPEvent& b) { return a.alts == b.alts; }

}  // namespace

void PhasedOutput::writeOutPhaseBlock(VCFWriter* writer, VCFWriter* ext, VCFCache* cache, PhaseBlock& pb) {
  while (!unphasedRegions.empty()) {
    Interval& r = unphasedRegions.front();
    QM_REQUIRE(r.contig != nullptr);
    QM_REQUIRE(std::strcmp(r.contig, pb.chr) == 0);
    if (pb.ext_s < r.end) {
      if (pb.ext_s > r.start) {
        writeOutUnphasedRange(writer, cache, r.contig, r.start, pb.ext_s);
        r.start = pb.ext_s;
      }
      break;
    }
    const Interval whole = r;
    unphasedRegions.pop_front();
    writeOutUnphasedRange(writer, cache, whole.contig, whole.start, whole.end);
  }

  cache->setContig(pb.chr);
  cache->advance(pb.ext_s, pb.ext_e);
  fetched_.clear();
  cache->fetch(pb.ext_s, pb.ext_e, fetched_);
  const std::string ps = pb.variants.empty() ? std::string() : std::to_string(pb.s + 1);
  static const std::vector<int> kNone;

  auto gatherAlleles = [&](size_t j) {
    alleles_.clear();
    for (const std::vector<int>& row : pb.haps) alleles_.push_back(j < row.size() ? row[j] : -1);
  };
  auto variantOnly = [&](size_t j) {
    const uint32_t pos = static_cast<uint32_t>(pb.variants[j].pos);
    if (!ext || pos < pb.ext_s || pos >= pb.ext_e) return;
    gatherAlleles(j);
    if (!(pb.variant_tags[j] & kPhaseTagPoor)) writeOutExtRecord(ext, pb.variants[j], ps, alleles_, false);
  };
  PHASER::SNPEvent snp;
  // The record at variant j that is an SNP record with the variant's
  // alternates; null when none of the records there is.
  auto pairs = [&](const VCFCache::Event* record, size_t j) {
    return PHASER::assignSNPEvent(snp, *record) && sameAlts(snp, pb.variants[j]);
  };
  // Phasing orders a call's alleles and changes nothing else: the record
  // takes the block's alleles only when they are its own heterozygous
  // genotype's, rearranged. So a 1/1 keeps its call where reads of mapping
  // quality 0 carrying the reference made the pileup find a heterozygous
  // site (the loading leaves 1/1 out), and so does a 1/2 whose reads put
  // the reference and one alternate on the haplotypes.
  auto writePhasedIfSound = [&](const VCFCache::Event* record, size_t j) {
    gatherAlleles(j);
    const bool sound = !(pb.variant_tags[j] & kPhaseTagPoor) &&
                       std::any_of(alleles_.begin(), alleles_.end(), [&](int a) { return a != alleles_[0]; }) &&
                       PHASER::genotypeAlleles(PHASER::getGenotypeText(*record), inputAlleles_) &&
                       std::is_permutation(alleles_.begin(), alleles_.end(), inputAlleles_.begin(), inputAlleles_.end());
    if (sound) writeOutEventWithPhase(writer, record, ps, alleles_, false);
    else writeOutEventWithPhase(writer, record, std::string(), kNone, true);
  };

  size_t i = 0, j = 0;
  const size_t nr = fetched_.size(), nv = pb.variants.size();
  while (i < nr || j < nv) {
    if (i == nr || (j < nv && static_cast<uint32_t>(pb.variants[j].pos) < fetched_[i]->start)) {
      variantOnly(j++);
    } else if (j == nv || fetched_[i]->start < static_cast<uint32_t>(pb.variants[j].pos)) {
      if (fetched_[i]->start >= pb.ext_s) writeOutEventWithPhase(writer, fetched_[i], std::string(), kNone, true);
      ++i;
    } else {
      // Several records may start here (an indel beside the SNP): the
      // variant pairs with the first SNP record of its alternates, the
      // others go out unphased, all in file order.
      variantOnly(j);
      size_t run = i;
      while (run < nr && fetched_[run]->start == fetched_[i]->start) ++run;
      size_t match = run;
      for (size_t k = i; k < run && match == run; ++k)
        if (pairs(fetched_[k], j)) match = k;
      for (size_t k = i; k < run; ++k) {
        if (fetched_[k]->start < pb.ext_s) continue;
        if (k == match) writePhasedIfSound(fetched_[k], j);
        else writeOutEventWithPhase(writer, fetched_[k], std::string(), kNone, true);
      }
      i = run;
      ++j;
    }
  }

  while (!unphasedRegions.empty()) {
    Interval& r = unphasedRegions.front();
    if (pb.ext_e < r.end) {
      r.start = std::max(r.start, pb.ext_e);
      break;
    }
    unphasedRegions.pop_front();
  }
}

void PhasedOutput::writeBedLine(const PhaseRegion& region) {
  if (bedFile) bedFile->write(region, outputBedTag);
}
