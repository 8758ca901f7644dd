/*
 * Checks per-sample medians of base quality, distance from the read end, fragment length and
 * mapping quality over the reads that support an allele. Cases are written as SAM text, parsed
 * into reads and paired with likelihood rows, one column per allele. MFRL lists REF first and then
 * the ALTs, while the other three fields list ALTs alone. The parsed reads own the data that the
 * clips point to, so they must outlive the annotate call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "annotator_test_util.h"
#include "reads/read.h"
#include "reads/read_clip.h"
#include "support/sam_reads.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::vector<double> kRef = {0, -5}, kAlt = {-5, 0};

// A read of quality 30 throughout but offset `mark`, which has quality bq.
struct MedianRead {
  Locus start;  // 0-based
  std::string cigar;
  int len;
  // Placing the distinct quality at the offset where the site should fall shows whether the right
  // base was read: a wrong offset would report 30.
  int mark, bq;
  int mapq;
  int isize;
  std::vector<double> row;
};

// "ID=v,v;..." of one sample's FORMAT fields in the annotator's table order.
std::string format_text(VCFRecord& rec, const Annotator& a, const std::string& sample) {
  // Walking the annotator's table, which ends at a null id, fixes the field order regardless of
  // how the record stores them. Looking up with find avoids creating an entry for an absent
  // sample.
  std::string out;
  for (const AnnotationHeaderLine* l = a.lines; l->id; ++l) {
    auto si = rec.format.find(sample);
    if (si == rec.format.end() || !si->second.count(l->id)) continue;
    const auto& v = si->second.at(l->id);
    if (!out.empty()) out += ';';
    out += l->id;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "=") + v[i];
  }
  return out;
}

}  // namespace

TEST(MedianMetricsAnnotator, MediansOfTheSupportingReads) {
  struct Case {
    const char* name;
    std::vector<MedianRead> reads;
    // The site is at 0-based 99. A read from 4 has it at offset 95 of 100, 4 bases from the far
    // end, hence MPOS=4. Fragment lengths lose their sign, and an even count averages the middle
    // pair: (200 + 301) / 2 rounds up to 251. Reads with a NaN row, MAPQ 0 or 255, or a 0.2 gap
    // carry length 900 and quality 2, so counting them would shift the medians. A read without a
    // base at the site still gives its fragment length and mapping quality.
    std::string expected;  // sample s1; s2 never has reads
  } cases[] = {
      {"fragment lengths 100..400",
       {{90, "20M", 20, 9, 30, 60, 100, kRef}, {90, "20M", 20, 9, 30, 60, -200, kRef},
        {90, "20M", 20, 9, 30, 60, 300, kRef}, {90, "20M", 20, 9, 30, 60, 400, kRef}},
       "MBQ=0;MPOS=0;MFRL=250,0;MMQ=0"},
      {"even count rounds up",
       {{90, "20M", 20, 9, 30, 60, 100, kRef}, {90, "20M", 20, 9, 30, 60, 200, kRef},
        {90, "20M", 20, 9, 30, 60, 301, kRef}, {90, "20M", 20, 9, 30, 60, -400, kRef}},
       "MBQ=0;MPOS=0;MFRL=251,0;MMQ=0"},
      {"site at offset 10 of 100", {{89, "100M", 100, 10, 33, 50, -300, kAlt}}, "MBQ=33;MPOS=10;MFRL=0,300;MMQ=50"},
      {"site at offset 95 of 100", {{4, "100M", 100, 95, 33, 50, 300, kAlt}}, "MBQ=33;MPOS=4;MFRL=0,300;MMQ=50"},
      {"odd count and reads that support nothing",
       {{89, "100M", 100, 10, 20, 40, 300, kAlt}, {89, "100M", 100, 10, 25, 50, 310, kAlt},
        {89, "100M", 100, 10, 35, 60, 320, kAlt},
        {89, "100M", 100, 10, 2, 60, 900, {kNaN, 0}}, {89, "100M", 100, 10, 2, 0, 900, kAlt},
        {89, "100M", 100, 10, 2, 255, 900, kAlt}, {89, "100M", 100, 10, 2, 60, 900, {0, -0.2}}},
       "MBQ=25;MPOS=10;MFRL=0,310;MMQ=50"},
      // the first aligned base stands at the site, not the first clipped one
      {"site at the start after a soft clip", {{99, "5S10M", 15, 5, 12, 60, 200, kAlt}},
       "MBQ=12;MPOS=0;MFRL=0,200;MMQ=60"},
      {"site on soft-clipped bases", {{101, "5S10M", 15, 3, 12, 60, 200, kAlt}}, "MBQ=12;MPOS=0;MFRL=0,200;MMQ=60"},
      {"site in a deletion", {{95, "4M2D6M", 10, 4, 12, 60, 200, kAlt}}, "MBQ=0;MPOS=0;MFRL=0,200;MMQ=60"},
      // 4M from 92, 2D over 96..97: the site's base is offset 5
      {"site after a deletion", {{92, "4M2D6M", 10, 5, 12, 60, 200, kAlt}}, "MBQ=12;MPOS=2;MFRL=0,200;MMQ=60"},
      {"read ending before the site", {{80, "19M", 19, 5, 12, 60, 200, kAlt}}, "MBQ=0;MPOS=0;MFRL=0,200;MMQ=60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "@SQ\tSN:chr1\tLN:1000\n";
    std::vector<double> lk;
    for (const MedianRead& r : c.reads) {
      // '?' is quality 30 in the offset-33 encoding, the same offset used for the marked base
      // below.
      std::string qual(static_cast<size_t>(r.len), '?');
      qual[static_cast<size_t>(r.mark)] = static_cast<char>(r.bq + 33);
      // SAM positions are 1-based, so the 0-based start goes up by one.
      text += "r\t0\tchr1\t" + std::to_string(r.start + 1) + "\t" + std::to_string(r.mapq) + "\t" + r.cigar +
              "\t=\t1\t" + std::to_string(r.isize) + "\t" + std::string(static_cast<size_t>(r.len), 'A') + "\t" +
              qual + "\n";
      lk.insert(lk.end(), r.row.begin(), r.row.end());
    }
    samtext::SamReads sam(text);
    // The whole read group belongs to sample s1, which leaves s2 with zeros in all four fields.
    sam.group.sampleIndex = 0;
    std::vector<ReadClip> clips(sam.reads.size());
    for (size_t i = 0; i < clips.size(); ++i) clips[i].read = sam.reads[i].get();
    AnnotSite site("A", {"G"}, 2);
    site.ctx.readClips = &clips;
    site.ctx.readLikelihoods = lk.data();
    auto a = annotator_for("MBQ", false);
    VCFRecord rec;
    a->annotate(rec, site.ctx);
    EXPECT_EQ(format_text(rec, *a, "s1"), c.expected);
    EXPECT_EQ(format_text(rec, *a, "s2"), "MBQ=0;MPOS=0;MFRL=0,0;MMQ=0");
  }
}

TEST(MedianMetricsAnnotator, DroppedAltsAndPileupCallers) {
  samtext::SamReads sam("@SQ\tSN:chr1\tLN:1000\n"
                        "a\t0\tchr1\t90\t40\t20M\t=\t1\t150\tAAAAAAAAAAAAAAAAAAAA\t????????????????????\n"
                        "b\t0\tchr1\t90\t50\t20M\t=\t1\t250\tAAAAAAAAAAAAAAAAAAAA\t????????????????????\n");
  sam.group.sampleIndex = 0;
  std::vector<ReadClip> clips(2);
  clips[0].read = sam.reads[0].get();
  clips[1].read = sam.reads[1].get();
  // columns REF, G, dropped, C: the dropped column takes no part
  std::vector<double> lk = {-5, 0, 9, -5, -5, -5, 9, 0};
  AnnotSite site("A", {"G", "", "C"});
  site.ctx.readClips = &clips;
  site.ctx.readLikelihoods = lk.data();
  auto a = annotator_for("MBQ", false);
  VCFRecord rec;
  a->annotate(rec, site.ctx);
  // Both reads start at 0-based 89, which puts the site at offset 10 of 20; the far end is nearer,
  // at 20 - 1 - 10 = 9.
  EXPECT_EQ(format_text(rec, *a, "s1"), "MBQ=30,30;MPOS=9,9;MFRL=0,150,250;MMQ=40,50");

  std::list<Read*> pileup = {sam.reads[0].get()};
  AnnotSite pile("A", {"G"});
  pile.ctx.pileup = &pileup;
  VCFRecord none;
  a->annotate(none, pile.ctx);
  // With a pileup and no clips, not even zero-filled fields are written.
  EXPECT_TRUE(none.format.empty());
}
