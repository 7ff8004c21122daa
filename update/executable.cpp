/*
 * Tells which platform an executable targets from at most its first 4096 bytes.
 * executable_platform picks elf_platform or pe_platform by the magic bytes, and each reads fixed
 * little-endian header fields. read_executable_head supplies those bytes from a file and stops
 * once enough are read.
 */
#include "update/executable.h"

#include <algorithm>
#include <cstdint>

#include "common/fd_io.h"

namespace taluvo {
namespace {

// ELF identification and header fields (System V ABI).
constexpr std::string_view kElfMagic =
    "\x7f"
    "ELF";
constexpr std::size_t kElfClass = 4, kElfData = 5, kElfType = 16, kElfMachine = 18;
constexpr std::size_t kElfHeaderBytes = 64;
constexpr unsigned char kElfClass64 = 2, kElfLittleEndian = 1;
constexpr std::uint16_t kElfProgram = 2, kElfSharedObject = 3;  // a PIE is the latter
constexpr std::uint16_t kElfX86_64 = 62, kElfAarch64 = 183;

// The DOS stub's pointer to the PE signature, which the COFF header's machine field follows.
constexpr std::string_view kDosMagic = "MZ";
constexpr std::size_t kDosPeOffset = 0x3c;
constexpr std::string_view kPeMagic{"PE\0\0", 4};
constexpr std::uint16_t kPeX86_64 = 0x8664, kPeAarch64 = 0xaa64;

// Little-endian value of n bytes starting at `at`, built from the last byte down: bytes 64 86 give
// 0x8664. Callers keep at + n inside the view.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The 64-byte minimum covers the type and machine fields at offsets 16 and 18.
std::optional<std::string> elf_platform(std::string_view h) {
  if (h.size() < kElfHeaderBytes || h[kElfClass] != kElfClass64 ||
      h[kElfData] != kElfLittleEndian) {
    return std::nullopt;
  }
  std::uint32_t type = little_endian(h, kElfType, 2);
  if (type != kElfProgram && type != kElfSharedObject) return std::nullopt;
  switch (little_endian(h, kElfMachine, 2)) {
    case kElfX86_64:
      return "linux-x86_64";
    case kElfAarch64:
      return "linux-aarch64";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> pe_platform(std::string_view h) {
  if (h.size() < kDosPeOffset + 4) return std::nullopt;
  // Unsigned, so a "negative" offset is simply one far beyond the head.
  std::uint32_t pe = little_endian(h, kDosPeOffset, 4);
  // pe must leave six bytes for the signature and machine field: with a 4096-byte head, pe 4090
  // passes and 4091 is refused.
  if (pe > h.size() || h.size() - pe < kPeMagic.size() + 2 ||
      h.substr(pe, kPeMagic.size()) != kPeMagic) {
    return std::nullopt;
  }
  switch (little_endian(h, pe + kPeMagic.size(), 2)) {
    case kPeX86_64:
      return "windows-x86_64";
    case kPeAarch64:
      return "windows-aarch64";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> executable_platform(std::string_view head) {
  head = head.substr(0, kExecutableHeadBytes);
  if (head.starts_with(kElfMagic)) return elf_platform(head);
  if (head.starts_with(kDosMagic)) return pe_platform(head);
  return std::nullopt;
}

std::optional<std::string> read_executable_head(const std::filesystem::path& file) {
  Fd fd = open_for_reading(file);
  if (!fd.valid()) return std::nullopt;
  std::string head;
  bool ok = read_each_chunk(fd.get(), [&](const char* data, std::size_t n) {
    // The min keeps the head at most kExecutableHeadBytes long, so a 65536-byte chunk arriving
    // first appends only 4096 bytes.
    head.append(data, std::min(n, kExecutableHeadBytes - head.size()));
    return head.size() < kExecutableHeadBytes;  // enough read: stop early
  });
  // A false result is accepted when the head is already full, so stopping early or a read error
  // after 4096 bytes still gives the head.
  if (!ok && head.size() < kExecutableHeadBytes) return std::nullopt;
  return head;
}

}  // namespace taluvo
