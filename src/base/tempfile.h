#pragma once
// Unique temporary files for outputs that are written aside and renamed.
#include <string>

// Creates an empty, unique file in dir named after file's last path
// component, with "_XXXXXX" (made unique) inserted before its last slen
// characters (the kept suffix, e.g. 7 for ".vcf.gz"), and returns its name.
// An empty dir returns file unchanged and creates nothing. Throws
// RuntimeError when the file cannot be created, so that nobody falls back on
// writing over a user's file; InvalidArgument when the name is not longer
// than slen.
std::string make_tempfile(const std::string& dir, const std::string& file, int slen);
