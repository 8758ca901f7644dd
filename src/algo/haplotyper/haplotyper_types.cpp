#include "algo/haplotyper/haplotyper_types.h"
