// Which platform a file's first bytes say it was built for: headers cut short, other machines,
// other word sizes and byte orders, and PE offsets that point anywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/process.h"
#include "tests/update/update_fixture.h"
#include "update/executable.h"

namespace taluvo {
namespace {

using testing::fake_executable;

// Writes the low n bytes of v at offset at, least significant first, growing s with zeros when
// needed; put(h, 18, 0x8664, 2) stores 0x64, then 0x86.
void put(std::string& s, std::size_t at, std::uint32_t v, std::size_t n) {
  if (s.size() < at + n) s.resize(at + n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// An ELF header with the given class, byte order, type and machine.
std::string elf(unsigned cls, unsigned data, unsigned type, unsigned machine) {
  // fake_executable gives an x86_64 ELF header; only class, byte order, type and machine are
  // overwritten, at the standard ELF offsets 4, 5, 16 and 18.
  std::string h = fake_executable("linux-x86_64", "");
  h[4] = static_cast<char>(cls);
  h[5] = static_cast<char>(data);
  put(h, 16, type, 2);
  put(h, 18, machine, 2);
  return h;
}

// A DOS header whose e_lfanew is `offset`, and at `at` "PE\0\0" with `machine`, in `size` bytes.
std::string pe(std::uint32_t offset, std::size_t at, unsigned machine, std::size_t size) {
  std::string h(size, '\0');
  h.replace(0, 2, "MZ");
  // 0x3c is where the DOS header keeps e_lfanew; for a size below 0x40 this write lengthens h,
  // which the final resize undoes.
  put(h, 0x3c, offset, 4);
  // The PE magic and machine take 6 bytes and are written only when they fit: pe(0xfa, 0xfa,
  // 0x8664, 0x100) ends exactly at 0x100.
  if (at + 6 <= size) {
    h.replace(at, 4, std::string("PE\0\0", 4));
    put(h, at + 4, machine, 2);
  }
  h.resize(size);
  return h;
}

TEST(ExecutablePlatform, ReadFromTheHeader) {
  const std::string linux_x86 = fake_executable("linux-x86_64", "body");
  const std::string windows_x86 = fake_executable("windows-x86_64", "body");
  // Each row pairs a head of bytes with the expected platform, or nullopt when it must be refused.
  // Rows worth tracing: e_lfanew 0x100 equals the 0x100-byte size, so nothing follows it;
  // 0x80000000 is negative as a signed 32-bit value and 0xffffffff is the largest; 0 points back
  // at MZ; a PE header at 4090 counts while one at 5000 does not, so only a leading part of the
  // bytes is read.
  struct {
    const char* label;
    std::string head;
    std::optional<std::string> platform;
  } cases[] = {
      {"ELF x86_64 PIE", linux_x86, "linux-x86_64"},
      {"ELF x86_64 fixed-address program", elf(2, 1, 2, 62), "linux-x86_64"},
      {"ELF aarch64", elf(2, 1, 3, 183), "linux-aarch64"},
      {"PE x86_64", windows_x86, "windows-x86_64"},
      {"PE aarch64", pe(0x80, 0x80, 0xaa64, 0x100), "windows-aarch64"},
      {"PE header just fitting", pe(0xfa, 0xfa, 0x8664, 0x100), "windows-x86_64"},
      {"PE header at the head's last bytes", pe(4090, 4090, 0x8664, 5000), "windows-x86_64"},

      {"empty", "", std::nullopt},
      {"script", "#!/bin/sh\necho new\n", std::nullopt},
      {"ELF magic alone",
       "\x7f"
       "ELF",
       std::nullopt},
      {"ELF header cut short", linux_x86.substr(0, 20), std::nullopt},
      {"ELF header one byte short", linux_x86.substr(0, 63), std::nullopt},
      {"32-bit ELF", elf(1, 1, 3, 62), std::nullopt},
      {"big-endian ELF", elf(2, 2, 3, 62), std::nullopt},
      {"ELF i386 machine", elf(2, 1, 3, 3), std::nullopt},
      {"ELF RISC-V", elf(2, 1, 3, 243), std::nullopt},
      {"ELF object file", elf(2, 1, 1, 62), std::nullopt},
      {"ELF core dump", elf(2, 1, 4, 62), std::nullopt},
      {"MZ alone", "MZ", std::nullopt},
      {"DOS program without a PE header", "MZ" + std::string(300, '\x90'), std::nullopt},
      {"MZ cut before e_lfanew", windows_x86.substr(0, 0x3e), std::nullopt},
      {"PE header cut after its magic", windows_x86.substr(0, 0x84), std::nullopt},
      {"PE header cut inside the machine", windows_x86.substr(0, 0x85), std::nullopt},
      {"e_lfanew past the end", pe(0x1000, 0x80, 0x8664, 0x100), std::nullopt},
      {"e_lfanew at the very end", pe(0x100, 0x80, 0x8664, 0x100), std::nullopt},
      {"e_lfanew negative", pe(0x80000000, 0x80, 0x8664, 0x100), std::nullopt},
      {"e_lfanew the largest", pe(0xffffffff, 0x80, 0x8664, 0x100), std::nullopt},
      {"e_lfanew pointing at MZ", pe(0, 0x80, 0x8664, 0x100), std::nullopt},
      {"PE header beyond the head", pe(5000, 5000, 0x8664, 6000), std::nullopt},
      {"NE (16-bit) header",
       [] {
         // Here at + 6 exceeds 0x100, so pe writes no PE magic, and NE is placed at 0x80, where
         // e_lfanew points.
         std::string h = pe(0x80, 0x200, 0x8664, 0x100);
         h.replace(0x80, 2, "NE");
         return h;
       }(),
       std::nullopt},
      {"PE i386", pe(0x80, 0x80, 0x14c, 0x100), std::nullopt},
      {"PE ARM (32-bit)", pe(0x80, 0x80, 0x1c4, 0x100), std::nullopt},
      {"PE magic without its zeros",
       [] {
         std::string h = pe(0x80, 0x80, 0x8664, 0x100);
         // Offset 0x83 is the second zero after PE, so the magic reads P, E, zero, X.
         h[0x83] = 'X';
         return h;
       }(),
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(executable_platform(c.head), c.platform) << c.label;
  }
}

TEST(ExecutablePlatform, OwnProgramIsOfTheBuiltInPlatform) {
  // The name the build derives for its target and the format its toolchain writes agree.
  std::optional<std::filesystem::path> self = running_executable();
  // running_executable names this test binary, so its head is read from a real build output.
  ASSERT_TRUE(self);
  std::optional<std::string> head = read_executable_head(*self);
  ASSERT_TRUE(head);
  // A file longer than the head still yields exactly kExecutableHeadBytes, not its whole length.
  EXPECT_EQ(head->size(), kExecutableHeadBytes);
  EXPECT_EQ(executable_platform(*head), std::optional<std::string>(TALUVO_PLATFORM));
  // A path below a regular file cannot be opened, and reading it gives nullopt rather than an
  // empty head.
  EXPECT_EQ(read_executable_head(*self / "missing"), std::nullopt);
}

}  // namespace
}  // namespace taluvo
