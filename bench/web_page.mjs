#!/usr/bin/env node
// The page in headless Chromium against the reference server: what a player downloads, the time
// from navigation to the first drawn frame, and the CPU a changed frame costs the browser.
//
//   node bench/web_page.mjs --server build/server/taluvo-server --page build-web/page
//                           [--runs 5] [--host taluvo.test]
//
// Uses the browser tests' packages (run `npm ci` in tests/web once). The page is opened over
// plain http by a name that is not this machine's (mapped to 127.0.0.1, as in the tests), as a
// friend on a LAN opens it; `--host 127.0.0.1` opens it as this machine. Transfer: every file the
// page loads, gzip-compressed at level 9 (goal: at most 1 MB together). First frame: navigation
// start to the first canvas pixel drawn, each run in a fresh browser profile with an empty cache
// (goal: 2 s). Changed frames, in a game: each press and release of Tab shows or hides the score
// table, one composed and presented frame of the whole window each; then the game's own frames
// while eight rounds are played (the card, the events, the next round, the computer players'
// choices), counted as the page presents them. The CPU over those frames, less the same time
// idle, per frame, for the program (goal: 2 ms), the page's own thread (goal: 1 ms) and the rest
// of the browser. The program is the page's workers where it has threads; where it has none it runs on
// the page's thread, and its share there is the time the browser's sampling profiler finds inside
// the WebAssembly (the same work the workers did), beside the thread's script time in all.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

import {
  TEST_HOST, launchBrowser, openPage, sleep, startServer, stop, waitUntil, watchFirstFrame,
} from "../tests/web/support.mjs";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith("--") ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
if (!args.server || !args.page) {
  console.error("usage: node bench/web_page.mjs --server PATH --page DIR [--runs N]");
  process.exit(2);
}
const runs = Number(args.runs || 5);
const host = args.host || TEST_HOST;
// What the page loads: the shell and the program's files (named with their content's hash).
const pageFiles = fs.readdirSync(args.page).filter((f) => /^taluvo.*\.(html|js|wasm)$/.test(f));
const work = fs.mkdtempSync(path.join(os.tmpdir(), "taluvo-web-bench-"));

// Between two key events: more than two frames at 30 a second, so no two share a frame.
const FRAME_GAP = 70;
const FRAMES = 120;

function transfer() {
  let raw = 0;
  let packed = 0;
  for (const f of pageFiles) {
    const bytes = fs.readFileSync(path.join(args.page, f));
    raw += bytes.length;
    packed += zlib.gzipSync(bytes, { level: 9 }).length;
  }
  return { raw, packed };
}

// Nanoseconds of CPU of a browser's processes, from each thread's scheduler statistics, in three
// parts: the page's program threads (the workers running the WebAssembly), the page's own thread
// (events, the canvas copy of each presented frame), and the rest of the browser (compositing,
// the GPU process, the browser process).
function browserCpu(root) {
  const parent = new Map();
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      parent.set(Number(pid), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // ended meanwhile
    }
  }
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  const cpu = { program: 0, page: 0, browser: 0 };
  for (const pid of parent.keys()) {
    if (!inTree(pid)) continue;
    try {
      const renderer = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer");
      for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
        const ns = Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").split(" ")[0]);
        const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim();
        if (renderer && name === "DedicatedWorker") cpu.program += ns;
        else if (renderer && Number(tid) === pid) cpu.page += ns;
        else cpu.browser += ns;
      }
    } catch {
      // ended meanwhile
    }
  }
  return cpu;
}

const minus = (a, b) => ({ program: a.program - b.program, page: a.page - b.page, browser: a.browser - b.browser });

// Milliseconds from navigation start to the first canvas pixel that is not transparent, as the
// page's own clock saw it.
async function firstFrame(url, run) {
  const browser = await launchBrowser(path.join(work, `profile-${run}`));
  try {
    const page = await openPage(browser.defaultBrowserContext());
    await watchFirstFrame(page);
    await page.goto(url);
    return await waitUntil(() => page.evaluate(() => window.taluvoFirstFrameMs), "first frame", 60_000, 20);
  } finally {
    await browser.close();
  }
}

// The page thread's script time so far, in nanoseconds, as the browser counts it.
async function scriptNs(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "ScriptDuration").value * 1e9;
}

