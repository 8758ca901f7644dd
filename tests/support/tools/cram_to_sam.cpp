// Decodes a CRAM file with the codec and a reference cache over a FASTA and
// prints its records as SAM lines (no header), as `samtools view` prints
// them, for tests and benchmarks that hold our decoding against samtools'.
//
//   cram_to_sam [-r ref.fa] [-O name=value,...] [-R contig[:start-end] | -R '*'] [-I] [-n] in.cram
//
// -I loads in.cram.crai, through which a region is positioned. -n decodes
// without printing. Exit status 1 with the reason on standard
// error when the file cannot be opened or a record cannot be decoded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/exception.h"
#include "genome/fasta.h"
#include "sam/bam_record.h"
#include "sam/cram/cram_crai.h"
#include "sam/cram/cram_decode.h"
#include "sam/cram/cram_range.h"

namespace {

// "XX:B:t,v1,v2,..." as samtools prints it.
void append_array(std::string* out, const uint8_t* p) {
  // After the two tag bytes and 'B' come the element type, a little-endian 32-bit count and the
  // packed elements. The count is not checked here; append_record measures the value against the
  // end of the record first.
  char type = (char)p[3];
  uint32_t n = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24;
  const uint8_t* v = p + 8;
  char buf[64];
  *out += '\t';
  *out += (char)p[0];
  *out += (char)p[1];
  *out += ":B:";
  *out += type;
  for (uint32_t i = 0; i < n; ++i) {
    // Elements are copied out with memcpy since they may lie unaligned. Each brings its own comma,
    // so an empty array ends right after the type letter.
    switch (type) {
      case 'c': snprintf(buf, sizeof(buf), ",%d", (int8_t)v[i]); break;
      case 'C': snprintf(buf, sizeof(buf), ",%u", v[i]); break;
      case 's': { int16_t x; memcpy(&x, v + 2 * i, 2); snprintf(buf, sizeof(buf), ",%d", x); break; }
      case 'S': { uint16_t x; memcpy(&x, v + 2 * i, 2); snprintf(buf, sizeof(buf), ",%u", x); break; }
      case 'i': { int32_t x; memcpy(&x, v + 4 * i, 4); snprintf(buf, sizeof(buf), ",%d", x); break; }
      case 'I': { uint32_t x; memcpy(&x, v + 4 * i, 4); snprintf(buf, sizeof(buf), ",%u", x); break; }
      default: { float x; memcpy(&x, v + 4 * i, 4); snprintf(buf, sizeof(buf), ",%g", x); break; }
    }
    *out += buf;
  }
}

void append_record(std::string* out, const cram_descriptor* fd, const bam1_t* b) {
  const bam1_core_t& c = b->core;
  // An id outside the reference list, such as -1 for no contig, prints as "*".
  auto contig = [&](int t) -> std::string {
    return t >= 0 && (size_t)t < fd->refs.entries.size() ? fd->refs.entries[(size_t)t].name : "*";
  };
  char buf[64];
  *out += bam_get_qname(b);
  snprintf(buf, sizeof(buf), "\t%d\t", c.flag);
  *out += buf;
  *out += contig(c.tid);
  // Stored positions count from 0 and SAM's from 1, so 99 prints as 100 and -1 as 0.
  snprintf(buf, sizeof(buf), "\t%d\t%d\t", c.pos + 1, c.qual);
  *out += buf;
  const uint32_t* cigar = bam_get_cigar(b);
  if (!c.n_cigar) *out += "*";
  for (int k = 0; k < c.n_cigar; ++k) {
    // The low four bits are the operation and the rest its length: 1600 is 100 << 4 with operation
    // 0, printed as "100M".
    snprintf(buf, sizeof(buf), "%u%c", cigar[k] >> 4, "MIDNSHP=XB"[cigar[k] & 0xF]);
    *out += buf;
  }
  *out += "\t";
  *out += c.mtid >= 0 && c.mtid == c.tid ? "=" : contig(c.mtid);
  snprintf(buf, sizeof(buf), "\t%d\t%d\t", c.mpos + 1, c.isize);
  *out += buf;
  const uint8_t* seq = bam_get_seq(b);
  // Each 4-bit code indexes this alphabet: 1, 2, 4 and 8 are A, C, G and T, and 15 is N.
  for (int i = 0; i < c.l_qseq; ++i) *out += "=ACMGRSVTWYHKDBN"[bam_seq_code(seq, i)];
  if (!c.l_qseq) *out += "*";
  *out += "\t";
  const uint8_t* q = bam_get_qual(b);
  // A first byte of 0xFF marks absent qualities. The length is tested first so that an empty read
  // never has q[0] looked at.
  if (!c.l_qseq || q[0] == 0xFF)
    *out += "*";
  else
    for (int i = 0; i < c.l_qseq; ++i) *out += (char)(q[i] + 33);
  const uint8_t* p = bam_get_aux(b);
  const uint8_t* end = p + b->l_aux;
  // A field needs at least two tag bytes and a type. A negative size ends the walk, and the record
  // is still printed with the tags read so far.
  while (end - p >= 3) {
    int size = bam_aux_value_size(p + 2, end);
    if (size < 0) break;
    if (p[2] == 'B') {
      append_array(out, p);
    } else if (p[2] == 'I') {
      char num[32];
      // Printed as unsigned under the type letter i, so 4294967295 does not come out as -1.
      snprintf(num, sizeof(num), "%u", (unsigned)(p[3] | p[4] << 8 | p[5] << 16 | (uint32_t)p[6] << 24));
      *out += std::string("\t") + (char)p[0] + (char)p[1] + ":i:" + num;
    } else if (p[2] == 'f') {
      float x;
      memcpy(&x, p + 3, 4);
      char num[64];
      snprintf(num, sizeof(num), "%g", x);
      *out += std::string("\t") + (char)p[0] + (char)p[1] + ":f:" + num;
    } else {
      // The buffer allows 16 characters per value byte plus 64, so a 4-byte value gets 128; it is
      // then cut to the length bam_aux_format returns.
      std::string tag((size_t)size * 16 + 64, '\0');
      tag.resize((size_t)bam_aux_format(tag.data(), (int)tag.size(), p));
      *out += "\t" + tag;
    }
    // Size covers the value alone, so the step adds the tag and type: a one-byte integer field
    // takes 4 bytes.
    p += 3 + size;
  }
  *out += "\n";
}

int usage() {
  fputs("usage: cram_to_sam [-r ref.fa] [-O name=value,...] [-R region] [-I] [-n] in.cram\n", stderr);
  return 2;
}

}  // namespace

