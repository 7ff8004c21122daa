// What the browser runs share: waits on conditions, the programs a run starts and their output,
// the game server and its traffic log, the browser and the page's canvas.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import puppeteer from "puppeteer-core";

// A cold machine may take a while to load a program, the page or its wasm; a warm one takes well
// under a second, so these limits only cost time when something is really wrong.
export const START_LIMIT = 60_000;
export const STEP_LIMIT = 30_000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until `cond()` gives something truthy and returns it. A condition that throws counts as
// not yet (a page in the middle of a reload has no context to evaluate in).
export async function waitUntil(cond, what, limit = STEP_LIMIT, step = 50) {
  const end = Date.now() + limit;
  let last;
  for (;;) {
    try {
      const got = await cond();
      if (got) return got;
    } catch (e) {
      last = e;
    }
    if (Date.now() >= end) break;
    await sleep(step);
  }
  const why = last ? ` (last error: ${last.message})` : "";
  throw new Error(`${what}: not within ${limit / 1000} s${why}`);
}

// ---- programs ----

const children = new Set();

// Starts a program with its stdout and stderr in `logPath`.
export function start(argv, logPath, options = {}) {
  const out = fs.openSync(logPath, "a");
  const proc = spawn(argv[0], argv.slice(1), {
    stdio: ["ignore", out, out, ...(options.extraStdio || [])],
    cwd: options.cwd,
    env: options.env || process.env,
  });
  fs.closeSync(out);
  proc.exitState = null;
  proc.on("exit", (code, signal) => {
    proc.exitState = signal ? `killed by ${signal}` : `ended with ${code}`;
    children.delete(proc);
  });
  children.add(proc);
  return proc;
}

export async function stop(proc) {
  if (!proc || proc.exitState) return;
  const ended = new Promise((resolve) => proc.once("exit", resolve));
  // SIGINT: the game server ends at once (SIGTERM would let a game running finish first).
  proc.kill("SIGINT");
  const timer = setTimeout(() => proc.exitState || proc.kill("SIGKILL"), 10_000);
  await ended;
  clearTimeout(timer);
}

// The programs of this run end with it, however it ends.
export function killAll() {
  for (const proc of children) {
    try {
      proc.kill("SIGKILL");
    } catch {
      // already gone
    }
  }
}

export const readText = (file) => {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return "";
  }
};

