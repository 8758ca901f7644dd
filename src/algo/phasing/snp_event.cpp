/*
 * Turns the REF, ALT and GT text of a VCF record into a single-base site and its allele numbers.
 * The heterozygosity test fetches GT through the text lookup and takes a missing allele as 0,
 * while the strict parser is handed its text and rejects one.
 */
#include "algo/phasing/snp_event.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace PHASER {

// On false, ev is partly filled: chr and pos are already the record's, and a REF of several bases
// leaves the old ref and alts.
bool assignSNPEvent(SNPEvent& ev, const VCFCache::Event& record) {
  ev.chr.assign(record.line);
  ev.pos = static_cast<int32_t>(record.start);
  if (record.columnLength(1) != 1) return false;
  ev.ref = record.column(1)[0];
  ev.alts.clear();
  const char* alt = record.column(2);
  const uint32_t n = record.columnLength(2);
  if (n == 1 && alt[0] == '.') return true;
  uint32_t i = 0;
  while (i < n) {
    uint32_t j = i;
    while (j < n && alt[j] != ',') ++j;
    if (j - i != 1) return false;
    ev.alts.push_back(alt[i]);
    // For "A,C", i goes 0, 2, 4 and so ends past n = 3.
    i = j + 1;
    // A trailing ',' leaves an empty last piece, which is not one base.
    if (j + 1 == n) return false;
  }
  return n > 0;
}

std::string getGenotypeText(const VCFCache::Event& record) {
  VCFFieldIterator it;
  for (it.init(&record, 0); it.index >= 0; it.next()) {
    if (it.keyLen != 2 || std::strncmp(it.key, "GT", 2) != 0) continue;
    return it.value ? std::string(it.value, static_cast<size_t>(it.valueLen)) : std::string();
  }
  return std::string();
}

bool isHetGenotype(const SNPEvent& ev, const VCFCache::Event& record) {
  if (ev.alts.size() > 2) return false;
  const std::string gt = getGenotypeText(record);
  long alleles[2] = {0, 0};
  int n = 0;
  size_t from = 0;
  for (;;) {
    const size_t cut = gt.find_first_of("/|", from);
    const std::string piece = gt.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
    // Stops a third piece, as in "0/1/1", before it is written past alleles[1].
    if (n == 2) return false;
    alleles[n++] = std::strtol(piece.c_str(), nullptr, 10);
    if (cut == std::string::npos) break;
    from = cut + 1;
  }
  return n == 2 && alleles[0] != alleles[1];
}

bool genotypeAlleles(std::string_view gt, std::vector<int>& alleles) {
  alleles.clear();
  for (;;) {
    const size_t cut = gt.find_first_of("/|");
    const std::string_view piece = gt.substr(0, cut);
    int a = 0;
    const auto [end, err] = std::from_chars(piece.data(), piece.data() + piece.size(), a);
    // The end check rejects "1x", which from_chars alone would read as 1; "0/." fails with 0
    // already in alleles.
    if (piece.empty() || err != std::errc() || end != piece.data() + piece.size() || a < 0) return false;
    alleles.push_back(a);
    if (cut == std::string_view::npos) return true;
    gt.remove_prefix(cut + 1);
  }
}

}  // namespace PHASER
