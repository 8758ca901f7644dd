#pragma once
// The read-group record every Read points to and the merged header it
// belongs to live with the header merge.
#include "readdata/read_header.h"
