#include "view/blend.h"

#include <algorithm>
#include <cstring>

#include "view/surface.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TALUVO_X86 1
#elif defined(__SSE2__)
// WebAssembly's 128-bit vectors, reached through the same intrinsics.
#include <emmintrin.h>
#endif

namespace taluvo {
namespace {

constexpr std::uint32_t kAlphaMask = 0xff000000u;

inline std::uint32_t blend_pixel(std::uint32_t s, std::uint32_t d) {
  const std::uint32_t a = s >> 24;
  if (a == 0) return d;
  if (a == 255) return s;
  // The alpha channel blends as if the source's alpha value were 255.
  const std::uint32_t sf = s | kAlphaMask;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t sc = (sf >> shift) & 0xff;
    const std::uint32_t dc = (d >> shift) & 0xff;
    out |= (((sc * a) >> 8) + ((dc * (255 - a)) >> 8)) << shift;
  }
  return out;
}

#if defined(__SSE2__)
inline __m128i broadcast_alpha16(__m128i px16) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(px16, 0xFF), 0xFF);
}

inline __m128i blend4(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ff16 = _mm_set1_epi16(255);
  const __m128i a32 = _mm_srli_epi32(s, 24);
  const __m128i sf = _mm_or_si128(s, _mm_set1_epi32(static_cast<int>(kAlphaMask)));

  const __m128i slo = _mm_unpacklo_epi8(s, zero);
  const __m128i shi = _mm_unpackhi_epi8(s, zero);
  const __m128i alo = broadcast_alpha16(slo);
  const __m128i ahi = broadcast_alpha16(shi);
  const __m128i sflo = _mm_unpacklo_epi8(sf, zero);
  const __m128i sfhi = _mm_unpackhi_epi8(sf, zero);
  const __m128i dlo = _mm_unpacklo_epi8(d, zero);
  const __m128i dhi = _mm_unpackhi_epi8(d, zero);

  const __m128i rlo =
      _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(sflo, alo), 8),
                    _mm_srli_epi16(_mm_mullo_epi16(dlo, _mm_sub_epi16(ff16, alo)), 8));
  const __m128i rhi =
      _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(sfhi, ahi), 8),
                    _mm_srli_epi16(_mm_mullo_epi16(dhi, _mm_sub_epi16(ff16, ahi)), 8));
  __m128i r = _mm_packus_epi16(rlo, rhi);

  const __m128i keep_d = _mm_cmpeq_epi32(a32, zero);
  const __m128i take_s = _mm_cmpeq_epi32(a32, _mm_set1_epi32(255));
  r = _mm_or_si128(_mm_and_si128(keep_d, d), _mm_andnot_si128(keep_d, r));
  r = _mm_or_si128(_mm_and_si128(take_s, s), _mm_andnot_si128(take_s, r));
  return r;
}
#endif

#if defined(TALUVO_X86)
// The same arithmetic on eight pixels; unpacking and packing stay within 128-bit lanes, so the
// pixel order survives.
__attribute__((target("avx2"))) void blend_row_avx2(const std::uint32_t* src, std::uint32_t* dst,
                                                    int& i, int n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ff16 = _mm256_set1_epi16(255);
  const __m256i amask = _mm256_set1_epi32(static_cast<int>(kAlphaMask));
  const __m256i a255 = _mm256_set1_epi32(255);
  for (; i + 8 <= n; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i a32 = _mm256_srli_epi32(s, 24);
    const __m256i keep_d = _mm256_cmpeq_epi32(a32, zero);
    const int none = _mm256_movemask_epi8(keep_d);
    if (none == -1) continue;
    const __m256i take_s = _mm256_cmpeq_epi32(a32, a255);
    if (_mm256_movemask_epi8(take_s) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), s);
      continue;
    }
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    const __m256i sf = _mm256_or_si256(s, amask);
    const __m256i slo = _mm256_unpacklo_epi8(s, zero);
    const __m256i shi = _mm256_unpackhi_epi8(s, zero);
    const __m256i alo = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(slo, 0xFF), 0xFF);
    const __m256i ahi = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(shi, 0xFF), 0xFF);
    const __m256i rlo = _mm256_add_epi16(
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(sf, zero), alo), 8),
        _mm256_srli_epi16(
            _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_sub_epi16(ff16, alo)), 8));
    const __m256i rhi = _mm256_add_epi16(
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(sf, zero), ahi), 8),
        _mm256_srli_epi16(
            _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_sub_epi16(ff16, ahi)), 8));
    __m256i r = _mm256_packus_epi16(rlo, rhi);
    r = _mm256_blendv_epi8(r, d, keep_d);
    r = _mm256_blendv_epi8(r, s, take_s);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), r);
  }
}

