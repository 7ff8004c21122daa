// The page around the client: the player's files kept in the browser's storage for this site,
// text from input methods, and the keys the browser would otherwise act on. Runs on the page's
// own thread only; the program's threads load this file too and skip it.
if (typeof document !== "undefined") {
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
    if (storage) {
      for (let i = 0; i < storage.length; ++i) {
        const key = storage.key(i);
        if (!key || !key.startsWith(prefix)) continue;
        const name = key.slice(prefix.length);
        if (!name || name.includes("/") || name === "." || name === "..") continue;
        const text = storage.getItem(key);
        const bytes = new Uint8Array(text.length);
        for (let j = 0; j < text.length; ++j) bytes[j] = text.charCodeAt(j) & 0xff;
        FS.writeFile(dir + "/" + name, bytes, { mode: 0o600 });
      }
    }
    const save = (path) => {
      const key = entry(path);
      if (!storage || !key) return;
      try {
        const bytes = FS.readFile(path);
        let text = "";
        for (let j = 0; j < bytes.length; j += 8192) {
          text += String.fromCharCode.apply(null, bytes.subarray(j, j + 8192));
        }
        storage.setItem(key, text);
      } catch (e) {
        // Full or refused: this run still has the file.
      }
    };
    const drop = (path) => {
      const key = entry(path);
      if (storage && key) storage.removeItem(key);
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
    const handOver = () => {
      const text = field.value;
      field.value = "";
      if (text && Module.calledRun) Module.ccall("taluvo_page_text", null, ["string"], [text]);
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
    window.addEventListener("load", keepFocus);
    field.addEventListener("blur", () => setTimeout(keepFocus, 0));
  })();
}
