/*
 * Reads a tab-separated transcript table, keeps the coding rows and answers which transcripts or
 * genes meet a range. load() checks a row in full before linking it into storage_, genes_ and
 * chroms_, then rebuilds the gene list and the totals. storage_ owns the transcripts, and the two
 * maps hold plain pointers to them. findTranscripts() searches one chromosome's list, and
 * findGenes() reduces its result to gene numbers.
 */
#include "genome/refseq.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/report.h"
#include "io/stdio_file.h"

namespace {

constexpr size_t kColumns = 16;
const char* const kCompleteness[] = {"none", "unk", "incmpl", "cmpl"};

// strtol stops at the first character that is no digit, so this can read a number from the middle
// of a comma list. Text without a number gives 0.
int32_t to_int(const char* text) { return static_cast<int32_t>(strtol(text, nullptr, 10)); }

// Completeness code of a word, or -1.
int completeness(const char* word) {
  // The index is the code, so the order of the words matters: load() takes 2 and above as complete
  // enough for a coding transcript.
  for (int i = 0; i < 4; ++i)
    if (strcmp(word, kCompleteness[i]) == 0) return i;
  return -1;
}

// The numbers between commas, cut to max entries. refGene lists end in a
// comma; the empty text after it is no entry, so a list can never be padded
// to the exon count with a made-up 0.
std::vector<int32_t> to_list(const char* text, int32_t max) {
  std::vector<int32_t> out;
  const char* p = text;
  // The signed comparison makes a negative max give an empty list; compared as unsigned it would
  // be a huge limit.
  while (*p != '\0' && static_cast<int64_t>(out.size()) < max) {
    out.push_back(to_int(p));
    const char* comma = strchr(p, ',');
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return out;
}

}  // namespace

bool RefSeqTable::load(const char* path) {
  FilePtr file(fopen(path, "r"));
  if (!file) {
    QM_REPORT("Failed to open RefSeq file %s, %s\n", path, strerror(errno));
    return false;
  }
  char* buf = nullptr;  // getdelim's line buffer, freed after the loop
  size_t cap = 0;
  std::vector<char*> cols;
  bool ok = true;
  ssize_t n;
  // The buffer is reused for each row, so the pointers in cols last for one pass and whatever is
  // kept must be copied out.
  while ((n = getdelim(&buf, &cap, '\n', file.get())) >= 0) {
    if (buf[0] == '#') continue;
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
    // Copied before the tabs become NUL, so that error messages can show the whole row.
    const std::string line(buf, static_cast<size_t>(n));
    cols.clear();
    for (char* p = buf;;) {
      cols.push_back(p);
      char* tab = strchr(p, '\t');
      if (tab == nullptr) break;
      *tab = '\0';
      p = tab + 1;
    }
    // Columns up to index 15 are read below, and further ones are ignored. An empty line counts as
    // one column and fails the load.
    if (cols.size() < kColumns) {
      QM_REPORT("Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n", path);
      ok = false;
      break;
    }
    auto t = std::make_unique<RefSeqTranscript>();
    t->bin = to_int(cols[0]);
    t->name = cols[1];
    t->strand = strcmp(cols[3], "+") == 0 ? -1 : 1;
    t->txStart = to_int(cols[4]);
    t->txEnd = to_int(cols[5]);
    t->cdsStart = to_int(cols[6]);
    t->cdsEnd = to_int(cols[7]);
    t->exonCount = to_int(cols[8]);
    t->exonStarts = to_list(cols[9], t->exonCount);
    t->exonEnds = to_list(cols[10], t->exonCount);
    t->score = to_int(cols[11]);
    t->cdsStartStat = completeness(cols[13]);
    t->cdsEndStat = completeness(cols[14]);
    t->exonFrames = to_list(cols[15], t->exonCount);
    if (t->cdsStartStat < 0 || t->cdsEndStat < 0) {
      QM_REPORT("Unknown cds stat descr at line \"%s\" in RefSeq file %s\n", line.c_str(), path);
      ok = false;
      break;
    }
    const size_t exons = static_cast<size_t>(t->exonCount < 0 ? 0 : t->exonCount);
    // "10,20," with an exonCount of 3 gives two entries and is refused here. Later code can thus
    // index the three lists together.
    if (t->exonCount < 0 || t->exonStarts.size() != exons || t->exonEnds.size() != exons ||
        t->exonFrames.size() != exons) {
      QM_REPORT(
          "Exon starts or ends or frames count does not match exonCount at line \"%s\" in RefSeq "
          "file %s\n",
          line.c_str(), path);
      ok = false;
      break;
    }
    const bool coding = t->cdsStartStat >= 2 && t->cdsEndStat >= 2 && t->cdsStart != t->cdsEnd;
    // Dropped only after the checks above, so a malformed row fails the load even when it is not
    // coding.
    if (!coding) continue;
    auto [git, new_gene] = genes_.try_emplace(cols[12]);
    RefSeqGene& gene = git->second;
    if (new_gene) {
      gene.name = cols[12];
      // The new gene is already in the map, so the first gets 0 and the third gets 2. Numbers have
      // no gaps and continue over a further load().
      gene.number = static_cast<int32_t>(genes_.size() - 1);
    }
    // Map nodes do not move on insertion, so this pointer and the chromosome key's c_str() below
    // stay valid as the table grows.
    t->gene = &gene.number;
    gene.transcripts.push_back(t.get());
    auto cit = chroms_.try_emplace(cols[2]).first;
    t->chrom = cit->first.c_str();
    cit->second.push_back(t.get());
    storage_.push_back(std::move(t));
  }
  free(buf);
  // getdelim returns -1 both at the end of the file and on a read error; ferror tells them apart.
  if (ok && ferror(file.get())) {
    QM_REPORT("Failed to read RefSeq file %s, %s\n", path, strerror(errno));
    ok = false;
  }
  // Done after a failed row too, so the list and totals match the transcripts that stay.
  geneList_.assign(genes_.size(), nullptr);
  for (auto& [name, gene] : genes_) geneList_[gene.number] = &gene;
  transcriptCount_ = static_cast<int32_t>(storage_.size());
  exonCount_ = 0;
  for (const auto& t : storage_) exonCount_ += t->exonCount;
  return ok;
}

std::vector<const RefSeqTranscript*> RefSeqTable::findTranscripts(const char* chrom, int64_t start,
                                                                  int64_t end) const {
  std::vector<const RefSeqTranscript*> out;
  auto it = chroms_.find(chrom);
  if (it == chroms_.end()) return out;
  for (const RefSeqTranscript* t : it->second) {
    // A cheap test on the whole transcript comes first. With exons [100, 200) and [300, 400), the
    // query [220, 280) passes it but meets no exon, so the transcript is left out.
    if (!(t->txStart < end && start < t->txEnd)) continue;
    for (size_t e = 0; e < t->exonStarts.size() && e < t->exonEnds.size(); ++e) {
      if (t->exonStarts[e] < end && start < t->exonEnds[e]) {
        out.push_back(t);
        break;
      }
    }
  }
  return out;
}

bool RefSeqTable::findGenes(const char* chrom, int64_t start, int64_t end, bool multiple,
                            std::vector<int32_t>& genes) const {
  genes.clear();
  for (const RefSeqTranscript* t : findTranscripts(chrom, start, end)) {
    const int32_t g = *t->gene;
    bool seen = false;
    // Transcripts of genes 4, 7, 4 give 4, 7, or 4, 7, 4 with multiple set.
    for (int32_t k : genes) seen |= k == g;
    if (multiple || !seen) genes.push_back(g);
  }
  return !genes.empty();
}