__attribute__((target("avx2"))) void blend_uniform_avx2(std::uint32_t src, std::uint32_t* dst,
                                                        int& i, int n) {
  const __m256i zero = _mm256_setzero_si256();
  const std::uint32_t a = src >> 24;
  const __m256i s16 =
      _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(src | kAlphaMask)), zero);
  const __m256i sa =
      _mm256_srli_epi16(_mm256_mullo_epi16(s16, _mm256_set1_epi16(static_cast<short>(a))), 8);
  const __m256i ia = _mm256_set1_epi16(static_cast<short>(255 - a));
  for (; i + 8 <= n; i += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    const __m256i lo = _mm256_add_epi16(
        sa, _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), ia), 8));
    const __m256i hi = _mm256_add_epi16(
        sa, _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), ia), 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(lo, hi));
  }
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// Rows whose red and blue sit where ARGB8888 has them.
void blend_row_argb(const std::uint32_t* src, std::uint32_t* dst, int n) {
  int i = 0;
#if defined(TALUVO_X86)
  if (has_avx2()) blend_row_avx2(src, dst, i, n);
#endif
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // Text is mostly empty space: skip groups that are wholly transparent.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(s, 24), _mm_setzero_si128())) == 0xFFFF) {
      continue;
    }
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), blend4(s, d));
  }
#endif
  for (; i < n; ++i) dst[i] = blend_pixel(src[i], dst[i]);
}

}  // namespace

std::uint32_t in_order(std::uint32_t argb, PixelOrder order) {
  if (order != PixelOrder::Abgr) return argb;
  return (argb & 0xff00ff00u) | ((argb >> 16) & 0xffu) | ((argb & 0xffu) << 16);
}

void blend_row(const std::uint32_t* src, std::uint32_t* dst, int n, PixelOrder order) {
  if (order != PixelOrder::Abgr) {
    blend_row_argb(src, dst, n);
    return;
  }
  // The source swapped a stretch at a time into a buffer that stays in the cache.
  constexpr int kStretch = 256;
  std::uint32_t swapped[kStretch];
  for (int i = 0; i < n; i += kStretch) {
    const int m = std::min(kStretch, n - i);
    for (int k = 0; k < m; ++k) swapped[k] = in_order(src[i + k], PixelOrder::Abgr);
    blend_row_argb(swapped, dst + i, m);
  }
}

void blend_row_uniform(std::uint32_t src, std::uint32_t* dst, int n) {
  const std::uint32_t a = src >> 24;
  if (a == 0 || n <= 0) return;
  if (a == 255) {
    fill_row(dst, n, src);
    return;
  }
  int i = 0;
#if defined(TALUVO_X86)
  if (has_avx2()) blend_uniform_avx2(src, dst, i, n);
#endif
#if defined(__SSE2__)
  // The source half of the sum is the same for every pixel: compute it once.
  const __m128i zero = _mm_setzero_si128();
  const std::uint32_t sf = src | kAlphaMask;
  const __m128i s16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(sf)), zero);
  const __m128i sa = _mm_srli_epi16(_mm_mullo_epi16(s16, _mm_set1_epi16(static_cast<short>(a))), 8);
  const __m128i ia = _mm_set1_epi16(static_cast<short>(255 - a));
  for (; i + 4 <= n; i += 4) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i lo =
        _mm_add_epi16(sa, _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), ia), 8));
    const __m128i hi =
        _mm_add_epi16(sa, _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), ia), 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) dst[i] = blend_pixel(src, dst[i]);
}

void fill_row(std::uint32_t* dst, int n, std::uint32_t pixel) {
  using Four = std::uint32_t __attribute__((vector_size(16)));
  const Four four = {pixel, pixel, pixel, pixel};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(dst + i, &four, sizeof four);
    std::memcpy(dst + i + 4, &four, sizeof four);
  }
  if (i + 4 <= n) {
    std::memcpy(dst + i, &four, sizeof four);
    i += 4;
  }
  for (; i < n; ++i) dst[i] = pixel;
}

void fill_clip(SDL_Surface* s, std::uint32_t pixel) {
  if (!s) return;
  const SDL_Rect& c = s->clip_rect;
  if (s->format->BytesPerPixel != 4 || SDL_MUSTLOCK(s) || c.w <= 0 || c.h <= 0) {
    SDL_FillRect(s, nullptr, pixel);
    return;
  }
  for (int y = c.y; y < c.y + c.h; ++y) {
    fill_row(reinterpret_cast<std::uint32_t*>(static_cast<Uint8*>(s->pixels) +
                                              static_cast<std::ptrdiff_t>(y) * s->pitch) +
                 c.x,
             c.w, pixel);
  }
}