// The descriptor is set up in order: reference, index, options, region, and only then are records
// read. Bad arguments, options or regions give status 2, while failures to open, load or decode
// give 1.
int main(int argc, char** argv) {
  const char* ref_path = nullptr;
  std::string options, region;
  bool print = true, use_index = false;
  int opt;
  while ((opt = getopt(argc, argv, "r:O:R:nI")) != -1) {
    switch (opt) {
      case 'r': ref_path = optarg; break;
      case 'O': options = optarg; break;
      case 'R': region = optarg; break;
      case 'n': print = false; break;
      case 'I': use_index = true; break;
      default: return usage();
    }
  }
  if (optind + 1 != argc) return usage();
  try {
    std::unique_ptr<FAHandle> fasta(ref_path ? new FAHandle(ref_path) : nullptr);
    int32_t bits = 0;
    cram_descriptor* fd = cram_open_path(argv[optind], "rb", &bits);
    if (!fd) {
      fprintf(stderr, "cannot open %s (error bits %d)\n", argv[optind], bits);
      return 1;
    }
    // Paired with the release at the end, which comes after cram_close.
    if (fasta) cram_fd_set_ref_handle(fd, CramRef::acquire(fasta.get()));
    crai_index index;
    if (use_index) {
      if (cram_index_read_crai(&index, argv[optind]) < 0) {
        fprintf(stderr, "cannot load %s.crai\n", argv[optind]);
        (void)cram_close(fd);
        return 1;
      }
      // The descriptor is given the address of a local, which stays in scope until after the final
      // cram_close.
      fd->index = &index;
    }
    size_t b = 0;
    while (b < options.size()) {
      size_t e = options.find(',', b);
      std::string item = options.substr(b, e == std::string::npos ? std::string::npos : e - b);
      b = e == std::string::npos ? options.size() : e + 1;
      size_t eq = item.find('=');
      // A name without "=" gets the value "1", so "a=0,b" sets a to 0 and b to 1.
      std::string name = item.substr(0, eq), value = eq == std::string::npos ? "1" : item.substr(eq + 1);
      if (name == "required_fields") {
        // Base 0 lets this mask be written in decimal or hex, so 0x1F and 31 are the same; the
        // other options have their number read by atoi, which knows decimal only.
        fd->required_fields = (int32_t)strtol(value.c_str(), nullptr, 0);
        continue;
      }
      int code = cram_option_code(name.c_str());
      if (code < 0 || cram_set_option(fd, code, atoi(value.c_str()), value.c_str()) < 0) {
        fprintf(stderr, "bad option %s\n", item.c_str());
        return 2;
      }
    }
    if (!region.empty()) {
      cram_range r;
      if (region == "*") {
        r.ref_id = -1;
      } else {
        size_t colon = region.rfind(':');
        std::string name = region.substr(0, colon);
        r.ref_id = cram_sam_header_ref_index(fd->header, name.c_str());
        r.start = 1;
        r.end = 0x7FFFFFFF;
        // "chr1:100-200" sets both bounds. "chr1:100" fills only the start, leaving the end at the
        // maximum set above, and a bare name keeps the whole contig.
        if (colon != std::string::npos) sscanf(region.c_str() + colon + 1, "%d-%d", &r.start, &r.end);
        if (r.ref_id < 0) {
          fprintf(stderr, "unknown contig %s\n", name.c_str());
          return 2;
        }
      }
      if (cram_set_option(fd, CRAM_OPT_RANGE, 0, nullptr, &r) < 0) return 2;
    }
    bam1_t* rec = nullptr;
    std::string out;
    while (cram_next_bam_record(fd, &rec) >= 0) {
      // With a region ending at 200, a record at c.pos 199 is kept and one at 200 ends the loop,
      // which relies on records coming in position order.
      const bam1_core_t& c = rec->core;
      // The region's end is the caller's to check.
      if (!region.empty() && fd->range_refid >= 0 && c.pos + 1 > fd->range_end) break;
      if (print) append_record(&out, fd, rec);
      // Output is gathered and written once it passes 1 MiB, sparing a write per record; the
      // remainder goes out after the loop.
      if (out.size() > (1 << 20)) {
        fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
    fwrite(out.data(), 1, out.size(), stdout);
    bam_record_free(rec);
    // The loop ends alike at end of file and on a decoding error, so the error bits tell them
    // apart. They are copied before cram_close ends the descriptor's life.
    int32_t err = fd->err_bits;
    if (err) fprintf(stderr, "corrupted or truncated file (error bits %d)\n", err);
    // A failed close also makes the exit status 1, though without a message.
    if (cram_close(fd) < 0) err |= 1;
    if (fasta) CramRef::release(fasta.get());
    return err ? 1 : 0;
  } catch (const std::exception& e) {
    // Records still gathered in the output buffer are not printed when an exception lands here.
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
