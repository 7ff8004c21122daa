#include "view/scene.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "view/blend.h"
#include "view/shapes.h"
#include "view/surface.h"
#include "view/text.h"

namespace taluvo {
namespace {

struct Recording {
  const SDL_Surface* target = nullptr;
  Scene* scene = nullptr;
};
Recording g_recording;

// Damage rectangles closer than this many pixels of extra area are drawn as one: a pass over
// the operations costs about as much as drawing this many pixels more.
constexpr long long kMergeSlack = 4096;
// Past this many rectangles the closest ones are joined anyway; while the damage is gathered,
// past kMaxHeld a new box joins one of them.
constexpr std::size_t kMaxRects = 12;
constexpr std::size_t kMaxHeld = 4 * kMaxRects;
// How far ahead the comparison looks for an operation it lost; past that both count as changed.
constexpr std::size_t kLookAhead = 128;

long long area_of(const SDL_Rect& r) {
  return static_cast<long long>(r.w) * r.h;
}

// Rectangles here lie within the frame or near it (clamp_rect), so no sum overflows; these run
// for every operation and damage box, and SDL's own are calls into the library.
SDL_Rect hull(const SDL_Rect& a, const SDL_Rect& b) {
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return SDL_Rect{x0, y0, x1 - x0, y1 - y0};
}

bool overlap(const SDL_Rect& a, const SDL_Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The common part of a and b into `out`; false when they do not meet.
bool meet(const SDL_Rect& a, const SDL_Rect& b, SDL_Rect& out) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  if (x0 >= x1 || y0 >= y1) return false;
  out = SDL_Rect{x0, y0, x1 - x0, y1 - y0};
  return true;
}

void mix(std::size_t& h, std::size_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

std::size_t op_hash(const DrawOp& op) {
  std::size_t h = std::hash<std::string>()(op.text);
  mix(h, static_cast<std::size_t>(op.kind) * 2 + op.on_layer);
  for (std::int64_t a : op.args) mix(h, static_cast<std::size_t>(a));
  mix(h, argb_pixel(op.color));
  mix(h, std::hash<const void*>()(op.font));
  return h;
}

// The pixels an operation may change, before clipping to the frame.
SDL_Rect shape_box(const DrawOp& op) {
  const auto& a = op.args;
  switch (op.kind) {
    case OpKind::RoundedRect:
    case OpKind::Outline:
      return clamp_rect(a[0], a[1], a[2], a[3]);
    case OpKind::Circle:
      return clamp_rect(a[0] - a[2], a[1] - a[2], 2 * a[2] + 1, 2 * a[2] + 1);
    case OpKind::Line:
      return clamp_rect(std::min(a[0], a[2]), std::min(a[1], a[3]), std::llabs(a[2] - a[0]) + 1,
                        std::llabs(a[3] - a[1]) + 1);
    case OpKind::Layer:
      return clamp_rect(0, 0, a[2], a[3]);
    case OpKind::Text:
      return op.box;
    case OpKind::Clear:
      break;
  }
  return SDL_Rect{0, 0, INT32_MAX / 2, INT32_MAX / 2};
}

// Runs one operation onto `s`, which holds the part of the frame whose top-left corner is the
// frame's point (ox, oy).
void run_op(SDL_Surface* s, const DrawOp& op, int frame_width, std::int64_t ox, std::int64_t oy) {
  const auto& a = op.args;
  switch (op.kind) {
    case OpKind::Clear:
      fill_clip(s, SDL_MapRGBA(s->format, op.color.r, op.color.g, op.color.b, op.color.a));
      break;
    case OpKind::RoundedRect:
      fill_rounded_rect(s, clamp_rect(a[0] - ox, a[1] - oy, a[2], a[3]), static_cast<int>(a[4]),
                        op.color);
      break;
    case OpKind::Outline:
      draw_rounded_outline(s, clamp_rect(a[0] - ox, a[1] - oy, a[2], a[3]), static_cast<int>(a[4]),
                           static_cast<int>(a[5]), op.color);
      break;
    case OpKind::Circle:
      fill_circle(s, static_cast<int>(a[0] - ox), static_cast<int>(a[1] - oy),
                  static_cast<int>(a[2]), op.color);
      break;
    case OpKind::Line: {
      const SDL_Rect p = clamp_rect(a[0] - ox, a[1] - oy, 0, 0);
      const SDL_Rect q = clamp_rect(a[2] - ox, a[3] - oy, 0, 0);
      draw_line(s, p.x, p.y, q.x, q.y, op.color);
      break;
    }
    case OpKind::Text:
      draw_recorded_text(s, ox, oy, frame_width, op.font, op.text, a[0], a[1], op.color);
      break;
    case OpKind::Layer:
      fill_clip(s, argb_pixel(op.color));  // the layer surfaces are ARGB8888
      break;
  }
}

// What an operation paints whatever lay under it, in frame coordinates: shapes replace the
// pixels they cover, so nothing before them shows there.
SDL_Rect solid_part(const DrawOp& op) {
  const auto& a = op.args;
  switch (op.kind) {
    case OpKind::Clear:
    case OpKind::Layer:
      return op.box;
    case OpKind::RoundedRect: {
      SDL_Rect core;
      if (meet(rounded_rect_core(clamp_rect(a[0], a[1], a[2], a[3]), static_cast<int>(a[4])),
               op.box, core)) {
        return core;
      }
      break;
    }
    default:
      break;
  }
  return SDL_Rect{0, 0, 0, 0};
}

// Only an area this large is split at what paints over it: below, the passes cost more than the
// pixels they spare.
constexpr long long kSplitArea = 16384;
constexpr int kMaxSplits = 3;

// Runs ops[first, end) onto `s`, which holds the part of the frame at (ox, oy), where they meet
// `area`. Where a later operation paints most of the area over, the operations before it are
// left out there, and the rest of the area is run the same way.
void run_ops(SDL_Surface* s, const Scene& scene, std::size_t first, std::size_t end, SDL_Rect area,
             std::int64_t ox, std::int64_t oy, int depth = 0) {
  std::size_t from = first;
  SDL_Rect cover{0, 0, 0, 0};
  if (depth < kMaxSplits && area_of(area) >= kSplitArea) {
    for (std::size_t k = end; k-- > first + 1;) {
      SDL_Rect part;
      if (meet(solid_part(scene.ops[k]), area, part) && area_of(part) >= kSplitArea &&
          2 * area_of(part) >= area_of(area)) {
        from = k;
        cover = part;
        break;
      }
    }
  }
  auto run = [&](std::size_t begin, const SDL_Rect& where) {
    SDL_Rect clip{static_cast<int>(where.x - ox), static_cast<int>(where.y - oy), where.w, where.h};
    SDL_SetClipRect(s, &clip);
    for (std::size_t i = begin; i < end; ++i) {
      if (overlap(scene.ops[i].box, where)) run_op(s, scene.ops[i], scene.width, ox, oy);
    }
  };
  if (from == first) {
    run(first, area);
    return;
  }
  run(from, cover);
  // The bands of the area around the covered part: above, below, left, right.
  const int top = cover.y - area.y, bottom = area.y + area.h - (cover.y + cover.h);
  const SDL_Rect bands[] = {
      {area.x, area.y, area.w, top},
      {area.x, cover.y + cover.h, area.w, bottom},
      {area.x, cover.y, cover.x - area.x, cover.h},
      {cover.x + cover.w, cover.y, area.x + area.w - (cover.x + cover.w), cover.h},
  };
  for (const SDL_Rect& band : bands) {
    if (band.w > 0 && band.h > 0) run_ops(s, scene, first, end, band, ox, oy, depth + 1);
  }
}

// Scratch memory for the layer's busy part, grown as needed and reused across frames; its
// content never outlives a call.
SDL_Surface* patch_surface(int w, int h) {
  static SurfacePtr patch;
  if (!patch || patch->w < w || patch->h < h) {
    const int pw = std::max(w, patch ? patch->w : 0);
    const int ph = std::max(h, patch ? patch->h : 0);
    patch.reset(SDL_CreateRGBSurfaceWithFormat(0, pw, ph, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!patch) return nullptr;
  }
  SDL_Rect clip{0, 0, w, h};
  SDL_SetClipRect(patch.get(), &clip);
  return patch.get();
}

// The layer of ops[first] with its operations up to `end`, blended over `area` of `screen`:
// the plain fill everywhere but the box its operations touch, which is drawn in a patch.
void draw_layer(SDL_Surface* screen, const Scene& scene, std::size_t first, std::size_t end,
                SDL_Rect area) {
  const DrawOp& layer = scene.ops[first];
  if (!meet(layer.box, area, area)) return;
  SDL_Rect box{0, 0, 0, 0};
  for (std::size_t i = first + 1; i < end; ++i) {
    SDL_Rect part;
    if (!meet(scene.ops[i].box, area, part)) continue;
    box = box.w == 0 ? part : hull(box, part);
  }
  // The layer operation fills the patch, the others draw into it.
  auto draw_into = [&](SDL_Surface* patch, SDL_Rect at) {
    run_ops(patch, scene, first, end, at, at.x, at.y);
  };
  if (!fast_blend_target(screen)) {
    SurfacePtr part(
        SDL_CreateRGBSurfaceWithFormat(0, area.w, area.h, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!part) return;
    draw_into(part.get(), area);
    SDL_SetSurfaceBlendMode(part.get(), SDL_BLENDMODE_BLEND);
    SDL_Rect at = area;
    SDL_BlitSurface(part.get(), nullptr, screen, &at);
    return;
  }
  SDL_Surface* patch = box.w == 0 ? nullptr : patch_surface(box.w, box.h);
  if (patch) draw_into(patch, box);
  const PixelOrder order = blend_order(screen);
  const Uint32 fill = in_order(argb_pixel(layer.color), order);
  for (int y = area.y; y < area.y + area.h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<Uint8*>(screen->pixels) +
                                                 static_cast<std::ptrdiff_t>(y) * screen->pitch);
    if (!patch || y < box.y || y >= box.y + box.h) {
      blend_row_uniform(fill, row + area.x, area.w);
      continue;
    }
    blend_row_uniform(fill, row + area.x, box.x - area.x);
    const auto* src = reinterpret_cast<const std::uint32_t*>(
        static_cast<const Uint8*>(patch->pixels) +
        static_cast<std::ptrdiff_t>(y - box.y) * patch->pitch);
    blend_row(src, row + box.x, box.w, order);
    blend_row_uniform(fill, row + box.x + box.w, area.x + area.w - (box.x + box.w));
  }
}

// The damage of a frame as a few rectangles: a box joins a rectangle it overlaps or lies
// close to, and the joined one is tried against the others again.
class DamageList {
 public:
  explicit DamageList(SDL_Rect frame) : frame_(frame) {}

  void add(SDL_Rect box) {
    if (!meet(box, frame_, box)) return;
    for (;;) {
      auto near = std::find_if(rects_.begin(), rects_.end(), [&](const SDL_Rect& r) {
        return area_of(hull(r, box)) <= area_of(r) + area_of(box) + kMergeSlack;
      });
      if (near == rects_.end()) break;
      box = hull(*near, box);
      *near = rects_.back();
      rects_.pop_back();
    }
    if (rects_.size() < kMaxHeld) {
      rects_.push_back(box);
      return;
    }
    // A frame changed in many scattered places: the box joins the rectangle it grows least, so
    // the list, and the work on it, stays small whatever changed.
    auto least =
        std::min_element(rects_.begin(), rects_.end(), [&](const SDL_Rect& a, const SDL_Rect& b) {
          return area_of(hull(a, box)) - area_of(a) < area_of(hull(b, box)) - area_of(b);
        });
    const SDL_Rect joined = hull(*least, box);
    *least = rects_.back();
    rects_.pop_back();
    add(joined);
  }

  std::vector<SDL_Rect> take() {
    while (rects_.size() > kMaxRects) {
      std::size_t bi = 0, bj = 1;
      long long best = INT64_MAX;
      for (std::size_t i = 0; i < rects_.size(); ++i) {
        for (std::size_t j = i + 1; j < rects_.size(); ++j) {
          const long long grow =
              area_of(hull(rects_[i], rects_[j])) - area_of(rects_[i]) - area_of(rects_[j]);
          if (grow < best) best = grow, bi = i, bj = j;
        }
      }
      const SDL_Rect joined = hull(rects_[bi], rects_[bj]);
      rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(bj));
      rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(bi));
      add(joined);
    }
    return std::move(rects_);
  }

 private:
  SDL_Rect frame_;
  std::vector<SDL_Rect> rects_;
};

bool same(const DrawOp& a, const DrawOp& b) {
  return a.hash == b.hash && a == b;
}

// For a filled rounded rectangle or a vertical line that only grew or shrank downwards (a table
// one row longer, its column lines with it), the rows where the two differ: from the shorter
// one's lower corners, or end, down. Above them both paint the same pixels the same colour,
// whatever lay there. False for any other pair.
bool grown_downwards(const DrawOp& a, const DrawOp& b, SDL_Rect& rows) {
  if (a.kind != b.kind || a.on_layer != b.on_layer || argb_pixel(a.color) != argb_pixel(b.color)) {
    return false;
  }
  const auto& p = a.args;
  const auto& q = b.args;
  if (a.kind == OpKind::Line) {
    // From (x, y0) down to y1, both ends included.
    if (p[0] != p[2] || q[0] != q[2] || p[0] != q[0] || p[1] != q[1] || p[3] < p[1] ||
        q[3] < q[1]) {
      return false;
    }
    const std::int64_t shorter = std::min(p[3], q[3]);
    rows = clamp_rect(p[0], shorter + 1, 1, std::max(p[3], q[3]) - shorter);
    return true;
  }
  if (a.kind != OpKind::RoundedRect) return false;
  const SDL_Rect ra = clamp_rect(p[0], p[1], p[2], p[3]);
  const SDL_Rect rb = clamp_rect(q[0], q[1], q[2], q[3]);
  if (ra.x != rb.x || ra.y != rb.y || ra.w != rb.w || p[4] != q[4]) return false;
  // The same corners: the radius is cut to half the height in neither.
  const SDL_Rect ca = rounded_rect_core(ra, static_cast<int>(p[4]));
  const SDL_Rect cb = rounded_rect_core(rb, static_cast<int>(q[4]));
  if (ca.y != cb.y) return false;
  const int rad = ca.y - ra.y;
  const int shorter = std::min(ra.h, rb.h);
  rows = SDL_Rect{ra.x, ra.y + shorter - rad, ra.w, std::max(ra.h, rb.h) - shorter + rad};
  return true;
}

// Where `op` occurs in ops[from, from + kLookAhead), or SIZE_MAX.
std::size_t find_ahead(const std::vector<DrawOp>& ops, std::size_t from, const DrawOp& op) {
  const std::size_t end = std::min(ops.size(), from + kLookAhead);
  for (std::size_t k = from; k < end; ++k) {
    if (same(ops[k], op)) return k;
  }
  return SIZE_MAX;
}

}  // namespace

bool DrawOp::operator==(const DrawOp& o) const {
  return kind == o.kind && on_layer == o.on_layer && args == o.args &&
         argb_pixel(color) == argb_pixel(o.color) && font == o.font && text == o.text;
}

SceneRecorder::SceneRecorder(SDL_Surface* target, Scene& scene) {
  scene.ops.clear();
  scene.width = target ? target->w : 0;
  scene.height = target ? target->h : 0;
  g_recording = {target, &scene};
}

SceneRecorder::~SceneRecorder() {
  g_recording = {};
}

Scene* recording_onto(const SDL_Surface* s) {
  return s && s == g_recording.target ? g_recording.scene : nullptr;
}

void record_op(Scene& scene, DrawOp op) {
  const SDL_Rect frame{0, 0, scene.width, scene.height};
  if (!meet(shape_box(op), frame, op.box)) return;
  op.hash = op_hash(op);
  scene.ops.push_back(std::move(op));
}

void record_layer(Scene& scene, SDL_Color fill, int w, int h) {
  record_op(scene, DrawOp{OpKind::Layer, false, {0, 0, w, h}, fill});
}

std::vector<SDL_Rect> scene_damage(const Scene& before, const Scene& after) {
  const SDL_Rect frame{0, 0, after.width, after.height};
  if (before.width != after.width || before.height != after.height) {
    return SDL_RectEmpty(&frame) ? std::vector<SDL_Rect>{} : std::vector<SDL_Rect>{frame};
  }
  // Any common subsequence of the two lists will do: a pixel outside the boxes of the others
  // is touched by the same operations in the same order in both frames, so it looks the same.
  // This one is found walking both lists, each looking a little ahead for the other.
  const auto& a = before.ops;
  const auto& b = after.ops;
  DamageList damage(frame);
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (same(a[i], b[j])) {
      ++i, ++j;
      continue;
    }
    const std::size_t ia = find_ahead(a, i + 1, b[j]);
    const std::size_t jb = find_ahead(b, j + 1, a[i]);
    if (ia != SIZE_MAX && (jb == SIZE_MAX || ia - i <= jb - j)) {
      for (; i < ia; ++i) damage.add(a[i].box);
    } else if (jb != SIZE_MAX) {
      for (; j < jb; ++j) damage.add(b[j].box);
    } else {
      // Changed in place, or after one operation more or less (a table's last row line): a
      // shape that only grew is damaged where it grew.
      SDL_Rect rows;
      if (grown_downwards(a[i], b[j], rows)) {
        damage.add(rows);
        ++i, ++j;
      } else if (i + 1 < a.size() && grown_downwards(a[i + 1], b[j], rows)) {
        damage.add(a[i].box);
        damage.add(rows);
        i += 2, ++j;
      } else if (j + 1 < b.size() && grown_downwards(a[i], b[j + 1], rows)) {
        damage.add(b[j].box);
        damage.add(rows);
        ++i, j += 2;
      } else {
        damage.add(a[i].box);
        damage.add(b[j].box);
        ++i, ++j;
      }
    }
  }
  for (; i < a.size(); ++i) damage.add(a[i].box);
  for (; j < b.size(); ++j) damage.add(b[j].box);
  return damage.take();
}

void draw_scene(SDL_Surface* screen, const Scene& scene, SDL_Rect area) {
  if (!screen) return;
  SDL_Rect old_clip;
  SDL_GetClipRect(screen, &old_clip);
  const SDL_Rect frame{0, 0, scene.width, scene.height};
  if (!meet(area, frame, area) || !meet(area, old_clip, area)) return;
  // Runs of frame operations, each followed by a layer blended over them.
  const auto& ops = scene.ops;
  for (std::size_t i = 0; i < ops.size();) {
    std::size_t end = i + 1;
    if (ops[i].kind == OpKind::Layer) {
      while (end < ops.size() && ops[end].on_layer) ++end;
      SDL_SetClipRect(screen, &area);
      draw_layer(screen, scene, i, end, area);
    } else {
      while (end < ops.size() && ops[end].kind != OpKind::Layer) ++end;
      run_ops(screen, scene, i, end, area, 0, 0);
    }
    i = end;
  }
  SDL_SetClipRect(screen, &old_clip);
}

}  // namespace taluvo
