// The haplotype BAM writer and its read types: flushing by a bound in
// record order, the merge of shard parts that drops a region the previous
// part already holds, haplotype pseudo-reads and realigned reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/haplotyper_support/hap_reads.h"
#include "assembly/haplotype.h"
#include "sam/read_header.h"
#include "support/process.h"
#include "support/record_builder.h"

namespace {

using testrec::Spec;

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

long size_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// samtools view of the chosen columns, one line per record.
std::string columns(const std::string& bam, const char* cut) {
  ProcessResult r = run_shell("samtools view '" + bam + "' | cut " + cut);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// A merged output samtools reads and whose index it uses: its record
// names in order, and the names a region query finds.
void expect_merged(const std::string& out, const char* names, const char* query, const char* found) {
  EXPECT_EQ(run_shell("samtools quickcheck '" + out + "'").status, 0);
  EXPECT_TRUE(exists(out + ".bai"));
  EXPECT_EQ(columns(out, "-f1 | paste -sd' '"), names);
  ProcessResult r = run_shell("samtools view '" + out + "' " + query + " | cut -f1 | paste -sd' '");
  EXPECT_EQ(r.out, found);
}

struct Fixture {
  TempDir dir;
  ReadHeader merged;
  std::unique_ptr<HapBamWriter> master;

  explicit Fixture(std::map<std::string, std::string> options = {}) {
    merged.contigs = {{"chr1", 0, 100000}, {"chr2", 0, 50000}};
    for (const auto& c : merged.contigs)
      merged.sequences[c.name].tags = {{"SN", c.name}, {"LN", std::to_string(c.end)}};
    OutputHeader description;
    description.programLines = {"@PG\tID:probe\tPN:probe"};
    master = std::make_unique<HapBamWriter>("Probe", merged, description, options);
  }

  // A record with its region tag.
  static bam1_t* record(const std::string& name, int tid, int pos, const std::string& zh, int flag = 0,
                        int mapq = 60) {
    Spec s;
    s.name = name;
    s.tid = tid;
    s.pos = pos;
    s.flag = flag;
    s.mapq = mapq;
    s.cigar = "5M";
    s.aux = testrec::aux_z("ZH", zh);
    return testrec::make(s).release();
  }

  // A part written by a clone from the records, returned by path.
  std::string part(const std::string& name, const std::vector<bam1_t*>& records) {
    HapBamWriter clone(*master);
    std::string path = dir.file(name);
    EXPECT_EQ(clone.open(path), 0);
    for (bam1_t* b : records) clone.push(b);
    clone.close();
    return path;
  }
};

TEST(HapBamWriter, FlushWritesBelowTheBoundInRecordOrder) {
  Fixture f;
  HapBamWriter clone(*f.master);
  std::string path = f.dir.file("part.bam");
  ASSERT_EQ(clone.open(path), 0);
  clone.push(Fixture::record("c", 0, 100, "A90_200_H0"));
  clone.push(Fixture::record("a", 0, 100, "A90_200_H0", 0x10));
  clone.push(Fixture::record("b", 0, 100, "A90_200_H0", 0x40));
  clone.push(Fixture::record("b", 0, 100, "A90_200_H0", 0x40, 20));
  clone.push(Fixture::record("b", 0, 100, "A90_200_H0", 0));
  clone.push(Fixture::record("z", 0, 99, "A90_200_H0", 0x10));
  clone.push(Fixture::record("y", 1, 5, "A0_50_H0"));
  clone.flush(100);
  EXPECT_EQ(clone.queued(), 6u);  // only the record at 99 left
  clone.flush(100);
  EXPECT_EQ(clone.queued(), 6u);
  clone.close();  // a clone writes the rest
  EXPECT_EQ(clone.queued(), 0u);
  EXPECT_EQ(columns(path, "-f1-5"),
            "z\t16\tchr1\t100\t60\n"
            "b\t0\tchr1\t101\t60\n"
            "b\t64\tchr1\t101\t20\n"
            "b\t64\tchr1\t101\t60\n"
            "c\t0\tchr1\t101\t60\n"
            "a\t16\tchr1\t101\t60\n"
            "y\t0\tchr2\t6\t60\n");
  // A part carries no index of its own.
  EXPECT_FALSE(exists(path + ".bai"));
}

TEST(HapBamWriter, RecordsThatTieKeepTheOrderTheyCameIn) {
  // The haplotypes of one region share position, name, flag and MAPQ: only
  // the order they were queued in tells them apart.
  Fixture f;
  HapBamWriter clone(*f.master);
  std::string path = f.dir.file("part.bam");
  ASSERT_EQ(clone.open(path), 0);
  std::string want;
  for (int h = 0; h < 9; ++h) {
    clone.push(Fixture::record("HAPLOTYPE", 0, 300, "A300_400_H" + std::to_string(h), 0x40));
    clone.push(Fixture::record("r" + std::to_string(h), 0, 290 - h, "A200_300_H0"));
    if (h == 4) clone.flush(280);
    want += "A300_400_H" + std::to_string(h) + "\n";
  }
  clone.close();
  ProcessResult r = run_shell("samtools view '" + path + "' | grep HAPLOTYPE | grep -o 'A300_400_H[0-9]'");
  EXPECT_EQ(r.out, want);
}

TEST(HapBamWriter, MergeDropsOnlyTheRegionThePreviousPartHolds) {
  Fixture f;
  std::string out = f.dir.file("out.bam");
  ASSERT_EQ(f.master->open(out), 0);
  EXPECT_EQ(f.master->lastMergedTid(), -2);

  struct Step {
    const char* name;
    std::vector<bam1_t*> records;
    int32_t tid, end;  // state after the merge
  } steps[] = {
      {"the first part is copied whole, even a region from before",
       {Fixture::record("p1a", 0, 100, "A0_150_H0"), Fixture::record("p1b", 0, 200, "A180_260_H1")},
       0, 260},
      {"records of regions starting before 260 go, all after the first later region stay",
       {Fixture::record("p2a", 0, 200, "A180_260_H1"), Fixture::record("p2b", 0, 230, "A240_300_H0"),
        Fixture::record("p2c", 0, 270, "A270_330_H0"), Fixture::record("p2d", 0, 280, "A200_330_H2"),
        Fixture::record("p2e", 0, 290, "A180_260_H1")},
       0, 260},
      {"an empty part changes nothing", {}, 0, 260},
      {"another contig is not skipped",
       {Fixture::record("p4a", 1, 10, "A0_40_H0"), Fixture::record("p4b", 1, 30, "A20_90_H0")},
       1, 90},
  };
  std::vector<std::string> paths;
  int n = 0;
  for (Step& s : steps) {
    SCOPED_TRACE(s.name);
    std::string path = f.part("part" + std::to_string(n++) + ".bam", s.records);
    ASSERT_TRUE(exists(path));
    f.master->merge(path);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(f.master->lastMergedTid(), s.tid);
    EXPECT_EQ(f.master->lastMergedEnd(), s.end);
  }
  f.master->close();
  expect_merged(out, "p1a p1b p2c p2d p2e p4a p4b\n", "chr1:271-285", "p2c p2d\n");
}

// Shards that write each region once: the regions on both sides of a seam
// reach across it, so a part may begin before the previous part's last
// records; the output stays in record order, every record kept.
TEST(HapBamWriter, KeptPartsMergeAcrossTheSeamInRecordOrder) {
  Fixture f;
  f.master->keepEveryPart();
  std::string out = f.dir.file("out.bam");
  ASSERT_EQ(f.master->open(out), 0);
  const std::vector<std::vector<bam1_t*>> parts{
      {Fixture::record("p1a", 0, 100, "A50_300_H0"), Fixture::record("p1b", 0, 250, "A50_300_H0"),
       Fixture::record("p1c", 0, 20200, "A20000_20300_H0"), Fixture::record("p1d", 0, 20280, "A20000_20300_H1")},
      {Fixture::record("p2a", 0, 20150, "A20100_20400_H0"), Fixture::record("p2b", 0, 20300, "A20100_20400_H0")},
      {},
      {Fixture::record("p4a", 1, 10, "A0_40_H0"), Fixture::record("p4b", 1, 30, "A0_40_H0")},
  };
  int n = 0;
  for (const auto& records : parts) {
    f.master->merge(f.part("part" + std::to_string(n++) + ".bam", records));
    // Only the tail of the last part is held back.
    if (n == 1) {
      EXPECT_EQ(f.master->queued(), 2u);
    }
  }
  f.master->close();
  expect_merged(out, "p1a p1b p2a p1c p1d p2b p4a p4b\n", "chr1:20151-20290", "p2a p1c p1d\n");
}

TEST(HapBamWriter, CompressionLevelComesFromTheOptions) {
  std::vector<long> sizes;
  for (const char* level : {"0", "9"}) {
    SCOPED_TRACE(level);
    Fixture f(std::map<std::string, std::string>{{"bam_compression", level}});
    std::string out = f.dir.file("out.bam");
    ASSERT_EQ(f.master->open(out), 0);
    std::vector<bam1_t*> records;
    for (int i = 0; i < 3000; ++i) records.push_back(Fixture::record("r" + std::to_string(i), 0, i, "A0_9000_H0"));
    f.master->merge(f.part("p.bam", records));
    f.master->close();
    EXPECT_EQ(run_shell("samtools quickcheck '" + out + "'").status, 0);
    sizes.push_back(size_of(out));
  }
  // Stored blocks are several times the size of compressed ones.
  EXPECT_GT(sizes[0], 3 * sizes[1]);
}

// Reads over records of one header, with a read group "grp1".
struct Reads {
  ReadHeader header;
  ReadGroupInfo rg;
  std::vector<std::unique_ptr<BAMRead>> owned;
  Reads() {
    header.contigs = {{"chr1", 0, 1u << 20}};
    rg.header = &header;
    rg.id = "grp1";
  }
  BAMRead* add(const std::string& cigar, int pos, const std::string& seq = "", bool withGroup = true) {
    Spec s;
    s.name = "src";
    s.pos = pos;
    s.cigar = cigar;
    s.flag = 0x10;
    s.mapq = 33;
    s.seq = seq;
    if (!seq.empty())
      for (size_t i = 0; i < seq.size(); ++i) s.qual.push_back(static_cast<uint8_t>(10 + i));
    testrec::RecordPtr rec = testrec::make(s);
    owned.push_back(std::make_unique<BAMRead>(rec.get(), withGroup ? &rg : nullptr, 0));
    return owned.back().get();
  }
};

TEST(HapRead, HaplotypeBecomesAPseudoRead) {
  Reads reads;
  Read* templ = reads.add("10M", 5);
  templ->mtid = 0;
  Haplotype hap;
  std::string bases;
  for (int i = 0; i < 300; ++i) bases += "ACGT"[(i * 7) % 4];
  hap.bases = bases.c_str();
  hap.len = bases.size();
  hap.genomeLoc.start = 1000;
  hap.genomeLoc.stop = 1300;
  hap.cigar = testrec::parse_cigar("100M2D198M2I");
  HapRead r(hap, *templ);
  EXPECT_STREQ(r.name, "HAPLOTYPE");
  ASSERT_EQ(r.len, 300);
  EXPECT_EQ(std::vector<uint8_t>(r.quals, r.quals + 300), std::vector<uint8_t>(300, 40));
  EXPECT_EQ(r.mapq, 60);
  EXPECT_EQ(r.flag, 0x40);
  EXPECT_EQ(r.pos, 1000u);
  EXPECT_EQ(r.end, 1300u);
  EXPECT_EQ(r.mpos, 1000);
  EXPECT_EQ(r.isize, 0);
  EXPECT_EQ(r.tid, templ->tid);
  EXPECT_EQ(r.mtid, templ->mtid);
  EXPECT_EQ(r.rg, templ->rg);
  testrec::RecordPtr b(bam_record_new());
  r.toBam(b.get());
  EXPECT_EQ(b->core.pos, 1000);
  EXPECT_EQ(b->core.l_qseq, 300);
  EXPECT_EQ(cigar_to_string(b->core.n_cigar, bam_get_cigar(b.get())), "100M2D198M2I");
  EXPECT_EQ(bam_aux_find(b.get(), "RG"), nullptr);  // no aux data of its own
}

std::string cigar_of(const Read& r) { return cigar_to_string(r.n_cigar, r.cigar); }

ReadClip clip_of(Read* read, int32_t soff, int32_t eoff, Locus sloc, Locus eloc) {
  ReadClip clip;
  clip.read = read;
  clip.soff = soff;
  clip.eoff = eoff;
  clip.sloc = sloc;
  clip.eloc = eloc;
  return clip;
}

TEST(RealignedRead, PlacedOnItsHaplotypeAlignment) {
  struct Case {
    const char* name;
    std::string cigar;
    bool softClip;
    std::string wantCigar;
    Locus start, end;
  } cases[] = {
      {"leading deletions move the start", "2D3M", false, "3M", 102, 105},
      {"inner deletions stay", "1M2D2M", false, "1M2D2M", 100, 105},
      {"leading and trailing insertions become soft clips", "1I2M1D1M1I", true, "1S2M1D1M1S", 100, 104},
      {"without soft clipping insertions stay", "1I3M1I", false, "1I3M1I", 100, 103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reads reads;
    ReadClip clip = clip_of(reads.add("10M", 50, "ACGTACGTAC"), 4, 9, 54, 59);
    RealignedRead r(clip, 100, testrec::parse_cigar(c.cigar), 3, c.softClip);
    EXPECT_EQ(cigar_of(r), c.wantCigar);
    EXPECT_EQ(r.pos, c.start);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.haplotypeIndex, 3);
    ASSERT_EQ(r.len, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.getBases()), 5), "ACGTA");
    EXPECT_EQ(r.quals[0], 14);
    EXPECT_EQ(r.flag, 0x10);
    EXPECT_EQ(r.mapq, 33);
    EXPECT_STREQ(r.name, "src");
    // The clip now describes the new read.
    EXPECT_EQ(clip.soff, 0);
    EXPECT_EQ(clip.eoff, 5);
    EXPECT_EQ(clip.sloc, c.start);
    EXPECT_EQ(clip.eloc, c.end);
  }
}

