// The flow-read transform: gap qualities from tp and t0, base qualities,
// OQ handling, room reserved through extraSize, and inconsistent tags.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "reads/filters/filter_registry.h"
#include "reads/filters/flow_read_filter.h"
#include "support/sam_reads.h"

namespace {

// Builds small records with flow tags, runs the UltimaReadFilter transform on them and checks the
// rewritten qualities and tags. A test describes a read as plain text and numbers, turns it into a
// BAM record, and wraps that in a BAMRead with as many spare bytes as the filter asks for, or
// none. The transform edits the read in place, so the tests inspect the same object afterwards,
// including the parts that must survive when tags are added or removed.
struct FlowRead {
  std::string seq = "AAAAC";
  // Plain Phred numbers without the 33 added in text, so 30 here is '?' in an OQ tag.
  std::vector<uint8_t> quals = {30, 20, 25, 35, 40};
  std::string tags = "tp:B:c,0,-2,1,3,0";  // space-separated SAM aux fields
};

// Makes one fully aligned record whose CIGAR follows from the sequence length. Tags are split at
// whitespace, so a tag value cannot contain a blank, and they are stored in the order given.
testrec::RecordPtr record(const FlowRead& fr) {
  testrec::Spec s;
  s.cigar = std::to_string(fr.seq.size()) + "M";
  s.seq = fr.seq;
  s.qual = fr.quals;
  std::stringstream ss(fr.tags);
  std::string field;
  while (ss >> field) {
    auto bytes = samtext::aux_field(field);
    s.aux.insert(s.aux.end(), bytes.begin(), bytes.end());
  }
  return testrec::make(s);
}

// Null options give the defaults. The clone is returned and the prototype is destroyed here, so
// the clone must not depend on it.
std::unique_ptr<ReadFilter> flow_filter(const char* options = nullptr) {
  std::unique_ptr<ReadFilter> proto(find_read_filter_builder("UltimaReadFilter")->create("UltimaReadFilter", options));
  EXPECT_TRUE(proto);
  return std::unique_ptr<ReadFilter>(proto->clone(nullptr));
}

std::string quals_of(const Read& r) {
  std::string out;
  for (int i = 0; i < r.len; i++) out += std::to_string(r.quals[i]) + (i + 1 < r.len ? "," : "");
  return out;
}

// An absent tag and a tag that is not a string give different markers, so a test can expect the
// absence and a wrong type still shows up as a failure.
std::string tag(BAMRead& r, const char* name) {
  const uint8_t* v = bam_aux_find(&r.bam, name);
  if (!v) return "<none>";
  const char* s = bam_aux_value_string(v);
  return s ? s : "<not a string>";
}

// The tags in record order.
std::string tag_names(BAMRead& r) {
  std::vector<uint8_t*> fields;
  bam_aux_list(&r.bam, fields);
  std::string out;
  for (uint8_t* f : fields) out += std::string(reinterpret_cast<char*>(f), 2) + " ";
  return out;
}

struct Case {
  const char* what;
  const char* options;
  FlowRead read;
  const char* quals;
  const char* bi;
  const char* bd;
};

TEST(UltimaReadFilter, GapAndBaseQualitiesFromFlowTags) {
  // '+' is 10: t0 values are Phred+33 characters.
  const Case cases[] = {
      // Run AAAA: F 6, half 2; tp -2 in the first half sets BI = 20+6+33
      // (';'); the positive tp lies in the second half, BD stays 40+33 ('I').
      {"negative tp", nullptr, {}, "26,26,26,26,40", ";;;;I", "IIIII"},
      // With t0 and no positive tp in the first half: BD = t0[e-1] + F.
      // ('/' + 6 = '5' over AAAA, '5' + 0 over C).
      {"t0 without positive tp", nullptr, {.tags = "tp:B:c,0,-2,1,3,0 t0:Z:+++/5"}, "20,20,20,20,20",
       ";;;;I", "55555"},
      // Run GG with tp +2 at its start: F 3, q from Q 30 and t0 30 is 27,
      // BD = 27+3+33 ('?'); the single T takes t0's 'I'.
      {"positive tp with t0", nullptr, {.seq = "GGT", .quals = {30, 10, 40}, .tags = "tp:B:c,2,0,0 t0:Z:??I"},
       "30,30,40", "III", "??I"},
      {"flat base quality 0 leaves qualities", "flat_base_qual=0", {}, "30,20,25,35,40", ";;;;I", "IIIII"},
      {"flat base quality", "flat_base_qual=50,flat_ins_qual=10,flat_del_qual=20", {}, "50,50,50,50,50",
       ";;;;+", "55555"},
      {"no tp: unchanged", nullptr, {.tags = "BI:Z:xxxxx"}, "30,20,25,35,40", "xxxxx", "<none>"},
      {"existing BI and BD replaced", nullptr, {.tags = "BI:Z:!!!!! tp:B:c,0,-2,1,3,0 BD:Z:!!!!!"},
       "26,26,26,26,40", ";;;;I", "IIIII"},
  };
  // When tp is present and no flat base quality is set, each expected base quality is the smaller
  // of the BI and BD values at that base. In the first case the run has BI ';' (26) and BD 'I'
  // (40), giving 26; with t0, BD '5' (20) is smaller and gives 20. The flat options replace the
  // default of 40: flat_ins_qual=10 turns the last BI from 'I' into '+'.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rec = record(c.read);
    auto f = flow_filter(c.options);
    // The spare room is asked for before the read is built, from the raw record, as the caller has
    // to reserve it up front.
    BAMRead r(rec.get(), nullptr, f->extraSize(nullptr, rec.get()));
    EXPECT_EQ(f->apply(&r), &r);
    EXPECT_EQ(quals_of(r), c.quals);
    EXPECT_EQ(tag(r, "BI"), c.bi);
    EXPECT_EQ(tag(r, "BD"), c.bd);
    // The tags sit behind the bases in the record, so inserting them must leave the sequence as it
    // was.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.getBases()), r.len), c.read.seq);
  }
}

