/*
 * Gathers read names from option text, text files and LMDB files into include and exclude sets,
 * then looks up each read's name in them. parseOptions() fills local lists and hands them to the
 * filter at the end, so an exception from opening an LMDB file leaves the filter's sets as they
 * were. apply() goes through the exclude sets first, and what it does on a hit depends on
 * markFlags. Options must be parsed before cloning, because a clone receives the sets that exist
 * at that moment.
 */
#include "reads/filters/read_name_filter.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "base/errfmt.h"
#include "base/string_split.h"
#include "reads/filters/filter_registry.h"

namespace {

constexpr size_t kNameDbMapSize = 10485760;  // 10 MiB; read-only use keeps the file's own

// The match is case-sensitive, so "names.DB" is read as a text file. The size test keeps the
// subtraction from wrapping around on short names.
bool ends_with_db(const std::string& s) { return s.size() >= 3 && s.compare(s.size() - 3, 3, ".db") == 0; }

using SetList = std::vector<std::unique_ptr<StringSetBase>>;

StringHashSet* first_hash_set(const SetList& list) {
  for (const auto& s : list)
    if (auto* h = dynamic_cast<StringHashSet*>(s.get())) return h;
  return nullptr;
}

}  // namespace

bool ReadNameFilter::parseOptions(const char* options) {
  if (!options) return true;
  bool ok = true;
  SetList include, exclude;
  std::vector<std::string> groups;
  split_string_list(options, ";", groups);
  for (const std::string& group : groups) {
    std::map<std::string, std::string> items;
    split_key_value_map(group.c_str(), ",", "=", items);
    // A group without include= or exclude= names reads to keep. In
    // "read_name=a;exclude=true,read_name=b", a is included and b excluded.
    bool isInclude = true;
    for (const auto& [key, value] : items) {
      if (key == "include" || key == "exclude") {
        bool v;
        if (strcasecmp(value.c_str(), "true") == 0)
          v = true;
        else if (strcasecmp(value.c_str(), "false") == 0)
          v = false;
        else {
          std::fputs(ERRFMT("%s: Invalid %s value %s\n", name.c_str(), key.c_str(), value.c_str()), stderr);
          ok = false;
          continue;
        }
        isInclude = key == "include" ? v : !v;
      } else if (key == "mark_dup") {
        // markFlags belongs to the whole filter, so mark_dup in one group holds for the exclude
        // sets of all groups.
        markFlags = 0x400;
      }
    }
    SetList& sets = isInclude ? include : exclude;
    // Groups of the same kind share one hash set. It is created on first need, so a group of .db
    // files alone adds no empty set to be searched.
    StringHashSet* hash = first_hash_set(sets);
    auto hashSet = [&]() {
      if (!hash) {
        sets.emplace_back(hash = new StringHashSet());
      }
      return hash;
    };
    for (const auto& [key, value] : items) {
      if (key == "include" || key == "exclude" || key == "mark_dup") continue;
      if (key != "read_name" && key != "read_name_file") {
        std::fputs(ERRFMT("%s: Unknown option %s\n", name.c_str(), key.c_str()), stderr);
        ok = false;
        continue;
      }
      if (value.empty()) {
        std::fputs(ERRFMT("%s: Empty %s param\n", name.c_str(), key.c_str()), stderr);
        ok = false;
        continue;
      }
      std::vector<std::string> list;
      split_string_list(value.c_str(), "|", list);
      if (key == "read_name") {
        for (const std::string& n : list) hashSet()->add(n.c_str());
        continue;
      }
      for (const std::string& file : list) {
        if (ends_with_db(file)) {
          sets.emplace_back(new StringMdbSet(file, "r", kNameDbMapSize));
          continue;
        }
        if (!hashSet()->addFromFile(file.c_str())) {
          // Taken at once, before building the message can change errno.
          int e = errno;
          std::fputs(ERRFMT("%s: Failed to open file %s, %s\n", name.c_str(), file.c_str(), std::strerror(e)),
                     stderr);
          ok = false;
          break;
        }
      }
    }
  }
  for (auto& s : include) includeSets.emplace_back(std::move(s));
  for (auto& s : exclude) excludeSets.emplace_back(std::move(s));
  return ok;
}

Read* ReadNameFilter::apply(Read* read) {
  for (const auto& set : excludeSets) {
    if (!set->contains(read->name)) continue;
    if (markFlags == 0) return nullptr;
    if (auto* bamRead = dynamic_cast<BAMRead*>(read)) {
      // The flag is changed in the read's own record. The cached BI and BD positions are cleared
      // and fromBam() then reads the record again, so that the read's fields follow it.
      bamRead->bam.core.flag |= static_cast<uint16_t>(markFlags);
      bamRead->bi_offset = 0;
      bamRead->bd_offset = 0;
      bamRead->fromBam(&bamRead->bam);
      return read;
    }
    bam1_t* rec = bam_record_new();
    BAMRead* marked = nullptr;
    try {
      read->toBam(rec);
      rec->core.flag |= static_cast<uint16_t>(markFlags);
      marked = new BAMRead(rec, read->rg, 0);
    } catch (...) {
      bam_record_free(rec);
      throw;
    }
    // Other kinds of read are turned into a BAMRead through a scratch record, freed on both paths.
    // A marked read is returned without a look at the include sets.
    bam_record_free(rec);
    return marked;
  }
  // Without include sets, a read that was not excluded is kept. An include set that holds no names
  // is different: it matches nothing.
  if (includeSets.empty()) return read;
  for (const auto& set : includeSets)
    if (set->contains(read->name)) return read;
  return nullptr;
}

std::unique_ptr<ReadTransform> ReadNameFilter::clone(FAHandle*) const { return std::make_unique<ReadNameFilter>(*this); }

static TemplateReadFilterBuilder<ReadNameFilter> read_name_builder("ReadNameFilter", "__INTERNAL__");