TEST(RealignedRead, OwnAlignmentCutToTheClip) {
  struct Case {
    const char* name;
    std::string cigar;  // the source read's, at 100
    int32_t soff, eoff;
    Locus sloc, eloc;
    bool softClip;
    std::string wantCigar;
    Locus start, end;
  } cases[] = {
      {"inside one match", "10M", 2, 8, 102, 108, false, "6M", 102, 108},
      {"a deletion inside the window", "4M2D4M", 2, 6, 102, 108, false, "2M2D2M", 102, 108},
      {"hard clips are dropped", "2H10M3H", 0, 10, 100, 110, false, "10M", 100, 110},
      {"a leading soft clip the window reaches is laid before the read", "3S7M", 0, 10, 97, 107, false, "10M", 97,
       107},
      {"the window moves left to where the clip's bases lie", "3S7M", 1, 3, 99, 101, false, "2M", 98, 100},
      {"a window starting at the read keeps the part of the clip inside it", "3S7M", 1, 10, 100, 107, false,
       "2S7M", 100, 107},
      {"a clip outside the query window goes", "3S7M", 3, 10, 100, 107, false, "7M", 100, 107},
      {"a trailing soft clip the window reaches is laid after the read", "7M3S", 0, 10, 100, 110, false, "10M",
       100, 110},
      {"a trailing soft clip past the window stays", "7M3S", 0, 10, 100, 107, false, "7M3S", 100, 107},
      {"an insertion at the window start", "5M2I3M", 5, 10, 105, 108, false, "2I3M", 105, 108},
      {"the same insertion soft clipped", "5M2I3M", 5, 10, 105, 108, true, "2S3M", 105, 108},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reads reads;
    RealignedRead r(clip_of(reads.add(c.cigar, 100), c.soff, c.eoff, c.sloc, c.eloc), c.softClip);
    EXPECT_EQ(cigar_of(r), c.wantCigar);
    EXPECT_EQ(r.pos, c.start);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.len, c.eoff - c.soff);
    EXPECT_EQ(r.haplotypeIndex, -1);
  }
}

TEST(RealignedRead, RecordCarriesItsReadGroup) {
  for (bool withGroup : {true, false}) {
    SCOPED_TRACE(withGroup ? "with a read group" : "without one");
    Reads reads;
    ReadClip clip = clip_of(reads.add("10M", 50, "ACGTACGTAC", withGroup), 0, 10, 50, 60);
    RealignedRead r(clip, 70, testrec::parse_cigar("10M"), 0, false);
    testrec::RecordPtr b(bam_record_new());
    r.toBam(b.get());
    EXPECT_EQ(b->core.pos, 70);
    EXPECT_EQ(b->core.flag, 0x10);
    const uint8_t* rg = bam_aux_find(b.get(), "RG");
    if (withGroup) {
      ASSERT_NE(rg, nullptr);
      EXPECT_STREQ(bam_aux_value_string(rg), "grp1");
    } else {
      EXPECT_EQ(rg, nullptr);
    }
  }
}

}  // namespace
