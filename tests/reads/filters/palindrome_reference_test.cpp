// Opening and closing a reference for the palindrome-clipping tests. The
// reference header and the read headers each declare a contig entry type,
// so the two cannot share a translation unit; the clipping tests reach the
// reference only through these two functions.
#include "genome/fasta.h"

FAHandle* open_test_reference(const char* path) { return new FAHandle(path); }
void close_test_reference(FAHandle* reference) { delete reference; }
