/*
 * Verifies a minisign signature of a file against a public key. Both are base64-decoded into fixed
 * layouts and their key ids must match. The global signature over the file signature and trusted
 * comment must verify, and that comment must equal the expected one. Only then is the file
 * streamed through BLAKE2b-512 and its hash checked against the file signature. release_comment
 * builds the trusted comment a release must carry.
 */
#include "update/signature.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "common/fd_io.h"

namespace taluvo {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kHashBytes = crypto_generichash_BYTES_MAX;  // BLAKE2b-512
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
  std::array<unsigned char, kKeyIdBytes> key_id;
  std::array<unsigned char, crypto_sign_BYTES> sig;
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_sig;
};

// Decodes base64 that must yield exactly `n` bytes.
std::optional<std::vector<unsigned char>> decode(std::string_view text, std::size_t n) {
  // One spare byte: input that decodes to more than `n` bytes then fails, either as a libsodium
  // error or as `len != n`.
  std::vector<unsigned char> out(n + 1);
  std::size_t len = 0;
  const char* end = nullptr;
  // With no characters to ignore, any whitespace or stray byte stops decoding early, so `end`
  // falls short of the text's end and the line is refused.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || len != n) {
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

// Key: "Ed", the key id, the Ed25519 public key.
std::optional<PublicKey> parse_public_key(std::string_view text) {
  auto raw = decode(text, 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES);
  // The first two bytes are the algorithm tag; any other tag, like any other length, yields none.
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(k.key.data(), raw->data() + 2 + kKeyIdBytes, k.key.size());
  return k;
}

// Four lines: untrusted comment, "ED" + key id + signature of the file's BLAKE2b-512 hash,
// trusted comment, and the global signature over signature and trusted comment.
std::optional<Signature> parse_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  // One trailing newline adds no line, so "a\nb\nc\nd\n" gives four lines; a second one ("…d\n\n")
  // adds an empty fifth line and the signature is refused.
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::nullopt;
  }
  auto sig = decode(lines[1], 2 + kKeyIdBytes + crypto_sign_BYTES);
  auto global = decode(lines[3], crypto_sign_BYTES);
  // Only the "ED" tag, a signature of the file's hash, is accepted; a signature of the raw file is
  // refused.
  if (!sig || !global || (*sig)[0] != 'E' || (*sig)[1] != 'D') return std::nullopt;
  Signature s;
  std::memcpy(s.key_id.data(), sig->data() + 2, kKeyIdBytes);
  std::memcpy(s.sig.data(), sig->data() + 2 + kKeyIdBytes, s.sig.size());
  // Kept byte for byte after the prefix, so stray spaces make the later comparison fail.
  s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(s.global_sig.data(), global->data(), s.global_sig.size());
  return s;
}

// Streams the file through BLAKE2b-512; executables are far too large to read whole.
std::optional<std::array<unsigned char, kHashBytes>> hash_file(const std::filesystem::path& p) {
  Fd fd = open_for_reading(p);
  if (!fd.valid()) return std::nullopt;
  crypto_generichash_state state;
  // No key, and a 64-byte digest as the signer's tool computes it.
  crypto_generichash_init(&state, nullptr, 0, kHashBytes);
  bool ok = read_each_chunk(fd.get(), [&](const char* data, std::size_t n) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(data), n);
    return true;
  });
  if (!ok) return std::nullopt;
  std::array<unsigned char, kHashBytes> out;
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

// Only the key is trimmed; the signature's own lines must be exact.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// For example, version "2.1" and platform "p" give "taluvo version 2.1 p".
std::string release_comment(std::string_view version, std::string_view platform) {
  return "taluvo version " + std::string(version) + " " + std::string(platform);
}

bool verify_minisign(const std::filesystem::path& file, std::string_view signature,
                     std::string_view public_key, std::string_view trusted_comment) {
  // sodium_init returns 1 when already set up, so only a negative result is a failure.
  if (sodium_init() < 0) return false;
  std::optional<PublicKey> key = parse_public_key(trim_ascii(public_key));
  std::optional<Signature> sig = parse_signature(signature);
  if (!key || !sig || key->key_id != sig->key_id) return false;

  // The global signature covers the 64 signature bytes directly followed by the comment bytes,
  // with no separator.
  std::vector<unsigned char> signed_comment(sig->sig.begin(), sig->sig.end());
  signed_comment.insert(signed_comment.end(), sig->trusted_comment.begin(),
                        sig->trusted_comment.end());
  // The comment is compared only after its signature holds. The file is hashed last, so a bad
  // signature costs no read of a large executable.
  if (crypto_sign_verify_detached(sig->global_sig.data(), signed_comment.data(),
                                  signed_comment.size(), key->key.data()) != 0 ||
      sig->trusted_comment != trusted_comment) {
    return false;
  }
  auto hash = hash_file(file);
  return hash && crypto_sign_verify_detached(sig->sig.data(), hash->data(), hash->size(),
                                             key->key.data()) == 0;
}

}  // namespace taluvo
