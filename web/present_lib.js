// The page's present for client/present_web.cpp: the changed rectangles of the program's frame,
// straight from its memory into the canvas. The frame's pixels are red, green, blue and an
// opaque alpha byte already, so the canvas takes them as they are: one ImageData that views the
// program's memory, put into the canvas by rectangle, with nothing copied or set in script.
// The canvas is opaque (the frame always is), which spares the browser converting every pixel
// to its premultiplied form; it gets its context at the first present, so it stays transparent
// until the first frame is drawn.
//
// Module.taluvoPresented counts the frames and pixels presented, for the page's bench.
mergeInto(LibraryManager.library, {
  $TaluvoPresent: {
    canvas: null,
    ctx: null,
    image: null, // an ImageData over the frame's pixels in the program's memory
    // What `image` was made for: a grown memory or another frame needs a new one.
    buffer: null,
    pixels: 0,
    width: 0,
    height: 0,
  },

  taluvo_present_rects__deps: ["$TaluvoPresent"],
  taluvo_present_rects: function(pixels, width, height, rects, count) {
    const p = TaluvoPresent;
    const canvas = Module["canvas"];
    if (p.canvas !== canvas) {
      p.canvas = canvas;
      p.ctx = canvas.getContext("2d", { alpha: false });
      p.image = null;
    }
    if (!p.ctx) return;
    if (!p.image || p.buffer !== HEAPU8.buffer || p.pixels !== pixels || p.width !== width ||
        p.height !== height) {
      p.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4),
                              width, height);
      p.buffer = HEAPU8.buffer;
      p.pixels = pixels;
      p.width = width;
      p.height = height;
    }
    const shown = Module["taluvoPresented"] ||
                  (Module["taluvoPresented"] = { frames: 0, pixels: 0 });
    shown.frames++;
    for (let i = 0; i < count; ++i) {
      const r = (rects >> 2) + 4 * i;
      p.ctx.putImageData(p.image, 0, 0, HEAP32[r], HEAP32[r + 1], HEAP32[r + 2], HEAP32[r + 3]);
      shown.pixels += HEAP32[r + 2] * HEAP32[r + 3];
    }
  },
});
