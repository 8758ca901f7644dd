/*
 * Default hooks that accept any options and header, doing nothing.
 */
#include "sam/raw_read_filter.h"

bool RawReadFilter::parseOptions(const char*) { return true; }
bool RawReadFilter::init(const ReadHeader*, FAHandle*, thread_coop*) { return true; }
