// FeatureGraphAssembler::assemble per active region, without and with
// soft-clip extension, beside spoa building a partial-order graph and
// consensus from the same reads (the graph benchmark's peer runner).
//   feature_graph_bench REGIONS-FILE
// REGIONS-FILE (bench/assembly_regions.sh, fg_regions.txt): "R <start> <window bases>"
// lines, each followed by "A <flag> <pos> <mapq> <cigar> <mate contig>
// <bases> <qualities>" lines. Prints the median time per region of each and
// our times over spoa's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "assembly/feature/feature_graph_assembler.h"
#include "sam/bam_record.h"
#include "assembly_bench_regions.h"

namespace {

struct Region {
  int start = 0;
  std::string ref;
  bench_regions::Region peer;  // the reads' bases and qualities, for spoa
  std::vector<std::unique_ptr<BAMRead>> reads;
  std::vector<ReadClip> clips;
};

std::vector<uint32_t> parseCigar(const std::string& text) {
  std::vector<uint32_t> out;
  uint32_t len = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      len = len * 10 + uint32_t(c - '0');
      continue;
    }
    const char* op = std::strchr("MIDNSHP=XB", c);
    if (!op) return {};
    out.push_back(len << 4 | uint32_t(op - "MIDNSHP=XB"));
    len = 0;
  }
  return out;
}

void addRead(Region& r, int flag, int pos, int mapq, const std::string& cigarText, const std::string& mate,
             const std::string& b, const std::string& q) {
  std::vector<uint32_t> cigar = parseCigar(cigarText);
  if (cigar.empty() || b.size() != q.size()) return;
  std::vector<uint8_t> quals(q.size());
  for (size_t i = 0; i < q.size(); ++i) quals[i] = uint8_t(q[i] - 33);
  int end = pos;
  for (uint32_t w : cigar)
    if (bam_cigar_type(bam_cigar_op(w)) & 2) end += int(w >> 4);
  const int mtid = mate == "=" ? 0 : mate == "*" ? -1 : 1;
  bam1_t* rec = bam_record_new();
  bam_record_set(rec, "r", 1, flag, 0, pos, end, mapq, int(cigar.size()), cigar.data(), mtid, mtid < 0 ? -1 : pos, 0,
                 int(b.size()), b.c_str(), quals.data(), 0, nullptr);
  r.reads.push_back(std::make_unique<BAMRead>(rec, nullptr, 0));
  bam_record_free(rec);
  r.reads.back()->getBases();  // decoded once, as the callers' reads are
  r.peer.bases.push_back(b);
  r.peer.quals.push_back(q);
}

// Clips over the whole read, soft clips laid out beside the alignment.
void makeClips(Region& r) {
  for (auto& read : r.reads) {
    int lead = 0, trail = 0;
    read->getSoftClips(lead, trail);
    ReadClip c;
    c.read = read.get();
    c.soff = 0;
    c.eoff = read->len;
    c.sloc = read->pos > Locus(lead) ? read->pos - Locus(lead) : 0;
    c.eloc = read->end + Locus(trail);
    c.astart = read->pos;
    c.aend = read->end;
    r.clips.push_back(c);
  }
}

std::vector<Region> loadRegions(int argc, char** argv) {
  std::vector<Region> regions;
  if (argc != 2) {
    fprintf(stderr, "usage: %s REGIONS-FILE\n", argv[0]);
    return regions;
  }
  std::ifstream in(argv[1]);
  std::string kind, cigar, mate, b, q;
  int flag = 0, pos = 0, mapq = 0;
  while (in >> kind) {
    if (kind == "R") {
      regions.emplace_back();
      in >> regions.back().start >> regions.back().ref;
    } else if (kind == "A" && !regions.empty() && in >> flag >> pos >> mapq >> cigar >> mate >> b >> q) {
      addRead(regions.back(), flag, pos - 1, mapq, cigar, mate, b, q);
    }
  }
  if (regions.empty()) fprintf(stderr, "no regions in %s\n", argv[1]);
  for (Region& r : regions) makeClips(r);
  return regions;
}

size_t featureGraph(const Region& r, const FeatureGraphAssembler& fg) {
  Haplotype ref;
  ref.bases = r.ref.data();
  ref.len = r.ref.size();
  ref.isRef = true;
  ref.genomeLoc = {r.start, r.start + int(r.ref.size()), "chr1"};
  ref.cigar = {uint32_t(r.ref.size()) << 4};
  AssemblyResultSet set;
  fg.assemble(ref, r.clips, set);
  size_t n = 0;
  for (const Haplotype* h : set.haplotypes) n += h->len;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Region> regions = loadRegions(argc, argv);
  if (regions.empty()) return 1;
  FeatureGraphParam plain, extended;
  extended.extendSoftclip = true;
  const FeatureGraphAssembler fgPlain(&plain, 0), fgExtended(&extended, 0);
  std::vector<double> tPlain, tExtended, tPeer;
  size_t sink = 0, reads = 0;
  for (const Region& r : regions) {
    reads += r.reads.size();
    // Untimed: spoa frees its large graph and the heap shrinks, so the first
    // call after it pays for regrowing it (page faults), not for assembling.
    sink += featureGraph(r, fgPlain);
    tPlain.push_back(bench_regions::seconds([&] { return featureGraph(r, fgPlain); }, sink));
    tExtended.push_back(bench_regions::seconds([&] { return featureGraph(r, fgExtended); }, sink));
    tPeer.push_back(bench_regions::seconds([&] { return bench_regions::spoaConsensus(r.peer); }, sink));
  }
  const double a = bench_regions::median(tPlain), b = bench_regions::median(tExtended), c = bench_regions::median(tPeer);
  printf("regions %zu, reads per region %.1f (checksum %zu)\n", regions.size(), double(reads) / double(regions.size()),
         sink);
  printf("feature graph:                    median %.3f ms per region\n", a * 1e3);
  printf("feature graph, soft-clip extension: median %.3f ms per region\n", b * 1e3);
  printf("spoa graph+consensus:             median %.3f ms per region\n", c * 1e3);
  printf("ratio ours/spoa: %.3f (target <= 0.25), with extension %.3f\n", a / c, b / c);
  return 0;
}