PixelOrder blend_order(const SDL_Surface* dst) {
  const SDL_PixelFormat* f = dst->format;
  if (f->BytesPerPixel != 4 || f->Gmask != 0x0000ff00u ||
      (f->Amask != 0 && f->Amask != kAlphaMask) || SDL_MUSTLOCK(dst)) {
    return PixelOrder::Other;
  }
  if (f->Rmask == 0x00ff0000u && f->Bmask == 0x000000ffu) return PixelOrder::Argb;
  if (f->Rmask == 0x000000ffu && f->Bmask == 0x00ff0000u) return PixelOrder::Abgr;
  return PixelOrder::Other;
}

bool fast_blend_target(const SDL_Surface* dst) {
  return blend_order(dst) != PixelOrder::Other;
}

void blend_coverage(SDL_Surface* dst, int x, int y, const std::uint8_t* coverage, int w, int h,
                    std::uint32_t argb) {
  if (!dst || !coverage || w <= 0 || h <= 0) return;
  const std::uint32_t rgb = argb & 0x00ffffffu;
  if (!fast_blend_target(dst)) {
    // Other layouts: the pixels as a surface, which SDL blits.
    SurfacePtr text(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!text) return;
    for (int row = 0; row < h; ++row) {
      auto* out = reinterpret_cast<std::uint32_t*>(static_cast<Uint8*>(text->pixels) +
                                                   static_cast<std::ptrdiff_t>(row) * text->pitch);
      for (int k = 0; k < w; ++k) out[k] = (std::uint32_t{coverage[row * w + k]} << 24) | rgb;
    }
    blend_surface(text.get(), nullptr, dst, x, y);
    return;
  }
  const SDL_Rect clip = dst->clip_rect;
  const int x0 = std::max(x, clip.x);
  const int y0 = std::max(y, clip.y);
  const long long x1 = std::min<long long>(static_cast<long long>(x) + w, clip.x + clip.w);
  const long long y1 = std::min<long long>(static_cast<long long>(y) + h, clip.y + clip.h);
  if (x0 >= x1 || y0 >= y1) return;
  const int n = static_cast<int>(x1 - x0);
  // Each channel blends alike, so a source in the destination's own order blends the same way
  // onto it as an ARGB one swapped there.
  const PixelOrder order = blend_order(dst);
  const std::uint32_t colour = in_order(rgb, order);
  constexpr int kStretch = 256;
  std::uint32_t pixels[kStretch];
  for (int row = y0; row < y1; ++row) {
    const std::uint8_t* a = coverage + static_cast<std::ptrdiff_t>(row - y) * w + (x0 - x);
    auto* d = reinterpret_cast<std::uint32_t*>(static_cast<Uint8*>(dst->pixels) +
                                               static_cast<std::ptrdiff_t>(row) * dst->pitch) +
              x0;
    for (int i = 0; i < n; i += kStretch) {
      const int m = std::min(kStretch, n - i);
      for (int k = 0; k < m; ++k) pixels[k] = (std::uint32_t{a[i + k]} << 24) | colour;
      blend_row(pixels, d + i, m);
    }
  }
}

void blend_surface(SDL_Surface* src, const SDL_Rect* part, SDL_Surface* dst, int x, int y) {
  if (!src || !dst) return;
  SDL_Rect whole{0, 0, src->w, src->h};
  SDL_Rect from = whole;
  if (part && !SDL_IntersectRect(part, &whole, &from)) return;
  if (src->format->format != SDL_PIXELFORMAT_ARGB8888 || !fast_blend_target(dst) ||
      SDL_MUSTLOCK(src)) {
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_BLEND);
    SDL_Rect at{x, y, from.w, from.h};
    SDL_BlitSurface(src, &from, dst, &at);
    return;
  }
  const SDL_Rect clip = dst->clip_rect;
  const int x0 = std::max(x, clip.x);
  const int y0 = std::max(y, clip.y);
  // 64-bit ends: a surface placed far off-screen must not overflow the sums.
  const long long x1 = std::min<long long>(static_cast<long long>(x) + from.w, clip.x + clip.w);
  const long long y1 = std::min<long long>(static_cast<long long>(y) + from.h, clip.y + clip.h);
  if (x0 >= x1 || y0 >= y1) return;
  const int n = static_cast<int>(x1 - x0);
  const PixelOrder order = blend_order(dst);
  for (int row = y0; row < y1; ++row) {
    const auto* s = reinterpret_cast<const std::uint32_t*>(static_cast<const Uint8*>(src->pixels) +
                                                           (row - y + from.y) * src->pitch) +
                    (x0 - x + from.x);
    auto* d =
        reinterpret_cast<std::uint32_t*>(static_cast<Uint8*>(dst->pixels) + row * dst->pitch) + x0;
    blend_row(s, d, n, order);
  }
}

}  // namespace taluvo