TEST(UltimaReadFilter, NewTagsFollowTheOldOnesAndRoomIsReservedOrMade) {
  FlowRead fr;
  fr.tags = "RG:Z:g tp:B:c,0,-2,1,3,0";
  auto rec = record(fr);
  auto f = flow_filter("keep_oq=true");
  // Three new string tags, BI, BD and OQ, each with 5 characters plus 4 bytes: two for the name,
  // one for the type and one for the closing null. That makes 27 bytes.
  EXPECT_EQ(f->extraSize(nullptr, rec.get()), 3 * (5 + 4));
  // This mode adds no tag, so it needs no room.
  EXPECT_EQ(flow_filter("use_oq=true")->extraSize(nullptr, rec.get()), 0);

  BAMRead reserved(rec.get(), nullptr, f->extraSize(nullptr, rec.get()));
  const uint8_t* before = reserved.bam.data;
  f->apply(&reserved);
  EXPECT_EQ(reserved.bam.data, before);  // the reserved room was enough

  // With no spare room the transform has to make some itself; the loop below expects the same
  // result as for the reserved read.
  BAMRead tight(rec.get(), nullptr, 0);
  f->apply(&tight);
  for (BAMRead* r : {&reserved, &tight}) {
    EXPECT_EQ(tag_names(*r), "RG tp BI BD OQ ");
    // The original qualities 30,20,25,35,40 plus 33 as characters, so OQ must be saved before the
    // base qualities are rewritten.
    EXPECT_EQ(tag(*r, "OQ"), "?5:DI");
    EXPECT_EQ(quals_of(*r), "26,26,26,26,40");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->getBases()), 5), "AAAAC");
    // Name, bases and tag strings are read through the object again, because pointers into the old
    // record data would be stale once that data had moved.
    EXPECT_STREQ(r->name, "r1");
    EXPECT_STREQ(r->getInsertionQuals(), ";;;;I");
  }
  EXPECT_EQ(reserved.bam.data_len, tight.bam.data_len);
  // Byte equality shows that the way the room was obtained leaves no trace in the record.
  EXPECT_EQ(0, std::memcmp(reserved.bam.data, tight.bam.data, tight.bam.data_len));
}

TEST(UltimaReadFilter, OriginalQualitiesMode) {
  FlowRead fr;
  fr.tags = "OQ:Z:+++++ BI:Z:aaaaa XX:Z:k BD:Z:bbbbb";
  auto rec = record(fr);
  struct Row {
    const char* options;
    const char* tags;
  } rows[] = {{"use_oq=true", "XX "}, {"use_oq=true,remove_oq=false", "OQ XX "},
              {"remove_bi_bd=false,use_oq=TRUE", "BI XX BD "}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options);
    // No spare room is needed, as this mode only removes tags.
    BAMRead r(rec.get(), nullptr, 0);
    flow_filter(row.options)->apply(&r);
    // '+' is 43, and less 33 that is quality 10 for each base.
    EXPECT_EQ(quals_of(r), "10,10,10,10,10");
    // The remaining tags keep their order. OQ, BI and BD go by default, and each of the two remove
    // options set to false keeps its own tags.
    EXPECT_EQ(tag_names(r), row.tags);
  }
}

TEST(UltimaReadFilter, InconsistentTagsThrow) {
  struct Row {
    const char* options;
    const char* tags;
    const char* message;
  } rows[] = {
      {nullptr, "tp:B:c,0,1", "Error: tp tag length is different from the read length for read r1.\n"},
      {nullptr, "tp:B:c,0,-2,1,3,0 t0:Z:++++", "Error: t0 tag length is different from the read length for read r1.\n"},
      {nullptr, "tp:B:c,0,-2,1,3,0 BI:Z:+", "Error: Read r1 has BI length not consistent with seq length\n"},
      {nullptr, "tp:B:c,0,-2,1,3,0 BD:Z:++++++", "Error: Read r1 has BD length not consistent with seq length\n"},
      {"keep_oq=true", "tp:B:c,0,-2,1,3,0 OQ:Z:+", "Error: Read r1 has OQ length not consistent with seq length\n"},
      {"use_oq=true", "OQ:Z:+", "Error: Read r1 has OQ length not consistent with seq length\n"},
  };
  // The read has 5 bases, so one value or six are both errors. Old BI and BD tags are checked too,
  // although a successful run would replace them.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tags);
    FlowRead fr;
    fr.tags = row.tags;
    auto rec = record(fr);
    BAMRead r(rec.get(), nullptr, 0);
    try {
      flow_filter(row.options)->apply(&r);
      // Reached only when apply() returns normally, which would mean that the mismatch went
      // unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
}

}  // namespace
