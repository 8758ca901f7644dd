// The calling stage: the candidates are grouped into call shards, every
// cluster of every shard is called (one pool task per shard, each with its
// own engine), and the called records are saved in genome order into the
// output VCF.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <future>
#include <utility>

#include "algo/sv/longread/sv_caller.h"
#include "algo/haplotyper_support/hap_bam_writer.h"
#include "base/coop/thread_coop.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/sysinfo.h"
#include "base/timer.h"
#include "genome/fasta.h"
#include "vcf/vcf_header.h"
#include "vcf/vcf_record_writer.h"
#include "vcf/vcf_writer.h"

namespace {

int mem() { return int(peak_rss_bytes() >> 20); }

std::string headText(const SvClusterHead& c, const std::vector<Contig>& contigs) {
  std::string line;
  append_sv_head(line, c, contigs);
  return line;
}

void printMember(const SvClusterHead& c, const std::vector<Contig>& contigs) {
  std::fprintf(stderr, "%s\t%d\t%d\t%d\t%d\t%d\n", headText(c, contigs).c_str(), c.support, c.pos1Min, c.pos1Max,
               c.pos2Min, c.pos2Max);
}

// Where a shard's region calls may reach back to at most: its members'
// smallest start, less the grouping pad and the widening of a region.
struct Reach {
  int32_t tid;
  int64_t pos;
  bool operator<(const Reach& o) const { return tid != o.tid ? tid < o.tid : pos < o.pos; }
};

// An empty shard yields the largest Reach, so it never holds a pending record back.
Reach shardReach(const CallShard& shard, const LongReadSvParam& param) {
  Reach best{INT32_MAX, INT64_MAX};
  for (const CallGroup& group : shard)
    for (const SVCalledCandidate* c : group) {
      // The bounds are stored signed but hold positions, so they are read back as unsigned before
      // widening.
      int64_t start = std::min<int64_t>({int64_t(c->bnds[0].pos), uint32_t(c->pos1Min), uint32_t(c->pos2Min)});
      // Signed 64-bit arithmetic lets the result fall below zero near a contig's start: 50 with a
      // pad of 200 gives -251, which still orders before position 0.
      start -= int64_t(param.call_group_pad) + 101;
      best = std::min(best, Reach{c->bnds[0].tid, start});
    }
  return best;
}

}  // namespace

bool isRegionType(const SvClusterHead& c, const LongReadSvParam& param) {
  if (!c.isLink) return true;
  if (c.bnds[0].tid != c.bnds[1].tid || c.bnds[0].forward == c.bnds[1].forward) return false;
  // Signed, so ends that cross give a negative distance and still count as close. With a read span
  // of 300 and max_sv_size 10000, a distance of 9999 is region-type and 10000 is not.
  const int64_t d = int64_t(c.bnds[1].pos) - int64_t(c.bnds[0].pos);
  return d < std::max<int64_t>(c.readSpan, param.max_sv_size);
}

// When neither head is less than the other they are equal; cluster and region numbers then break
// the tie, and these do not depend on worker timing.
bool calledRecordLess(const SVCalledCandidate& a, const SVCalledCandidate& b) {
  if (svHeadLess(a, b)) return true;
  if (svHeadLess(b, a)) return false;
  if (a.clusterId != b.clusterId) return a.clusterId < b.clusterId;
  return a.regionId < b.regionId;
}

void SvCaller::completeHeader(VCFHeader& h) const {
  h.setContigs(contigs, nullptr);
  h.addInfo("SVTYPE", "1", "String", "\"Type of structural variant\"");
  h.addInfo("SVLEN", "A", "Integer", "\"Difference in length between REF and ALT alleles\"");
  h.addInfo("AF", "A", "Float", "\"Allele Frequency\"");
  h.addInfo("END", "1", "Integer", "\"End position on CHROM\"");
  if (param->debug != 0) {
    h.addInfo("CID", "1", "Integer", "\"Cluster of the call\"");
    h.addInfo("RID", "1", "Integer", "\"Call within its cluster\"");
  }
  // Every record carries exactly one sample column.
  h.clearSamples();
  h.addSample(sample.c_str());
  h.addStdFormat("GT");
  h.addStdFormat("AD");
  h.addFormat("PID", "1", "String",
              "\"Physical phasing ID information, where each unique ID within a given sample (but not across "
              "samples) connects records within a phasing group\"");
  h.addFormat("PGT", "1", "String",
              "\"Physical phasing haplotype information, describing how the alternate alleles are phased in "
              "relation to one another\"");
}

