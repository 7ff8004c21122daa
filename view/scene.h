#pragma once
// A frame as the list of drawing operations it is made of, each with the box of pixels it can
// change. Two frames differ only inside the boxes of the operations that one of them has and
// the other has not, so a frame is drawn again, and shown, only there.
//
// While a SceneRecorder lives, the drawing functions record onto its target instead of drawing;
// draw_scene then draws any part of the recording. UI thread only, like all drawing.
#include <SDL.h>
#include <SDL_ttf.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taluvo {

enum class OpKind : std::uint8_t {
  Clear,        // the whole frame in one colour
  RoundedRect,  // args: x, y, w, h, radius
  Outline,      // args: x, y, w, h, radius, width
  Circle,       // args: cx, cy, radius
  Line,         // args: x0, y0, x1, y1
  Text,         // args: x, y; font, text
  Layer,        // args: 0, 0, w, h; a translucent layer at the frame's origin, filled with the
                // colour: the operations on_layer after it go into it, and it is blended over
                // the frame where they end
};

struct DrawOp {
  OpKind kind;
  bool on_layer = false;  // drawn into the layer opened by the last Layer operation
  std::array<std::int64_t, 6> args{};
  SDL_Color color{};
  TTF_Font* font = nullptr;
  std::string text{};
  SDL_Rect box{};  // the pixels it may change, within the frame
  std::size_t hash = 0;
  bool operator==(const DrawOp& o) const;
};

struct Scene {
  int width = 0;
  int height = 0;
  std::vector<DrawOp> ops;
};

// Records what is drawn onto `target` into `scene` (emptied first, sized like the target's
// clip rectangle), until it goes out of scope. One at a time.
class SceneRecorder {
 public:
  SceneRecorder(SDL_Surface* target, Scene& scene);
  ~SceneRecorder();
  SceneRecorder(const SceneRecorder&) = delete;
  SceneRecorder& operator=(const SceneRecorder&) = delete;
};

// The scene drawing onto `s` records into, or null: then it draws.
Scene* recording_onto(const SDL_Surface* s);

// Appends an operation whose box is given (text) or follows from its kind and arguments,
// clipped to the scene; an operation that changes no pixel of the frame is left out.
void record_op(Scene& scene, DrawOp op);

// Opens a translucent layer of w x h pixels at the frame's origin, filled with `fill`; the
// operations recorded next with on_layer set are drawn into it, in frame coordinates.
void record_layer(Scene& scene, SDL_Color fill, int w, int h);

// The rectangles of the frame where `before` and `after` may differ, few and overlapping
// little; the whole frame when their sizes differ.
std::vector<SDL_Rect> scene_damage(const Scene& before, const Scene& after);

// Draws the part `area` of `scene` onto `screen`, as drawing all of it would leave that part;
// nothing outside `area` changes.
void draw_scene(SDL_Surface* screen, const Scene& scene, SDL_Rect area);

}  // namespace taluvo
