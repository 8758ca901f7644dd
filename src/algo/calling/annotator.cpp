/*
 * Registers annotator builders by header ID, picks the one that serves an ID for an algo, and
 * gives annotators their filtered writes into the header and the record. A builder's constructor
 * feeds its header-line table through register_annotator_rows into the INFO or FORMAT registry,
 * and best_annotator_builder searches one of them. An annotator walks the same table to describe
 * its enabled IDs, and its setters drop a value whose ID is not enabled.
 */
#include "algo/calling/annotator.h"

#include <cstdarg>

#include "vcf/vcf_header.h"

AnnotatorRegistry& infoAnnotatorRegistry() {
  static AnnotatorRegistry registry;
  return registry;
}

AnnotatorRegistry& formatAnnotatorRegistry() {
  static AnnotatorRegistry registry;
  return registry;
}

void register_annotator_rows(const AnnotationHeaderLine* lines, AnnotatorBuilder* builder) {
  for (const AnnotationHeaderLine* l = lines; l && l->id; ++l) {
    AnnotatorRegistry& r = l->kind == 1 ? infoAnnotatorRegistry() : formatAnnotatorRegistry();
    // multimap::insert puts an equal key after the ones already there
    r.insert({l->id, builder});
  }
}

AnnotatorBuilder* best_annotator_builder(const AnnotatorRegistry& registry, const std::string& id,
                                         const Algo* algo) {
  AnnotatorBuilder* best = nullptr;
  // Starting at 0 with a strict comparison rejects scores of 0 or less and keeps the earlier of
  // two equals: scores 1, 10, 10 select the second builder.
  int bestScore = 0;
  auto [first, last] = registry.equal_range(id);
  for (auto it = first; it != last; ++it) {
    int s = it->second->score(algo);
    if (s > bestScore) {
      bestScore = s;
      best = it->second;
    }
  }
  return best;
}

void Annotator::addHeaderLines(VCFHeader& header) {
  for (const AnnotationHeaderLine* l = lines; l && l->id; ++l) {
    if (l->kind == 1) {
      header.removeInfo(l->id);
      if (infoIds.count(l->id)) header.addInfo(l->id, l->number, l->type, l->description);
    } else {
      header.removeFormat(l->id);
      if (formatIds.count(l->id)) header.addFormat(l->id, l->number, l->type, l->description);
    }
  }
}

void Annotator::setInfo(VCFRecord& record, const char* id, const char* fmt, ...) const {
  // Leaves before va_start, which must be paired with va_end in the same function.
  if (!infoIds.count(id)) return;
  va_list args;
  va_start(args, fmt);
  record.addInfoV(id, fmt, args);
  va_end(args);
}

void Annotator::setInfoInt(VCFRecord& record, const char* id, const int& value) const {
  if (infoIds.count(id)) record.addInfoInt(id, value);
}

void Annotator::setInfoDouble(VCFRecord& record, const char* id, const double& value) const {
  if (infoIds.count(id)) record.addInfoDouble(id, value);
}

void Annotator::setFormat(VCFRecord& record, const char* sample, const char* id, const char* fmt, ...) const {
  if (!formatIds.count(id)) return;
  va_list args;
  va_start(args, fmt);
  record.addFormatV(sample, id, fmt, args);
  va_end(args);
}
