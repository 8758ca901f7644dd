#pragma once
// Unique temporary files for outputs that are written aside and renamed.
#include <cstddef>
#include <string>
#include <string_view>

// Creates an empty, unique file in dir named after file's last path
// component, with "_XXXXXX" (made unique) inserted before its last slen
// characters (the kept suffix, e.g. 7 for ".vcf.gz"), and returns its name.
// An empty dir returns file unchanged and creates nothing. Throws
// RuntimeError when the file cannot be created, so that nobody falls back on
// writing over a user's file; InvalidArgument when the name is not longer
// than slen.
std::string make_tempfile(const std::string& dir, const std::string& file, int slen);

// The length of the name make_tempfile gives `file` (without its folder)
// for `slen` when `name` (also without its folder) starts with one, else 0:
// a killed run's temporary file has a name no later run can make again,
// only tell by its shape.
size_t tempfile_name_length(std::string_view name, std::string_view file, int slen);

// A scratch file for `file` under a name of its own: in `tempDir` as
// make_tempfile names it there, else beside `file` with ".tmp" before the
// unique part ("score.txt.gz.tmp_XXXXXX"), which no user's file beside an
// output is likely to bear, so that the next run over the same output may
// remove what a killed run left (scratch_name_beside).
std::string make_scratch_file(const std::string& tempDir, const std::string& file, int slen);

// The name, without its folder, that make_scratch_file gives `file` beside
// it before the unique part is inserted (`file`'s own name with ".tmp"
// before its last `slen` characters); tempfile_name_length takes it.
std::string scratch_name_beside(const std::string& file, int slen);
