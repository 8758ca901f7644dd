/*
 * Shared groundwork of the local assemblers: building the read list, ranking haplotypes by the
 * reads they explain, and dumping graphs for debugging. fillReadSequenceList puts the reference
 * first, then the given alleles, then the clips, with subclasses able to rewrite clip qualities
 * through a hook. evaluateHaps needs only a filled list and the haplotype bases, and keeps no
 * state between calls.
 */
#include "assembly/local/assembler_base.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/invariant.h"
#include "base/logger.h"
#include "reads/read_clip.h"

namespace {

const char* const kUnnamedSample = "XXX_UNNAMED_XXX";

}  // namespace

AssemblyResult::AssemblyResult(AssemblyStatus s, std::unique_ptr<GRAPH::SeqStringGraph> g)
    : status(s), graph(std::move(g)) {
  // Only a failed attempt may come without a graph through this constructor.
  QM_REQUIRE(status == FAILED || graph != nullptr);
}

const Logger& assembler_logger() {
  static const Logger logger("HCAssembler");
  return logger;
}

std::string graph_dump_name(const char* text) {
  std::string name(text);
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return name;
}

template <class G>
void AssemblerBase::dumpAny(const G& g, const char* path) const {
  // The text is rendered before either switch is tested and then serves both outputs; dumping()
  // tells beforehand whether one of them is on.
  std::ostringstream text;
  g.writeDot(text, pruneFactor, true);
  if (debug) {
    std::ofstream out(graph_dump_name(path), std::ios::trunc);
    if (out) out << text.str();
  }
  if (debugFlags & 4) {
    fprintf(stderr, "C %s\n", path);
    fflush(stderr);
    fputs(text.str().c_str(), stderr);
  }
}

void AssemblerBase::dumpGraph(const GRAPH::SeqStringGraph& g, const char* path) const { dumpAny(g, path); }
void AssemblerBase::dumpGraph(const GRAPH::SeqKmerGraph& g, const char* path) const { dumpAny(g, path); }

GRAPH::ReadSequenceList* AssemblerBase::fillReadSequenceList(std::vector<ReadClip>& clips,
                                                             const Haplotype& refHaplotype,
                                                             const std::vector<Haplotype*>& givenAlleles,
                                                             FILE* debugFile, int minLength) {
  // Held by unique_ptr until the end so that an exception frees it; release() then hands ownership
  // to the caller.
  auto list = std::make_unique<GRAPH::ReadSequenceList>();
  list->minLength = minLength;
  list->minBaseQuality = static_cast<char>(minBaseQuality);
  list->push("ref", kUnnamedSample, refHaplotype.bases, 0, static_cast<int>(refHaplotype.len), 1, true);
  for (const Haplotype* h : givenAlleles)
    list->push("activeAllele", kUnnamedSample, h->bases, 0, static_cast<int>(h->len), 1000, false);
  if (debugFile) {
    fputs("sorted read clips : \n", debugFile);
    readListDebugHeader(debugFile, refHaplotype);
  }
  // One buffer is reused for all clips, so quals is good for the current clip only.
  std::vector<char> scratch;
  for (size_t i = 0; i < clips.size(); i++) {
    ReadClip& clip = clips[i];
    Read& read = *clip.read;
    int n = clip.eoff - clip.soff;
    const char* quals = reinterpret_cast<const char*>(read.getQuals());
    if (maskClipQualities(clip, refHaplotype, scratch)) {
      // Qualities are indexed by read offset below, while the buffer starts at the clip. With soff
      // 20, the shift makes quals[20] the buffer's first entry.
      quals = scratch.data() - clip.soff;
    } else if (clip.mate) {
      // A clip with eoff not above soff gets an empty buffer instead of a huge size from a
      // negative number.
      scratch.resize(static_cast<size_t>(n > 0 ? n : 0));
      quals = reinterpret_cast<const char*>(clip.getQuals(reinterpret_cast<uint8_t*>(scratch.data()))) - clip.soff;
    }
    if (debugFile) {
      const char* sample = read.rg && read.rg->sample ? read.rg->sample : "";
      fprintf(debugFile, "%s %zu:%u:%s\n", sample, i, static_cast<unsigned>(clip.sloc + 1), read.name);
      const uint8_t* b = read.getBases();
      for (int p = clip.soff; p < clip.eoff; p++) fputc(b[p], debugFile);
      fputs(" Q:", debugFile);
      // Adding 33 prints qualities in the usual FASTQ character form.
      for (int p = clip.soff; p < clip.eoff; p++) fputc(quals[p] + 33, debugFile);
      fputc('\n', debugFile);
    }
    list->addRead(read, clip.soff, clip.eoff, quals);
  }
  return list.release();
}