// An X server of this run's own: Xvfb picks a free display and writes its number to fd 3.
export async function startXvfb(logPath) {
  const proc = start(["Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
    logPath, { extraStdio: ["pipe"] });
  let number = "";
  proc.stdio[3].on("data", (d) => {
    number += d.toString();
  });
  await waitUntil(() => number.endsWith("\n") || proc.exitState, "Xvfb's display number", START_LIMIT);
  if (!/^\d+\n$/.test(number)) throw new Error(`Xvfb gave no display: ${readText(logPath)}`);
  return { proc, display: `:${number.trim()}` };
}

// ---- the game server and its traffic log ----

// The name the browser reaches the test servers by: the browser maps it to 127.0.0.1
// (launchBrowser), yet treats it as any other host on a network, not as this machine, so a page
// opened by it is not a secure context and gets no threads.
export const TEST_HOST = "taluvo.test";

// Whether the server knows an option: servers before --web-host took every host name.
const serverOptions = new Map();
function serverTakes(binary, option) {
  if (!serverOptions.has(binary)) {
    const r = spawnSync(binary, ["--help"], { encoding: "utf8" });
    serverOptions.set(binary, `${r.stdout}${r.stderr}`);
  }
  return new RegExp(`${option}\\b`).test(serverOptions.get(binary));
}

// `taluvo-server` with computer players, its web port serving the page and answering TEST_HOST;
// returns once its banner names the page, with that address (`url`) and the page under the test
// name (`testUrl`). Output and traffic log go to `<dir>/<name>-server.txt` and `-traffic.log`.
// Every run of the server in the browser tests and the page's benchmark starts here.
export async function startServer(binary, dir, name, { port, webPort, pageDir, bots, seed }) {
  const out = path.join(dir, `${name}-server.txt`);
  const log = path.join(dir, `${name}-traffic.log`);
  fs.rmSync(out, { force: true });
  fs.rmSync(log, { force: true });
  const argv = [binary, "--host", "127.0.0.1", "--port", String(port), "--bots", String(bots),
    "--seed", String(seed), "--bot-delay-ms", "100", "--web-port", String(webPort),
    "--web-dir", pageDir, "--log", log];
  if (serverTakes(binary, "--web-host")) argv.push("--web-host", TEST_HOST);
  const proc = start(argv, out);
  const banner = await waitUntil(() => {
    if (proc.exitState) throw new Error(`server ${proc.exitState}: ${readText(out)}`);
    return /page: (http:\/\/\S+)/.exec(readText(out));
  }, `server ${name} banner with "page:"`, START_LIMIT);
  const url = banner[1];
  const testUrl = new URL(url);
  testUrl.hostname = TEST_HOST;
  return { proc, out, url, testUrl: testUrl.href, log: new TrafficLog(log) };
}

// The server's traffic log: "<conn> < <line>" received, "<conn> > <line>" sent, "<conn> ! <note>".
export class TrafficLog {
  constructor(file) {
    this.file = file;
  }

  entries() {
    const out = [];
    for (const raw of readText(this.file).split("\n")) {
      const m = /^(\d+) ([<>!]) (.*)$/.exec(raw);
      if (m) out.push({ conn: Number(m[1]), dir: m[2], text: m[3] });
    }
    return out;
  }

  // The entries that are whole JSON lines of that type, each with `msg`, sent or received.
  messages(dir, type, conn = null) {
    const out = [];
    for (const e of this.entries()) {
      if (e.dir !== dir || (conn !== null && e.conn !== conn)) continue;
      try {
        const msg = JSON.parse(e.text);
        if (msg && msg.type === type) out.push({ ...e, msg });
      } catch {
        // not a line of the game
      }
    }
    return out;
  }

  async wait(pred, what, limit = STEP_LIMIT) {
    return waitUntil(() => {
      const hits = this.entries().filter(pred);
      return hits.length ? hits : null;
    }, `traffic log: ${what}`, limit);
  }

  async waitMessage(dir, type, pred, what, limit = STEP_LIMIT) {
    return waitUntil(() => {
      const hits = this.messages(dir, type).filter(pred);
      return hits.length ? hits : null;
    }, `traffic log: ${what}`, limit);
  }
}

// ---- the browser ----

export async function launchBrowser(profileDir, extraArgs = []) {
  fs.rmSync(profileDir, { recursive: true, force: true });
  fs.mkdirSync(profileDir, { recursive: true });
  return puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: false, // given as the plain flag below
    userDataDir: profileDir,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--force-color-profile=srgb", "--window-size=1400,900",
      `--host-resolver-rules=MAP ${TEST_HOST} 127.0.0.1`, ...extraArgs],
    defaultViewport: { width: 1400, height: 900, deviceScaleFactor: 1 },
    protocolTimeout: START_LIMIT,
  });
}

