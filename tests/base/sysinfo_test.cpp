/*
 * Checks the system description and the process figures, first against an invented processor and
 * then against the running machine. For the invented one, block_for sets two global limits and
 * hands fake_cpuid to the formatter, which makes the exact output predictable. The real block and
 * the memory figures are compared with uname, /proc and the system clock, so those tests need
 * Linux.
 */
#include "base/sysinfo.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

// A made-up processor: leaf 0 reports `max_basic`, the extended range
// `max_ext`, and every other leaf returns recognisable words.
unsigned g_max_basic = 0;
// fake_cpuid receives only a leaf and a subleaf, so block_for passes the limits through these
// globals and must set them before formatting.
unsigned g_max_ext = 0;

CpuidRegs fake_cpuid(unsigned leaf, unsigned) {
  if (leaf == 0) {
    CpuidRegs r{g_max_basic, 0, 0, 0};
    // The vendor name is spread over ebx, edx and ecx in that order, which is why ecx is filled
    // last.
    std::memcpy(&r.ebx, "Genu", 4);
    std::memcpy(&r.edx, "ineI", 4);
    std::memcpy(&r.ecx, "ntel", 4);
    return r;
  }
  if (leaf == 0x80000000u) return {g_max_ext, 0, 0, 0};
  if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
    static const char brand[49] = "Test CPU @ 1.00GHz\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";
    CpuidRegs r;
    // Each of the three leaves carries 16 bytes of the 48-byte brand; leaf 0x80000003 returns
    // bytes 16 to 31. The copy relies on the struct being four adjacent 32-bit words.
    std::memcpy(&r, brand + 16 * (leaf - 0x80000002u), 16);
    return r;
  }
  // Leaf 1 gives 0x11 to 0x14 and leaf 7 gives 0x71 to 0x74. For leaf 0x80000001 the product wraps
  // at 32 bits, so its words are again 0x11 to 0x14.
  return {leaf * 16 + 1, leaf * 16 + 2, leaf * 16 + 3, leaf * 16 + 4};
}

std::string block_for(unsigned max_basic, unsigned max_ext, const struct utsname* os, size_t size = 1024) {
  g_max_basic = max_basic;
  g_max_ext = max_ext;
  // Filling with 'x' means that the string can end properly only if the formatter writes the
  // terminator itself. With size 120, the vendor, signature and feature lines take 76 bytes and
  // leave at most 44, too few for the brand.
  std::vector<char> buf(size, 'x');
  format_system_info(buf.data(), size, fake_cpuid, os);
  return std::string(buf.data());
}

TEST(SystemInfo, LinesFollowTheLeavesTheProcessorReports) {
  struct utsname os = {};
  std::strcpy(os.sysname, "Linux");
  std::strcpy(os.release, "6.1.0-test");
  EXPECT_EQ(block_for(13, 0x80000008u, &os),
            "os version: Linux 6.1.0-test\n"
            "cpu vendor: GenuineIntel\n"
            " signature: 00000011\n"
            "  features: 00000014 00000013\n"
            "  extended: 00000072 00000073\n"
            "  amd bits: 00000014 00000013\n"
            "     brand: Test CPU @ 1.00GHz\n");
  // below leaf 7 no extended line; no extended leaves, no amd or brand lines
  EXPECT_EQ(block_for(6, 0x80000000u, nullptr),
            "cpu vendor: GenuineIntel\n"
            " signature: 00000011\n"
            "  features: 00000014 00000013\n");
  EXPECT_EQ(block_for(0, 0, nullptr), "cpu vendor: GenuineIntel\n");
  // the brand needs more than 61 bytes of room; a small buffer stays terminated
  EXPECT_EQ(block_for(1, 0x80000004u, nullptr, 120).find("brand"), std::string::npos);
  // Twenty bytes hold 19 characters and the terminator, so the text is cut after the "6".
  EXPECT_EQ(block_for(13, 0x80000008u, &os, 20), "os version: Linux 6");
}

TEST(SystemInfo, RealBlockIsBuiltOnceAndNamesThisMachine) {
  const char* first = system_info_text();
  // The copy is taken before the second call, so a block rebuilt in the same buffer with other
  // text would also be noticed.
  std::string text = first;
  EXPECT_EQ(system_info_text(), first);
  EXPECT_EQ(std::string(system_info_text()), text);
  ProcessResult uname = run_shell("uname -s -r");
  ASSERT_EQ(uname.status, 0);
  EXPECT_EQ(text.rfind("os version: " + uname.out, 0), 0u) << text;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("vendor_id", 0) == 0) {
      // The + 2 skips the colon and the blank after it.
      std::string vendor = line.substr(line.find(':') + 2);
      EXPECT_NE(text.find("cpu vendor: " + vendor + "\n"), std::string::npos) << text;
      break;
    }
  }
  EXPECT_EQ(text.back(), '\n');
}

// std::stol skips the blanks before the figure and stops at the unit after it. A missing key gives
// -1.
long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return -1;
}

TEST(ProcessFigures, AgreeWithTheKernel) {
  // Writing a 1 to each byte makes the pages resident; the read at the end of the test keeps the
  // buffer in use until the figures are taken.
  std::vector<char> touched(32 << 20, 1);  // 32 MiB resident
  long rss = current_rss_bytes();
  long vm_rss = status_kib("VmRSS:") * 1024;
  EXPECT_GT(rss, long(32 << 20));
  // The two figures are read at different moments, so 4 MiB of drift is allowed.
  EXPECT_NEAR(double(rss), double(vm_rss), 4.0 * (1 << 20));
  long peak = peak_rss_bytes();
  EXPECT_GE(peak, rss - 4 * (1 << 20));
  EXPECT_NEAR(double(peak), double(status_kib("VmHWM:") * 1024), 4.0 * (1 << 20));
  EXPECT_NEAR(wall_time_seconds(), double(std::time(nullptr)), 2.0);
  EXPECT_NE(touched[12345], 0);
}

}  // namespace
