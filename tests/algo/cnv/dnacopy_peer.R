# The segmentation peer of the copy-number tests: DNAcopy on the same values.
# Usage: Rscript dnacopy_peer.R DIR
# Writes DIR/bdry.txt, the default early-stopping boundary (getbdry), and
# for every DIR/NAME.tsv (lines "contig<TAB>value", in target order) writes
#   NAME.sd                trimmed SD of the raw values (trim 0.025)
#   NAME.smooth            the values after smooth.CNA, one a line
#   NAME.{none,prune,sdundo}.seg   "contig<TAB>number of values" per segment
# with the segmentation options the tests use (DNAcopy's defaults but for
# the undo step).
suppressPackageStartupMessages(library(DNAcopy))
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]
# segment() would build the same boundary on every call.
bdry <- getbdry(0.05, 10000, floor(10000 * 0.01) + 1)
writeLines(sprintf("%d", bdry), file.path(dir, "bdry.txt"))
for (path in list.files(dir, pattern = "\\.tsv$", full.names = TRUE)) {
  stem <- sub("\\.tsv$", "", path)
  d <- read.table(path, sep = "\t", colClasses = c("character", "numeric"))
  chrom <- d[[1]]
  x <- d[[2]]
  writeLines(sprintf("%.17g", sqrt(DNAcopy:::trimmed.variance(x, 0.025))), paste0(stem, ".sd"))
  cna <- CNA(x, chrom, seq_along(x), data.type = "logratio", presorted = TRUE)
  smoothed <- smooth.CNA(cna)
  writeLines(sprintf("%.17g", smoothed[[3]]), paste0(stem, ".smooth"))
  for (undo in c("none", "prune", "sdundo")) {
    set.seed(1)
    s <- segment(smoothed, alpha = 0.01, nperm = 10000, min.width = 2, kmax = 25, nmin = 200,
                 eta = 0.05, sbdry = bdry, trim = 0.025, undo.splits = undo, verbose = 0)
    out <- s$output
    writeLines(sprintf("%s\t%d", out$chrom, out$num.mark), paste0(stem, ".", undo, ".seg"))
  }
}
