#pragma once
// A watcher of the option rows every parser takes, for the tests that walk
// every option of every algo (hidden ones included); null, the default,
// watches nothing.
struct OptionDef;

extern void (*option_row_watcher)(const OptionDef& row);