// Works in stages: classify the event by its largest length change, filter by size, depth and
// allele fraction, pick the genotype, then write the line. Every filter returns before the writer
// is touched, so a dropped record leaves no partial line and opens no contig.
void SvCaller::saveRecord(VCFWriter& writer, const SVCalledCandidate& rec) {
  const LongReadSvParam& p = *param;
  if (!rec.isLink) return;
  if (p.debug > 1) {
    std::fputs("Save record : ", stderr);
    printMember(rec, contigs);
  }
  enum { kBnd, kIns, kDel } type = kBnd;
  const SvBreakend& b0 = rec.bnds[0];
  const SvBreakend& b1 = rec.bnds[1];
  // The consensus replaces the reference between the breakends, so its length against their
  // distance decides the type. With w 100, a consensus of 400 is an insertion of 300 and one of 10
  // a deletion of 90; with both, the larger change names the record. A negative w adds to the
  // insertion: -20 and 50 give 70.
  if (b0.tid == b1.tid && b0.forward != b1.forward && !rec.consensuses.empty()) {
    const int64_t w = int64_t(b1.pos) - int64_t(b0.pos);
    int64_t best = 0;
    for (const std::string& c : rec.consensuses) {
      const int64_t l = int64_t(c.size());
      if (l > w && l - w > best) {
        type = kIns;
        best = l - w;
      } else if (w < p.max_sv_size && l <= w && w - l > best) {
        type = kDel;
        best = w - l;
      }
    }
    // The size floor spares records still typed as breakends, such as joins between contigs, where
    // no length change was measured.
    if (type != kBnd && best < p.min_sv_size) return;
  }
  // Allele fractions.
  std::vector<double> af;
  int a = 0, b = 0;
  // Without depths there is nothing to test, so the record passes just when neither threshold asks
  // for evidence; the genotype then stays 0/0.
  if (rec.alleleDepths.empty()) {
    if (p.min_af > 0 || p.min_dp > 1) return;
  } else {
    int64_t sum = 0;
    for (int32_t d : rec.alleleDepths) sum += d;
    const int64_t total = sum == 0 ? 1 : sum;
    double maxAf = 0;
    std::vector<std::pair<int, double>> passing;
    for (size_t i = 0; i < rec.alleleDepths.size(); ++i) {
      const double f = double(rec.alleleDepths[i]) / double(total);
      // Allele 0 is the reference: it counts in the total and may enter the genotype, but has no
      // AF entry. Depths 6, 3, 1 with min_af 0.2 give AF 0.300,0.100, and alleles 0 and 1 pass.
      if (i >= 1) {
        af.push_back(f);
        maxAf = std::max(maxAf, f);
      }
      if (f >= p.min_af) passing.emplace_back(int(i), f);
    }
    if (p.min_af > maxAf || total < p.min_dp) return;
    // A single passing allele is homozygous: depths 0 and 10 with min_af 0.2 give 1/1.
    if (passing.size() == 1) {
      a = b = passing[0].first;
    } else if (passing.size() >= 2) {
      // Stable: equal fractions keep their allele order.
      if (passing.size() > 2)
        std::stable_sort(passing.begin(), passing.end(),
                         [](const auto& x, const auto& y) { return x.second < y.second; });
      a = passing[0].first;
      b = passing[1].first;
    }
    if (a > b) std::swap(a, b);
  }
  if (rec.consensuses.empty()) return;  // nothing to write an allele from
  // A contig is opened at its first written record and closed when a record of another one
  // arrives, so callers must pass records in contig order; otherwise a contig would be opened
  // twice.
  if (b0.tid != currentTid_) {
    if (currentTid_ >= 0) writer.closeContig();
    writer.beginContig(contigs[size_t(b0.tid)].name);
    currentTid_ = b0.tid;
  }
  thread_local std::string buffer;
  VCFRecordWriter rw(writer, b0.pos, b0.pos + 1, buffer);
  const char* contig = contigs[size_t(b0.tid)].name;
  rw.printf("%s\t%u\t.\t", contig, b0.pos + 1);
  std::vector<int64_t> svlen;
  uint32_t end = 0;
  // A deletion has w above zero, so its REF cannot be empty. An insertion may have coinciding or
  // crossed ends, which leave no reference bases to spell out, and is then written in breakend
  // form while SVTYPE still says INS.
  const bool sequenceForm = type == kDel || (type == kIns && b0.pos < b1.pos);
  if (sequenceForm) {
    std::string ref(size_t(b1.pos - b0.pos), 'N');
    if (!reference || reference->fetch(contig, b0.pos, b1.pos, ref.data()) != int64_t(ref.size()))
      throw RuntimeError(
          ERRFMT("%s: Can't read the reference at %s:%u-%u\n", name.c_str(), contig, b0.pos + 1, b1.pos));
    for (char& ch : ref) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    rw.append(ref);
    rw.append('\t');
    for (size_t i = 0; i < rec.consensuses.size(); ++i) {
      if (i) rw.append(',');
      rw.append(rec.consensuses[i]);
      svlen.push_back(int64_t(rec.consensuses[i].size()) - int64_t(ref.size()));
    }
    end = b1.pos + 1;
  } else {
    // The anchor base is the reference base at POS in both orientations,
    // so that REF matches the reference where the record stands.
    char base = 'N';
    if (!reference || reference->fetch(contig, b0.pos, b0.pos + 1, &base) != 1)
      throw RuntimeError(ERRFMT("%s: Can't read the reference at %s:%u\n", name.c_str(), contig, b0.pos + 1));
    base = char(std::toupper(static_cast<unsigned char>(base)));
    rw.append(base);
    rw.append('\t');
    const char bracket = b1.forward ? ']' : '[';
    char mate[256];
    std::snprintf(mate, sizeof mate, "%c%s:%u%c", bracket, contigs[size_t(b1.tid)].name, b1.pos, bracket);
    for (size_t i = 0; i < rec.consensuses.size(); ++i) {
      if (i) rw.append(',');
      // The joined sequence lies on the side breakend 0 faces: with base G and consensus AC,
      // forward gives GAC and then the mate, reverse gives the mate and then ACG.
      if (b0.forward) {
        rw.append(base);
        rw.append(rec.consensuses[i]);
        rw.append(mate, std::strlen(mate));
      } else {
        rw.append(mate, std::strlen(mate));
        rw.append(rec.consensuses[i]);
        rw.append(base);
      }
      svlen.push_back(int64_t(rec.consensuses[i].size()) - 1);
    }
    end = b0.pos + 2;
  }
  rw.printf("\t60\t.\tSVTYPE=%s;SVLEN=", type == kIns ? "INS" : type == kDel ? "DEL" : "BND");
  for (size_t i = 0; i < svlen.size(); ++i) rw.printf(i ? ",%lld" : "%lld", static_cast<long long>(svlen[i]));
  rw.append(";AF=", 4);
  for (size_t i = 0; i < af.size(); ++i) rw.printf(i ? ",%.3f" : "%.3f", af[i]);
  rw.printf(";END=%u", end);
  if (p.debug != 0) rw.printf(";CID=%u;RID=%u", uint32_t(rec.clusterId), uint32_t(rec.regionId));
  // Phasing from the haplotypes carrying the two genotype alleles.
  auto hapOf = [&](int allele) -> int {
    if (size_t(allele) >= rec.alleleHaplotypes.size()) return -1;
    const std::vector<int32_t>& list = rec.alleleHaplotypes[size_t(allele)];
    // With two haplotypes the last number listed is used as it is. With three, number 0 is passed
    // over and the rest shift down by one, so the list {0, 2} gives 1 and {0} gives -1.
    if (rec.haplotypeCount == 2) return list.empty() ? -1 : list.back();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (*it >= 1) return *it - 1;
    return -1;
  };
  int ha = -1, hb = -1;
  if (rec.haplotypeCount == 2 || rec.haplotypeCount == 3) {
    ha = hapOf(a);
    hb = hapOf(b);
  }
  const bool phased = ha >= 0 && hb >= 0;
  rw.printf("\tGT:AD%s\t%d/%d:", phased ? ":PID:PGT" : "", a, b);
  for (size_t i = 0; i < rec.alleleDepths.size(); ++i) rw.printf(i ? ",%d" : "%d", rec.alleleDepths[i]);
  if (rec.alleleDepths.empty()) rw.append('.');
  // The allele on haplotype 0 goes first: alleles 0 and 1 with ha 1 are written 0/1 in GT but 1|0
  // in PGT.
  if (phased) rw.printf(":%s:%d|%d", rec.phaseId.c_str(), ha == 0 ? a : b, ha == 0 ? b : a);
  rw.append('\n');
  rw.finish();
}

