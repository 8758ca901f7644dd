#pragma once
// Appends whole CRAM files to a new one through a merge function of the
// codec (the first file's header becomes the new file's), collecting the
// index lines the merge writes for the appended slices.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sam/cram/cram_io.h"

namespace cramfix {

using MergeFn = int (*)(cram_descriptor* dest, cram_descriptor* src, FILE* index_out);

// The index lines, or "" after a failed expectation.
inline std::string append_crams(const std::string& out, const std::vector<std::string>& parts, MergeFn merge) {
  cram_descriptor* dest = cram_open_path(out.c_str(), "wb");
  EXPECT_NE(dest, nullptr);
  if (!dest) return "";
  std::string lines;
  for (const std::string& part : parts) {
    cram_descriptor* src = cram_open_path(part.c_str(), "rb");
    EXPECT_NE(src, nullptr) << part;
    if (!src) break;
    if (dest->file_def.major == 0) {
      EXPECT_EQ(cram_sam_header_write(dest, cram_sam_header_dup(src->header)), 0);
    }
    char* buf = nullptr;
    size_t len = 0;
    FILE* idx = open_memstream(&buf, &len);
    EXPECT_EQ(merge(dest, src, idx), 0) << part;
    fclose(idx);
    lines.append(buf, len);
    free(buf);
    EXPECT_EQ(cram_close(src), 0);
  }
  EXPECT_EQ(cram_close(dest), 0);
  return lines;
}

}  // namespace cramfix
