#pragma once
// The realigner's debug-bit word, from the environment variable dbglevel:
// written once by the algo's constructor, before any engine runs, and only
// read afterwards.
#include <cstdint>

enum : uint32_t {
  kDbgEmit = 0x01,        // every read handed to the mate fixer
  kDbgClean = 0x02,       // the cleaning trace of each target
  kDbgTarget = 0x04,      // the position line of each target
  kDbgEvent = 0x08,       // each locus event and its target
  kDbgLocus = 0x10,       // the per-locus marking lines
  kDbgMateFixer = 0x20,   // the mate fixer's trace
  kDbgStep = 0x40,        // the step line
  kDbgAfterExec = 0x80,   // the line after each step
};

inline uint32_t g_realignDebug = 0;