// Runs `during` under the browser's sampling profiler and returns the nanoseconds its samples
// spent inside the WebAssembly program itself (not the JavaScript around it: the glue, the
// present, the canvas's own work), and inside the canvas's putImageData, which the present
// calls (SDL's present copies and sets every pixel in script before it).
async function profiled(cdp, during) {
  await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
  await cdp.send("Profiler.start");
  await during();
  const { profile } = await cdp.send("Profiler.stop");
  const ids = (pick) => new Set(profile.nodes.filter(pick).map((n) => n.id));
  const inWasm = ids((n) => n.callFrame.url.endsWith(".wasm") &&
    !/^(js-to-wasm|wasm-to-js)/.test(n.callFrame.functionName));
  const inPut = ids((n) => n.callFrame.functionName === "putImageData");
  let wasm = 0;
  let put = 0;
  for (let i = 0; i < profile.samples.length; i++) {
    const us = profile.timeDeltas[i + 1] || 0;
    if (inWasm.has(profile.samples[i])) wasm += us;
    if (inPut.has(profile.samples[i])) put += us;
  }
  return { wasm: wasm * 1e3, put: put * 1e3 };
}

// Bytes on the wire (headers included) for a first visit with an empty cache, and for a
// second visit to the same page in the same browser.
async function wireBytes(url) {
  const browser = await launchBrowser(path.join(work, "profile-wire"));
  try {
    const page = await openPage(browser.defaultBrowserContext());
    const cdp = await page.createCDPSession();
    await cdp.send("Network.enable");
    let bytes = 0;
    cdp.on("Network.loadingFinished", (e) => { bytes += e.encodedDataLength; });
    const visit = async () => {
      bytes = 0;
      await watchFirstFrame(page);
      await page.goto(url);
      await waitUntil(() => page.evaluate(() => window.taluvoFirstFrameMs), "first frame", 60_000, 20);
      await sleep(500);  // anything that came after the first frame
      return bytes;
    };
    const first = await visit();
    return { first, revisit: await visit() };
  } finally {
    await browser.close();
  }
}

async function changedFrames(url) {
  const browser = await launchBrowser(path.join(work, "profile-frames"));
  try {
    const page = await openPage(browser.defaultBrowserContext());
    const cdp = await page.createCDPSession();
    await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
    await cdp.send("Profiler.enable");
    await page.goto(url);
    await sleep(2000);
    await page.keyboard.type("Bench");
    await page.keyboard.press("Enter");
    await sleep(1500);
    // Ready, then wait for the computer players' game to deal a hand.
    const box = await (await page.$("#canvas")).boundingBox();
    await page.mouse.click(box.x + box.width - 130, box.y + 25);
    await sleep(4000);
    const root = browser.process().pid;
    // CPU by thread and the page thread's script time over a window, and (where the program runs
    // on the page's thread) its time inside the WebAssembly program.
    const measure = async (during) => {
      const t0 = Date.now();
      const start = { ...browserCpu(root), script: await scriptNs(cdp) };
      const { wasm, put } = await profiled(cdp, during);
      const end = { ...browserCpu(root), script: await scriptNs(cdp) };
      return { ...minus(end, start), script: end.script - start.script, wasm, put,
        wall: Date.now() - t0 };
    };
    // What the page presented, where it counts (a page before it did presented every input
    // event's frame, all of the window).
    const presented = () => page.evaluate(() => window.Module.taluvoPresented &&
      ({ ...window.Module.taluvoPresented }));
    // Waits until nothing has been presented for `quiet` ms (the computer players have chosen
    // and the round waits for us); returns the frames presented so far.
    const settle = async (quiet) => {
      if (!counted) {
        await sleep(quiet + 1500);
        return null;
      }
      let last = await presented();
      let since = Date.now();
      const started = Date.now();
      while (Date.now() - since < quiet) {
        if (Date.now() - started > 60_000) throw new Error("the game never waited for us");
        await sleep(100);
        const now = await presented();
        if (now.frames !== last.frames) {
          last = now;
          since = Date.now();
        }
      }
      return last;
    };
    const idle = await measure(() => sleep(FRAMES * FRAME_GAP));
    const before = await presented();
    const busy = await measure(async () => {
      for (let i = 0; i < FRAMES / 2; ++i) {
        await page.keyboard.down("Tab");
        await sleep(FRAME_GAP);
        await page.keyboard.up("Tab");
        await sleep(FRAME_GAP);
      }
    });
    const after = await presented();
    const each = (m, part, frames) =>
      ((m[part] - idle[part] * m.wall / idle.wall) / frames / 1e6).toFixed(2);
    // A key's release changes nothing shown: it is composed, found unchanged and not presented.
    const counted = !!after;
    const tab = counted ? { presented: after.frames - before.frames, pixels: 0 } :
      { presented: FRAMES, pixels: 0 };
    for (const part of ["program", "page", "script", "wasm", "put", "browser"]) {
      tab[part] = each(busy, part, Math.max(tab.presented, 1));
    }
    tab.pixels = counted ? Math.round((after.pixels - before.pixels) / Math.max(tab.presented, 1)) :
      NaN;

    // The game's own frames: each card we play makes the round resolve (the played card, the
    // events in the log, the next round's state) and the computer players choose again.
    await settle(2000);
    const rounds = 8;
    const start = await presented();
    const played = await measure(async () => {
      for (let r = 0; r < rounds; ++r) {
        await page.mouse.click(box.x + 150 + 10, box.y + box.height - 150 + 10);
        await settle(1500);
      }
    });
    const end = await presented();
    const game = {};
    const gameFrames = counted ? end.frames - start.frames : NaN;
    for (const part of ["program", "page", "script", "wasm", "put", "browser"]) {
      game[part] = each(played, part, Math.max(gameFrames, 1));
    }
    game.presented = gameFrames;
    game.pixels = counted ? Math.round((end.pixels - start.pixels) / Math.max(gameFrames, 1)) : NaN;
    const perSecond = (part) => (idle[part] / idle.wall / 1e3).toFixed(1);
    return { workers: busy.program > 0, tab, game,
      idle: { page: perSecond("page"), browser: perSecond("browser") } };
  } finally {
    await browser.close();
  }
}