// Region-type candidates of a cluster are tried together first, then the rest one by one. Results
// pass from scratch through taken, where they get region numbers, to out with their cluster
// number.
void SvCaller::Engine::callShard(size_t s, const CallShard& shard, std::deque<SVCalledCandidate>& out) {
  const LongReadSvParam& p = *caller.param;
  out.clear();
  // Regions of this shard are never held against those of another.
  resetLastLoc();
  const auto began = std::chrono::steady_clock::now();
  if (p.debug != 0)
    std::fprintf(stderr, "Call sv cluster shard %d (%d) begin, peakmem=%d:\n", int(s), int(shard.size()), mem());
  std::deque<SVCalledCandidate> scratch;
  std::deque<SVCalledCandidate> taken;
  for (size_t j = 0; j < shard.size(); ++j) {
    const CallGroup& cluster = shard[j];
    // Shard 3, cluster 7 becomes 30007; ids stay distinct across shards as long as a shard holds
    // at most 10000 clusters.
    const int32_t id = int32_t(s * 10000 + j);
    if (p.debug != 0) std::fprintf(stderr, "Call sv cluster %d (%d) begin, peakmem=%d:\n", id, int(cluster.size()), mem());
    if (p.debug > 1)
      for (const SVCalledCandidate* c : cluster) printMember(*c, caller.contigs);
    taken.clear();
    std::vector<SVCalledCandidate*> region, others;
    for (SVCalledCandidate* c : cluster) (isRegionType(*c, p) ? region : others).push_back(c);
    auto take = [&](int32_t rid) {
      for (SVCalledCandidate& r : scratch) {
        r.regionId = rid;
        taken.push_back(std::move(r));
      }
      scratch.clear();
    };
    int32_t k = 0;
    if (region.size() == 1) {
      callCandidate(*region[0], scratch);
      take(0);
      k = 1;
    } else if (region.size() > 1) {
      // The region covers the position bounds of all its members, taken as unsigned, not just the
      // positions of their heads.
      uint32_t start = region[0]->bnds[0].pos, end = region[0]->bnds[0].pos;
      for (const SVCalledCandidate* c : region) {
        start = std::min({start, uint32_t(c->pos1Min), uint32_t(c->pos2Min)});
        end = std::max({end, uint32_t(c->pos1Max), uint32_t(c->pos2Max)});
      }
      scratch.clear();
      const int result = callRegionBases(region[0]->bnds[0].tid, start, end, scratch);
      // Zero settles the region even when it yielded no records, so its members are not called
      // again.
      if (result == 0) {
        take(0);
        k = 1;
      } else {
        scratch.clear();
        k = 0;
        // A skipped region (1) is dropped with all its members; too few spanning reads (2) falls
        // back to calling each member alone.
        if (result != 1)
          for (SVCalledCandidate* c : region) {
            callCandidate(*c, scratch);
            // The number advances even when a candidate yields nothing, so region numbers can have
            // gaps.
            take(k++);
          }
      }
    }
    for (SVCalledCandidate* c : others) {
      callCandidate(*c, scratch);
      take(k++);
    }
    for (SVCalledCandidate& r : taken) {
      r.clusterId = id;
      out.push_back(std::move(r));
    }
    if (p.debug != 0) std::fprintf(stderr, "Call sv cluster %d (%d) end, peakmem=%d:\n", id, int(cluster.size()), mem());
  }
  if (p.debug != 0) {
    const double secs = double(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                                  began).count());
    std::fprintf(stderr, "Call sv cluster shard %d (%d) end, runtime:%.3fs peakmem=%d\n", int(s), int(shard.size()),
                 secs, mem());
  }
}