// Containment is kept sparse, both ways: which sequences each haplotype
// holds and which haplotypes hold each sequence (in index order).
void AssemblerBase::evaluateHaps(const GRAPH::ReadSequenceList& list, const std::vector<const char*>& haplotypeBases,
                                 std::vector<HapCoverInfo>& out) {
  out.clear();
  const size_t nHap = haplotypeBases.size();
  const size_t nSeq = list.sequences.size();
  if (nHap == 0) return;
  std::vector<std::vector<uint32_t>> seqsOf(nHap);
  std::vector<std::vector<uint32_t>> hapsOf(nSeq);
  std::vector<int> coverCount(nSeq, 0);
  std::vector<int> total(nHap, 0), unique(nHap, 0);
  std::vector<bool> dropped(nHap, false);
  std::string text;
  for (size_t r = 0; r < nSeq; r++) {
    const GRAPH::ReadSequence& s = list.sequences[r];
    // The copy supplies the terminating NUL that strstr needs, since a sequence is a range within
    // longer bases. The haplotype strings must be NUL-terminated by the caller. An empty range is
    // found in every haplotype.
    text.assign(s.bases + s.start, static_cast<size_t>(s.stop - s.start));
    for (size_t h = 0; h < nHap; h++) {
      if (!strstr(haplotypeBases[h], text.c_str())) continue;
      seqsOf[h].push_back(static_cast<uint32_t>(r));
      hapsOf[r].push_back(static_cast<uint32_t>(h));
      coverCount[r]++;
      total[h] += s.count;
    }
  }
  auto weight = [&](uint32_t r) { return list.sequences[r].count; };
  for (size_t r = 0; r < nSeq; r++)
    if (coverCount[r] == 1) unique[hapsOf[r][0]] += weight(static_cast<uint32_t>(r));
  // Saved now because the elimination raises unique as competitors disappear.
  const std::vector<int> initialUnique = unique;
  for (size_t round = 0; round < nHap; round++) {
    int worst = -1;
    for (size_t h = 0; h < nHap; h++) {
      if (dropped[h]) continue;
      // Ties on unique weight go to the lower total, then to the lower index, so the result is
      // deterministic.
      if (worst < 0 || unique[h] < unique[size_t(worst)] ||
          (unique[h] == unique[size_t(worst)] && total[h] < total[size_t(worst)]))
        worst = static_cast<int>(h);
    }
    QM_REQUIRE(worst >= 0);
    size_t w = static_cast<size_t>(worst);
    dropped[w] = true;
    out.push_back(HapCoverInfo{worst, total[w], initialUnique[w], unique[w], 0});
    for (uint32_t r : seqsOf[w]) {
      // Once a count falls to 1, a single remaining haplotype holds the sequence and takes over
      // its weight. Say A holds sequences of weight 3 and 5, and B only the second: B is dropped
      // first with unique weight 0, and A rises from 3 to 8.
      if (--coverCount[r] != 1) continue;
      for (uint32_t h : hapsOf[r]) {
        if (!dropped[h]) {
          unique[h] += weight(r);
          break;
        }
      }
    }
  }
  QM_REQUIRE(out.size() == nHap);
  // Every haplotype has been dropped by now, so no sequence may still count several holders.
  for (size_t r = 0; r < nSeq; r++) QM_REQUIRE(coverCount[r] < 2);
  std::reverse(out.begin(), out.end());
  int acc = 0;
  for (HapCoverInfo& c : out) {
    // Each covered sequence was credited to its last remaining holder, so the final sum is the
    // weight of all sequences found in at least one haplotype.
    acc += c.uniqueCover;
    c.accumulatedCover = acc;
  }
}
