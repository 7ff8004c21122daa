// The page around the client: the player's files kept in the browser's storage for this site,
// the canvas fitted to the window, text from input methods and on-screen keyboards, and the keys
// the browser would otherwise act on.
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  // The client keeps its name and token files in its working directory; each file there is
  // mirrored to one storage entry, which only pages of this site can read.
  const dir = "/home/web_user/taluvo";
  const prefix = "taluvo-file:";
  FS.mkdirTree(dir);
  FS.chdir(dir);
  const storage = (() => {
    try {
      return window.localStorage;
    } catch (e) {
      return null;  // storage switched off: the files last as long as the page
    }
  })();
  const entry = (path) => {
    const abs = PATH_FS.resolve(path);
    const name = abs.startsWith(dir + "/") ? abs.slice(dir.length + 1) : "";
    return name && !name.includes("/") ? prefix + name : null;
  };
  // Text files are kept as text; anything that is not UTF-8 byte for byte under a second prefix.
  const bytesPrefix = "taluvo-bytes:";
  const utf8 = new TextDecoder("utf-8", { fatal: true });
  if (storage) {
    for (let i = 0; i < storage.length; ++i) {
      const key = storage.key(i);
      const asText = key && key.startsWith(prefix);
      if (!asText && !(key && key.startsWith(bytesPrefix))) continue;
      const name = key.slice((asText ? prefix : bytesPrefix).length);
      if (!name || name.includes("/") || name === "." || name === "..") continue;
      const value = storage.getItem(key);
      let bytes;
      if (asText) {
        bytes = new TextEncoder().encode(value);
      } else {
        bytes = new Uint8Array(value.length);
        for (let j = 0; j < value.length; ++j) bytes[j] = value.charCodeAt(j) & 0xff;
      }
      FS.writeFile(dir + "/" + name, bytes, { mode: 0o600 });
    }
  }
  const save = (path) => {
    const key = entry(path);
    if (!storage || !key) return;
    const name = key.slice(prefix.length);
    try {
      const bytes = FS.readFile(path);
      let text = null;
      try {
        text = utf8.decode(bytes);
      } catch (e) {
      }
      if (text !== null) {
        storage.setItem(prefix + name, text);
        storage.removeItem(bytesPrefix + name);
      } else {
        let raw = "";
        for (let j = 0; j < bytes.length; j += 8192) {
          raw += String.fromCharCode.apply(null, bytes.subarray(j, j + 8192));
        }
        storage.setItem(bytesPrefix + name, raw);
        storage.removeItem(prefix + name);
      }
    } catch (e) {
      // Full or refused: this run still has the file.
    }
  };
  const drop = (path) => {
    const key = entry(path);
    if (!storage || !key) return;
    storage.removeItem(key);
    storage.removeItem(bytesPrefix + key.slice(prefix.length));
  };
  // Files are written whole under a temporary name and renamed into place.
  const rename = FS.rename;
  FS.rename = (from, to) => {
    let replaced = null;
    try {
      replaced = FS.lookupPath(to, { follow: false }).node;
    } catch (e) {
    }
    rename(from, to);
    // The in-memory file system leaves the replaced file findable by its old name, so that
    // it would come back once the new one is removed: take it out of the name table.
    if (replaced && replaced !== FS.lookupPath(to, { follow: false }).node) {
      FS.hashRemoveNode(replaced);
    }
    drop(from);
    save(to);
  };
  const unlink = FS.unlink;
  FS.unlink = (path) => {
    unlink(path);
    drop(path);
  };
});

Module.onRuntimeInitialized = function () {
  document.getElementById("status").textContent = "";
};

// The canvas keeps the program's own size in pixels (the menu changes it); on the page it is
// shown whole: at 1:1 on whole pixels when the window has room, else scaled down with its shape
// kept, and centred. SDL maps pointer positions back by the shown size, so clicks land on the
// canvas's own pixels.
(function () {
  const canvas = document.getElementById("canvas");
  const place = () => {
    const room = document.documentElement;
    const vw = room.clientWidth;
    const vh = room.clientHeight;
    const w = canvas.width;
    const h = canvas.height;
    if (!w || !h || !vw || !vh) return;
    // Sizes and offsets in whole device pixels: a canvas between them would be resampled.
    const dpr = window.devicePixelRatio || 1;
    const device = (css) => Math.floor(css * dpr) / dpr;
    const scale = Math.min(1, vw / w, vh / h);
    const shownW = scale === 1 ? w : device(w * scale);
    const shownH = scale === 1 ? h : device(h * scale);
    const style = canvas.style;
    style.width = `${shownW}px`;
    style.height = `${shownH}px`;
    style.left = `${device((vw - shownW) / 2)}px`;
    style.top = `${device((vh - shownH) / 2)}px`;
  };
  place();
  window.addEventListener("resize", place);
  new MutationObserver(place).observe(canvas, {
    attributes: true,
    attributeFilter: ["width", "height"],
  });
})();

(function () {
  const canvas = document.getElementById("canvas");
  const field = document.getElementById("text");
  // Keys the browser has its own use for (focus moves, find, history): the client gets them
  // all the same.
  const browserKeys = /^(Tab|Backspace|Enter|Escape|Arrow\w+|Page\w+|Home|End|F\d+| )$/;
  window.addEventListener("keydown", (e) => {
    if (browserKeys.test(e.key) && !(e.ctrlKey || e.metaKey)) {
      // Space makes text: its key press must still come.
      if (e.key !== " ") e.preventDefault();
    }
  });
  // Typed characters reach the client as key presses; the field must not take them too.
  field.addEventListener("keypress", (e) => e.preventDefault());
  // Handed on as the key presses typing makes, one per character: they reach the client
  // through the same queue as the real key events, so nothing overtakes what was typed before.
  const handOver = () => {
    const text = field.value;
    field.value = "";
    for (const ch of text) {
      window.dispatchEvent(new KeyboardEvent("keypress", { key: ch, charCode: ch.codePointAt(0) }));
    }
  };
  field.addEventListener("compositionend", handOver);
  field.addEventListener("input", (e) => {
    if (!e.isComposing) handOver();
  });
  const keepFocus = () => field.focus({ preventScroll: true });
  canvas.addEventListener("mousedown", (e) => {
    e.preventDefault();
    keepFocus();
  });
  // The program may load after the page has (its script is loaded asynchronously).
  if (document.readyState === "complete") keepFocus();
  else window.addEventListener("load", keepFocus);
  field.addEventListener("blur", () => setTimeout(keepFocus, 0));
})();