void SvCaller::listShards(const std::deque<CallShard>& shards) const {
  for (size_t i = 0; i < shards.size(); ++i) {
    std::fprintf(stderr, "Candiates shard %d contains %d clusters :\n", int(i), int(shards[i].size()));
    for (size_t j = 0; j < shards[i].size(); ++j) {
      std::fprintf(stderr, "Candiates cluster %d-%d contains %d candidates :\n", int(i), int(j),
                   int(shards[i][j].size()));
      for (const SVCalledCandidate* c : shards[i][j]) printMember(*c, contigs);
    }
  }
}

void SvCaller::run() {
  VCFWriter writer(name, GenomeIndex::Param{"vcf"});
  writer.open(output.c_str());
  writer.setContigs(contigs);
  if (header) {
    completeHeader(*header);
    writer.writeHeader(*header);
  }
  currentTid_ = -1;
  std::fputs("Cluster candidates ...\n", stderr);
  std::deque<CallShard> shards;
  if (candidates) groupCallCandidates(*param, *candidates, shards);
  std::fprintf(stderr, "Total %d Clusters shards\n", int(shards.size()));
  if (param->debug != 0) listShards(shards);
  std::fputs("Calling candidates ...\n", stderr);
  if (!pool || pool->thread_count() <= 1)
    runSequential(shards, writer);
  else
    runPool(shards, writer);
  // Every region has handed its records over: write them all out.
  if (hapBam) {
    std::lock_guard<std::mutex> lock(hapBamLock);
    hapBam->flush(INT32_MAX);
  }
  writer.close();
}