// From the document's start, each animation frame looks at the canvas until it is drawn and
// keeps that moment (the page's clock: milliseconds since navigation) in
// window.taluvoFirstFrameMs.
export async function watchFirstFrame(page) {
  await page.evaluateOnNewDocument(() => {
    const probe = document.createElement("canvas");
    probe.width = probe.height = 1;
    const look = () => {
      const canvas = document.getElementById("canvas");
      if (canvas) {
        const g = probe.getContext("2d", { willReadFrequently: true });
        g.clearRect(0, 0, 1, 1);
        g.drawImage(canvas, 2, 2, 1, 1, 0, 0, 1, 1);
        if (g.getImageData(0, 0, 1, 1).data[3] !== 0) {
          window.taluvoFirstFrameMs = performance.now();
          return;
        }
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
}

// A page whose console, errors and failed requests are kept in `page.lines`.
export async function openPage(context) {
  const page = await context.newPage();
  page.lines = [];
  const note = (text) => page.lines.push(`${new Date().toISOString()} ${text}`);
  page.on("console", (m) => note(`console.${m.type()}: ${m.text()}`));
  page.on("pageerror", (e) => note(`pageerror: ${e.message}`));
  page.on("requestfailed", (r) => note(`requestfailed: ${r.url()} ${r.failure()?.errorText}`));
  page.on("framenavigated", (f) => f === page.mainFrame() && note(`navigated: ${f.url()}`));
  page.on("workercreated", (w) => w.on?.("console", (m) => note(`worker.${m.type()}: ${m.text()}`)));
  await page.setViewport({ width: 1400, height: 900, deviceScaleFactor: 1 });
  return page;
}

// The colours of a rectangle of the canvas as [r, g, b, a] each, read through a scratch canvas
// so the page's own drawing context is never touched.
export async function canvasRegion(page, [x, y, w, h]) {
  return page.evaluate((x, y, w, h) => {
    const canvas = document.getElementById("canvas");
    const probe = document.createElement("canvas");
    probe.width = w;
    probe.height = h;
    const g = probe.getContext("2d", { willReadFrequently: true });
    g.drawImage(canvas, x, y, w, h, 0, 0, w, h);
    const data = g.getImageData(0, 0, w, h).data;
    const out = [];
    for (let i = 0; i < data.length; i += 4) out.push([data[i], data[i + 1], data[i + 2], data[i + 3]]);
    return out;
  }, x, y, w, h);
}

export async function canvasPixel(page, [x, y]) {
  return (await canvasRegion(page, [x, y, 1, 1]))[0];
}

export const sameColour = (px, rgb) => !!px && px[3] === 255 && px[0] === rgb[0] && px[1] === rgb[1] && px[2] === rgb[2];

export async function waitPixel(page, at, rgb, what, limit = STEP_LIMIT) {
  let last;
  try {
    await waitUntil(async () => sameColour((last = await canvasPixel(page, at)), rgb), what, limit);
  } catch (e) {
    throw new Error(`${e.message}; (${at}) shows ${last}, not ${rgb}`);
  }
}

export const canvasSize = (page) =>
  page.evaluate(() => {
    const c = document.getElementById("canvas");
    return [c.width, c.height];
  });

// The canvas as PNG bytes, exactly as the program drew it.
export async function canvasPng(page) {
  const url = await page.evaluate(() => document.getElementById("canvas").toDataURL("image/png"));
  return Buffer.from(url.slice(url.indexOf(",") + 1), "base64");
}

// Waits until two captures `gap` ms apart are the same and returns that picture.
export async function steadyCanvas(page, what, gap = 300, limit = STEP_LIMIT) {
  let previous = null;
  return waitUntil(async () => {
    const now = await canvasPng(page);
    const same = previous && now.equals(previous);
    previous = now;
    if (!same) await sleep(gap);
    return same ? now : null;
  }, `${what}: a steady canvas`, limit, 0);
}

// Where the page shows its canvas, in CSS pixels, with the canvas's own size and the window's.
export const canvasPlacement = (page) =>
  page.evaluate(() => {
    const c = document.getElementById("canvas");
    const r = c.getBoundingClientRect();
    const room = document.documentElement;
    return { left: r.left, top: r.top, width: r.width, height: r.height, canvasW: c.width,
      canvasH: c.height, viewW: room.clientWidth, viewH: room.clientHeight,
      scrollW: room.scrollWidth, scrollH: room.scrollHeight };
  });

// What is wrong with a placement, or null: the canvas must lie whole inside the window, with
// nothing to scroll to, as large as fits but never above 1:1, its shape kept, centred, and at
// 1:1 exactly its own size on whole pixels.
export function placementFault(p) {
  const scale = Math.min(1, p.viewW / p.canvasW, p.viewH / p.canvasH);
  const near = (a, b) => Math.abs(a - b) <= 1;
  if (p.left < 0 || p.top < 0 || p.left + p.width > p.viewW || p.top + p.height > p.viewH) {
    return "not inside the window";
  }
  if (p.scrollW > p.viewW || p.scrollH > p.viewH) return "the page scrolls";
  if (!near(p.width, p.canvasW * scale) || !near(p.height, p.canvasH * scale)) {
    return `shown at ${p.width} x ${p.height}, not ${p.canvasW * scale} x ${p.canvasH * scale}`;
  }
  if (!near(p.left, (p.viewW - p.width) / 2) || !near(p.top, (p.viewH - p.height) / 2)) {
    return "not centred";
  }
  if (scale === 1 && (p.width !== p.canvasW || p.height !== p.canvasH ||
    !Number.isInteger(p.left) || !Number.isInteger(p.top))) {
    return "at 1:1 but not its own size on whole pixels";
  }
  return null;
}

// Waits until the canvas has the size `w` x `h` and is placed as placementFault wants.
export async function waitPlaced(page, w, h, what) {
  let last;
  try {
    return await waitUntil(async () => {
      last = await canvasPlacement(page);
      return last.canvasW === w && last.canvasH === h && !placementFault(last) ? last : null;
    }, what);
  } catch (e) {
    throw new Error(`${e.message}; ${last ? `${placementFault(last) || "wrong size"}: ` +
      JSON.stringify(last) : ""}`);
  }
}

// Clicks the canvas at a point of the program's layout.
export async function clickCanvas(page, [x, y]) {
  const at = await page.evaluate(() => {
    const c = document.getElementById("canvas");
    const r = c.getBoundingClientRect();
    return { left: r.left, top: r.top, sx: r.width / c.width, sy: r.height / c.height };
  });
  await page.mouse.click(at.left + x * at.sx, at.top + y * at.sy);
}

// A player's file as the page mirrors it into the site's storage (a UTF-8 file as its text).
export const storedFile = (page, name) =>
  page.evaluate((key) => localStorage.getItem(key), `taluvo-file:${name}`);

// What a failed case leaves for whoever looks at it: the pages' pictures and consoles, the
// servers' output and traffic logs, the reason.
export async function keepFailure(dir, name, error, { pages = [], servers = [], extra = [] } = {}) {
  const base = path.join(dir, `failed-${name}`);
  fs.writeFileSync(`${base}.txt`, `${error.stack || error}\n`);
  for (const [i, page] of pages.entries()) {
    if (!page || page.isClosed()) continue;
    const tag = pages.length > 1 ? `-${i}` : "";
    fs.writeFileSync(`${base}-console${tag}.txt`, `${page.lines.join("\n")}\n`);
    try {
      await page.screenshot({ path: `${base}-page${tag}.png`, timeout: 20_000 });
    } catch (e) {
      fs.appendFileSync(`${base}.txt`, `no screenshot: ${e.message}\n`);
    }
  }
  for (const s of servers) {
    if (!s) continue;
    const state = s.proc.exitState || "running";
    fs.appendFileSync(`${base}.txt`, `server ${s.url}: ${state}; output ${s.out}, traffic ${s.log.file}\n`);
    fs.copyFileSync(s.out, `${base}-${path.basename(s.out)}`);
    if (fs.existsSync(s.log.file)) fs.copyFileSync(s.log.file, `${base}-${path.basename(s.log.file)}`);
  }
  for (const fn of extra) {
    try {
      await fn(base);
    } catch (e) {
      fs.appendFileSync(`${base}.txt`, `${e.message}\n`);
    }
  }
}

// ---- ImageMagick ----

// Two pictures with the given rectangles painted over in both: how many pixels differ, where
// they lie ("WxH+X+Y", or "" when none), the largest difference of a colour channel (0-255), and
// how many pixels differ by more than `tolerance` in some channel and where.
export function differingPixels(dir, name, a, b, masks = [], tolerance = 0) {
  const draw = masks.flatMap(([x, y, w, h]) => ["-draw", `rectangle ${x},${y} ${x + w - 1},${y + h - 1}`]);
  const prepared = [a, b].map((file, i) => {
    const out = path.join(dir, `${name}.masked-${i}.png`);
    run("convert", file, "-alpha", "off", "-fill", "black", ...draw, `PNG24:${out}`);
    return out;
  });
  const diff = path.join(dir, `${name}.diff.png`);
  const r = spawnSync("compare", ["-metric", "AE", ...prepared, diff], { encoding: "utf8" });
  const count = Number.parseFloat(r.stderr.trim());
  if (r.status > 1 || !Number.isFinite(count)) throw new Error(`compare failed: ${r.stderr}`);
  let where = "";
  let largest = 0;
  let beyond = 0;
  let beyondWhere = "";
  if (count > 0) {
    const difference = [...prepared, "-compose", "difference", "-composite"];
    where = run("convert", ...difference, "-threshold", "0", "-format", "%@", "info:").trim();
    largest = Math.max(...run("convert", ...difference, "-separate", "-format", "%[fx:round(maxima*255)] ",
      "info:").trim().split(/\s+/).map(Number));
    // A channel value above tolerance / 255 of the range, in any of the three channels.
    const above = `${((tolerance + 0.5) / 255) * 100}%`;
    const beyondArgs = [...difference, "-separate", "-threshold", above, "-evaluate-sequence", "max"];
    beyond = Number(run("convert", ...beyondArgs, "-format", "%[fx:round(mean*w*h)]", "info:").trim());
    if (beyond > 0) beyondWhere = run("convert", ...beyondArgs, "-format", "%@", "info:").trim();
  }
  for (const f of prepared) fs.rmSync(f);
  if (count === 0) fs.rmSync(diff, { force: true });
  return { count, where, largest, beyond, beyondWhere };
}

export function run(...argv) {
  const r = spawnSync(argv[0], argv.slice(1), { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${argv.join(" ")}: ${r.error?.message || r.stderr}`);
  return r.stdout;
}