const { raw, packed } = transfer();
console.log(`transfer: ${raw} bytes, ${packed} gzip-compressed (goal 1000000)`);

const server = await startServer(args.server, work, "bench", {
  port: 0, webPort: 0, pageDir: args.page, bots: 3, seed: 7,
});
const url = new URL(server.url);
url.hostname = host;
try {
  console.log(`page: ${url.href}`);
  const wire = await wireBytes(url.href);
  console.log(`on the wire: first visit ${wire.first} bytes (goal 1000000), revisit ` +
    `${wire.revisit} bytes (goal 10000)`);
  const times = [];
  for (let run = 0; run < runs; ++run) times.push(await firstFrame(url.href, run));
  times.sort((a, b) => a - b);
  console.log(`first frame: median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, ` +
    `runs ${times.map((t) => t.toFixed(0)).join(" ")} (goal 2000)`);
  const f = await changedFrames(url.href);
  const report = (what, m) => {
    if (f.workers) {
      console.log(`${what}: ${m.presented} presented, ${m.pixels} pixels each; CPU each over idle: ` +
        `${m.program} ms composing in the program's threads (goal 2), ${m.page} ms on the page's ` +
        `thread (input events, the present; goal 1), ${m.browser} ms in the rest of the browser ` +
        `(compositing, GPU and browser processes)`);
    } else {
      console.log(`${what}: ${m.presented} presented, ${m.pixels} pixels each; CPU each over idle: ` +
        `${m.wasm} ms composing in the program, on the page's thread (goal 2), ${m.put} ms in the ` +
        `canvas's putImageData, ${m.script} ms of script there with the program's JavaScript (its ` +
        `glue, the present), ${m.page} ms on that thread in all (with input events, style and ` +
        `paint; goal 1), ${m.browser} ms in the rest of the browser (compositing, GPU and browser ` +
        `processes)`);
    }
  };
  report(`changed frames, Tab shows or hides the score table (the whole window)`, f.tab);
  report(`changed frames of the game, eight rounds played`, f.game);
  console.log(`idle, per second: ${f.idle.page} ms on the page's thread, ${f.idle.browser} ms ` +
    `in the rest of the browser`);
} finally {
  await stop(server.proc);
  fs.rmSync(work, { recursive: true, force: true });
}
