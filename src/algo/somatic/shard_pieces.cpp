/*
 * Opens a shard's optional side outputs under temporary names and gives up their paths once they
 * are closed. The open file handle marks whether a table piece exists, and close_text_table clears
 * it.
 */
#include "algo/somatic/shard_pieces.h"

#include "algo/haplotyper_support/hap_bam_writer.h"
#include "algo/somatic/somatic_header.h"
#include "base/errfmt.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"

// Reached with an open file only when close did not run, for example while an exception unwinds.
ShardPieces::~ShardPieces() {
  if (area_info_file) std::fclose(area_info_file);
}

void ShardPieces::open(const Algo::Engine& engine, const std::string& algo, const std::string& areaInfo,
                       HapBamWriter* bam, const std::string& bamOutput) {
  if (!areaInfo.empty()) {
    FailureCleanup::Creating creating;
    area_info_piece = engine.tempfile(areaInfo, 0);
    area_info_file = std::fopen(area_info_piece.c_str(), "w");
    if (!area_info_file) {
      std::perror(area_info_piece.c_str());
      throw RuntimeError(ERRFMT("%s: Failed to open areainfo file", algo.c_str()));
    }
  }
  if (bam) {
    FailureCleanup::Creating creating;
    bam_piece = engine.tempfile(bamOutput, 0);
    (void)bam->open(bam_piece);
  }
}

void ShardPieces::close(const std::string& algo, HapBamWriter* bam, std::string& areaInfoOut, std::string& bamOut) {
  if (area_info_file) {
    close_text_table(algo, area_info_piece, area_info_file);
    areaInfoOut = std::move(area_info_piece);
    // A moved-from string has an unspecified value, so it is emptied explicitly. Without a table,
    // areaInfoOut keeps its old value.
    area_info_piece.clear();
  }
  if (bam) {
    (void)bam->close();
    bamOut = std::move(bam_piece);
    bam_piece.clear();
  }
}