void SvCaller::runSequential(std::deque<CallShard>& shards, VCFWriter& writer) {
  // Where the shards from i on may still write: a pending record before
  // that can be saved.
  std::vector<Reach> reach(shards.size() + 1, Reach{INT32_MAX, INT64_MAX});
  // Built from the back so that reach[i] is the smallest over shard i and everything after it; the
  // extra last entry is the sentinel for no shards left.
  for (size_t i = shards.size(); i-- > 0;) reach[i] = std::min(reach[i + 1], shardReach(shards[i], *param));
  Engine engine(*this);
  std::deque<SVCalledCandidate> pending, part;
  size_t called = 0, saved = 0;
  for (size_t i = 0; i < shards.size(); ++i) {
    engine.callShard(i, shards[i], part);
    called += part.size();
    for (SVCalledCandidate& r : part) pending.push_back(std::move(r));
    part.clear();
    // Saving in batches keeps the pending list short. After the last shard this is skipped, as the
    // final sort below saves the remainder.
    if (i + 1 < shards.size() && (i + 1) % 100 == 0) {
      std::stable_sort(pending.begin(), pending.end(), calledRecordLess);
      // Strictly before: with the remaining reach at 5000 on the same contig, a record at 4999 is
      // saved and one at 5000 waits, since a later shard may still call there.
      while (!pending.empty() && Reach{pending.front().bnds[0].tid, int64_t(pending.front().bnds[0].pos)} <
                                     reach[i + 1]) {
        saveRecord(writer, pending.front());
        pending.pop_front();
        ++saved;
      }
      std::fprintf(stderr, "Call candiate shard %d, called %d, saved %d\n", int(i + 1), int(called), int(saved));
    }
  }
  std::stable_sort(pending.begin(), pending.end(), calledRecordLess);
  for (const SVCalledCandidate& r : pending) saveRecord(writer, r);
}

void SvCaller::runPool(std::deque<CallShard>& shards, VCFWriter& writer) {
  // One slot per shard, sized up front, lets tasks write their results without a lock and without
  // a reallocation moving them.
  std::vector<std::deque<SVCalledCandidate>> outputs(shards.size());
  std::vector<std::future<void>> futures;
  futures.reserve(shards.size());
  for (size_t i = 0; i < shards.size(); ++i)
    futures.push_back(pool->submit([this, i, &shards, &outputs] {
      Engine engine(*this);
      engine.callShard(i, shards[i], outputs[i]);
    }));
  // All tasks are waited for before the first get, because get rethrows a task's exception;
  // leaving earlier would destroy the outputs that running tasks still refer to.
  for (std::future<void>& f : futures) thread_coop::help_until(pool, f);
  for (std::future<void>& f : futures) f.get();
  std::deque<SVCalledCandidate> pending;
  // Joined in shard order and saved on this thread alone, since saveRecord keeps the open contig
  // in a member without locking.
  for (auto& out : outputs)
    for (SVCalledCandidate& r : out) pending.push_back(std::move(r));
  static TimerStat* saveTimer = get_timer("SvCaller_save");
  TimerScope timer(saveTimer);
  std::stable_sort(pending.begin(), pending.end(), calledRecordLess);
  for (const SVCalledCandidate& r : pending) saveRecord(writer, r);
}
