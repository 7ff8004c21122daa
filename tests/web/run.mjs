// The browser client's runs: headless Chromium plays the page against the real game server with
// computer players, next to a desktop client at the same table, and the page's canvas is
// compared with the desktop client's checked-in pictures. The page is opened as a friend on a
// network opens it: over plain http by a name that is not this machine's (TEST_HOST, which the
// browser maps to 127.0.0.1), in windows too small for the canvas, and with its server down.
//
//   node run.mjs BUILD_TEST_DIR PAGE_DIR OUT_DIR
//
// BUILD_TEST_DIR holds server/taluvo-server and client/taluvo, PAGE_DIR the built page. One line
// per case, "PASS name" or "FAIL name: why", then "web: N passed, M failed"; a failed case leaves
// its page's picture and console, the server's output and traffic log in OUT_DIR.
//
// The desktop client only dials port 5000 of its built-in host. run.sh gives this run a network
// of its own (TALUVO_WEB_OWN_NETWORK=1) so that the table it shares with the page can take that
// port without meeting anything else on the machine; without one that case is skipped.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { GOLDEN_CASES, goldenCase } from "./goldens.mjs";
import {
  BG, CARD_FILL, DIMMED_BG, MENU_BUTTONS, MENU_DRAWN_AT, MENU_BUTTON_FILL, PROMPT_BOX,
  PROMPT_BOX_FILL, PROMPT_NAME, READY_FILL, READY_OK_FILL, bareSpot, cardFill, fillOf, inside,
  handCard, logPanelEntries, readyButton,
} from "./layout.mjs";
import { hostingCases } from "./hosting.mjs";
import { startPeer } from "./peer.mjs";
import {
  START_LIMIT, STEP_LIMIT, TEST_HOST, canvasPlacement, canvasPng, canvasRegion, clickCanvas,
  differingPixels, keepFailure, killAll, launchBrowser, openPage, placementFault, sameColour,
  start, startServer, startXvfb, steadyCanvas, stop, storedFile, waitPixel, waitPlaced, waitUntil,
  watchFirstFrame,
} from "./support.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const [buildDir, pageDir, outDir] = process.argv.slice(2).map((p) => p && path.resolve(p));
if (!outDir) {
  console.error("usage: node run.mjs BUILD_TEST_DIR PAGE_DIR OUT_DIR");
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });
const serverBin = path.join(buildDir, "server", "taluvo-server");
const clientBin = path.join(buildDir, "client", "taluvo");
const goldenDir = path.join(here, "..", "client", "golden");
const ownNetwork = process.env.TALUVO_WEB_OWN_NETWORK === "1";

// Fixed ports, clear of the desktop runs' 5000 and the update host's 5443; 5000 only in a
// network of this run's own.
// The peer's port is also in the notice's golden picture (tests/client/golden_frames_test.cpp).
const PORTS = { game: 47311, web: 47312, peer: 47313, tableWeb: 47314, viewGame: 47315,
  viewWeb: 47316, tableGame: 5000, hostGame: 47317, hostWeb: 47318, hostHttps: 47319 };
// Whole-run guard: every wait has its own limit, this only ends a run that hangs anyway.
const RUN_LIMIT = 420_000;

// Windows of laptops and small screens the page must fit whole, each with a step that changes
// the fit afterwards: the menu's larger canvas, or a window with room for 1:1.
const VIEWPORTS = [
  { width: 1366, height: 657, name: "Blick Laptop", then: "menu 1280 x 720" },
  { width: 800, height: 600, name: "Blick Klein", then: "window 1400 x 900" },
];

const NAME = "Renée Jö";
const DESK_NAME = "Tisch Pult";
const TABLE_WEB_NAME = "Zoë Netz";

let passed = 0;
let failed = 0;
let skipped = 0;

async function runCase(name, body, keep) {
  try {
    const note = await body();
    console.log(`PASS ${name}${note ? `: ${note}` : ""}`);
    passed++;
  } catch (e) {
    console.log(`FAIL ${name}: ${e.message.split("\n")[0]}`);
    failed++;
    try {
      await keepFailure(outDir, name, e, keep());
    } catch (k) {
      console.error(`${name}: keeping its output failed: ${k.message}`);
    }
  }
}

function skip(name, why) {
  console.log(`SKIP ${name}: ${why}`);
  skipped++;
}

// The key events a typed character brings, with text the keyboard gives (not an input method).
async function typeKey(cdp, key, code, keyCode) {
  const base = { key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode };
  await cdp.send("Input.dispatchKeyEvent", { ...base, type: "keyDown", text: key, unmodifiedText: key });
  await cdp.send("Input.dispatchKeyEvent", { ...base, type: "keyUp" });
}

// Runs `input` and waits until the name box shows something new. Key events and an input
// method's text reach the program by different ways, so each step waits for the one before.
async function typedIntoPrompt(page, what, input) {
  const before = JSON.stringify(await canvasRegion(page, PROMPT_NAME));
  await input();
  await waitUntil(async () => JSON.stringify(await canvasRegion(page, PROMPT_NAME)) !== before,
    `the name box after ${what}`);
}

const sameList = (a, b) => JSON.stringify(a) === JSON.stringify(b);

async function main() {
  const watchdog = setTimeout(() => {
    console.log(`FAIL run: still going after ${RUN_LIMIT / 1000} s`);
    console.log(`web: ${passed} passed, ${failed + 1} failed`);
    killAll();
    process.exit(1);
  }, RUN_LIMIT);

  for (const [what, file] of [["server", serverBin], ["desktop client", clientBin],
    ["page", path.join(pageDir, "taluvo.html")]]) {
    if (!fs.existsSync(file)) {
      console.log(`FAIL setup: no ${what} at ${file}`);
      console.log(`web: 0 passed, 1 failed`);
      process.exit(1);
    }
  }

  const browser = await launchBrowser(path.join(outDir, "chromium-profile"));
  const game = { page: null, server: null, conn: null, token: null, seat: null };
  const gameKeep = () => ({ pages: [game.page], servers: [game.server] });
  try {
    // ---- 1: the first frame ----
    await runCase("first_frame", async () => {
      game.server = await startServer(serverBin, outDir, "game",
        { port: PORTS.game, webPort: PORTS.web, pageDir, bots: 3, seed: 1234 });
      game.page = await openPage(browser.defaultBrowserContext());
      await game.page.evaluateOnNewDocument(() => {
        window.taluvoTokenAtStart = localStorage.getItem("taluvo-file:player_token.txt");
      });
      await watchFirstFrame(game.page);
      // Plain http under a name that is not this machine's: no secure context, no threads.
      await game.page.goto(game.server.testUrl, { waitUntil: "domcontentloaded" });
      const origin = await game.page.evaluate(() => ({ secure: window.isSecureContext,
        isolated: window.crossOriginIsolated, host: location.hostname }));
      if (origin.secure || origin.isolated || origin.host !== TEST_HOST) {
        throw new Error(`the page's origin is not a plain one: ${JSON.stringify(origin)}`);
      }
      const ms = await waitUntil(() => game.page.evaluate(() => window.taluvoFirstFrameMs),
        "a drawn canvas", START_LIMIT);
      await waitPixel(game.page, PROMPT_BOX, PROMPT_BOX_FILL, "the name prompt's box");
      // The prompt's line of text above the box: something besides the background.
      const line = await canvasRegion(game.page, [40, 768 / 2 - 40, 600, 20]);
      if (!line.some((px) => !sameColour(px, BG))) throw new Error("the prompt's text line is blank");
      // One request per file: a party behind one router stays far below the server's
      // connections per address.
      const gets = game.server.log.entries()
        .filter((e) => e.dir === "!" && e.text.startsWith("GET "))
        .map((e) => e.text);
      // The program's files by the names with their content's hash.
      for (const file of [/ \/taluvo\.[0-9a-f]{16}\.js /, / \/taluvo\.[0-9a-f]{16}\.wasm /]) {
        if (gets.filter((g) => file.test(g)).length !== 1) {
          throw new Error(`not one request for ${file}: ${JSON.stringify(gets)}`);
        }
      }
      if (gets.length !== 3) {
        throw new Error(`the page took ${gets.length} requests: ${JSON.stringify(gets)}`);
      }
      fs.writeFileSync(path.join(outDir, "first_frame_ms.txt"), `${Math.round(ms)}\n`);
      return `${Math.round(ms)} ms from navigation to the first drawn canvas`;
    }, gameKeep);

    // ---- 2: the name, typed with keys and an input method ----
    await runCase("name_typed", async () => {
      const page = game.page;
      const cdp = await page.createCDPSession();
      for (const key of ["R", "e", "n"]) await typedIntoPrompt(page, `key ${key}`, () => page.keyboard.type(key));
      await typedIntoPrompt(page, "composed é", () => page.keyboard.sendCharacter("é"));
      await typedIntoPrompt(page, "key e", () => page.keyboard.type("e"));
      // A space alone shows nothing yet; it comes the same way as the J.
      await typedIntoPrompt(page, "keys space, J", () => page.keyboard.type(" J"));
      await typedIntoPrompt(page, "key ö", () => typeKey(cdp, "ö", "Semicolon", 192));
      await page.keyboard.press("Enter");
      const hellos = await game.server.log.waitMessage("<", "hello", (e) => e.msg.name === NAME,
        `a hello named ${JSON.stringify(NAME)}`);
      const hello = hellos[0];
      game.conn = hello.conn;
      const all = game.server.log.messages("<", "hello");
      if (all.length !== 1) throw new Error(`hellos: ${all.map((e) => e.text).join(" | ")}`);
      if (hello.msg.token !== null) throw new Error(`first hello with a token: ${hello.text}`);
      const ack = await game.server.log.waitMessage(">", "ack", (e) => e.conn === game.conn, "the ack");
      game.token = ack[0].msg.token;
      await waitUntil(async () => (await storedFile(page, "player_name.txt")) === NAME,
        "the name in the page's storage");
      await waitUntil(async () => (await storedFile(page, "player_token.txt")) === game.token,
        "the ack's token in the page's storage");
      await cdp.detach();
    }, gameKeep);

    // ---- 3: Ready, TAB, F3 and cards ----
    await runCase("ready_overlay_menu_cards", async () => {
      const page = game.page;
      const log = game.server.log;
      await waitPixel(page, fillOf(readyButton()), READY_FILL, "the lobby's Ready button");
      await clickCanvas(page, inside(readyButton()));
      await log.wait((e) => e.conn === game.conn && e.dir === "<" && e.text === '{"type": "ready", "value": true}',
        "the page's ready");
      await waitPixel(page, fillOf(readyButton()), READY_OK_FILL, "the Ready button pressed");

      const roundOpen = (cards) => () => {
        const s = log.messages(">", "state", game.conn).filter((e) => e.msg.game_active && e.msg.hand?.length === cards);
        return s.length ? s[s.length - 1].msg : null;
      };
      const first = await waitUntil(roundOpen(10), "the first round's state to the page");
      game.seat = first.seat_ids[first.you_index];
      await waitPixel(page, cardFill(9), CARD_FILL, "a hand of ten");

      // While the table waits for this player nothing else moves: the overlay and the menu come
      // and go over a still picture.
      const still = await steadyCanvas(page, "the first round");
      await page.keyboard.down("Tab");
      await waitPixel(page, bareSpot(), DIMMED_BG, "the score overlay after TAB");
      // A held key repeats; the repeats change nothing, and neither does letting go.
      const cdp = await page.createCDPSession();
      for (let i = 0; i < 3; i++) {
        await cdp.send("Input.dispatchKeyEvent", { type: "keyDown", key: "Tab", code: "Tab",
          windowsVirtualKeyCode: 9, autoRepeat: true });
      }
      await page.keyboard.up("Tab");
      await cdp.detach();
      await page.keyboard.press("Tab");
      await waitUntil(async () => (await canvasPng(page)).equals(still),
        "the table as before once TAB is pressed again");
      await page.keyboard.press("F3");
      await waitPixel(page, MENU_DRAWN_AT, MENU_BUTTON_FILL, "the menu after F3");
      await page.keyboard.press("F3");
      await waitUntil(async () => (await canvasPng(page)).equals(still),
        "the table as before once F3 is pressed again");

      // Two rounds: the leftmost card, the lowest, each time.
      const blankLog = await canvasRegion(page, logPanelEntries());
      let state = first;
      for (let round = 0; round < 2; round++) {
        const card = Math.min(...state.hand);
        const play = `{"type": "play", "card": ${card}}`;
        await waitUntil(async () => {
          if (log.entries().some((e) => e.conn === game.conn && e.dir === "<" && e.text === play)) return true;
          await clickCanvas(page, inside(handCard(0)));
          return false;
        }, `round ${round + 1}: the play of ${card}`, STEP_LIMIT, 400);
        const events = await log.waitMessage(">", "events", (e) => e.conn === game.conn &&
          e.msg.events.some((ev) => ev.card === card), `round ${round + 1}: events with ${card}`);
        if (events[0].msg.events.length !== 4) throw new Error(`round ${round + 1}: ${events[0].text}`);
        state = await waitUntil(roundOpen(9 - round), `round ${round + 2}'s state to the page`);
      }
      await waitUntil(async () => !sameList(await canvasRegion(page, logPanelEntries()), blankLog),
        "the events in the page's log panel");
      const plays = log.messages("<", "play", game.conn);
      if (plays.length !== 2) throw new Error(`plays: ${plays.map((e) => e.text).join(" | ")}`);
    }, gameKeep);

    // ---- 4: the token across a reload; forgetting it ----
    await runCase("token_reload_forget", async () => {
      const page = game.page;
      const log = game.server.log;
      if (!game.token) throw new Error("no token from an earlier ack");
      const hellosBefore = log.messages("<", "hello").length;
      await page.reload({ waitUntil: "domcontentloaded" });
      const again = await log.waitMessage("<", "hello", (e) => e.conn !== game.conn && e.msg.name === NAME,
        "a second hello from the reloaded page");
      if (again[0].msg.token !== game.token) throw new Error(`second hello: ${again[0].text}, token was ${game.token}`);
      await log.wait((e) => e.conn === game.conn && e.dir === "!" && e.text === "closed",
        "the first connection closed");
      if (await page.evaluate(() => window.taluvoTokenAtStart) !== game.token) {
        throw new Error("the reloaded page did not find the token in its storage");
      }
      const second = again[0].conn;
      // The seat came back (the server played for it while it was away): the same seat id, a
      // hand, and the hand on the canvas.
      const back = await log.waitMessage(">", "state", (e) => e.conn === second && e.msg.game_active &&
        e.msg.seat_ids[e.msg.you_index] === game.seat && e.msg.hand.length > 0,
        `seat ${game.seat} with a hand after the reload`);
      const hand = back[back.length - 1].msg.hand.length;
      await waitPixel(page, cardFill(hand - 1), CARD_FILL, "the hand again after the reload");

      await page.keyboard.press("F3");
      await waitPixel(page, MENU_DRAWN_AT, MENU_BUTTON_FILL, "the menu");
      await clickCanvas(page, inside(MENU_BUTTONS["Token loeschen"], 20));
      const third = await log.waitMessage("<", "hello", (e) => e.conn !== second && e.conn !== game.conn,
        "a hello after \"Token loeschen\"");
      if (third[0].msg.token !== null || third[0].msg.name !== NAME) throw new Error(`hello after forgetting: ${third[0].text}`);
      await log.wait((e) => e.conn === second && e.dir === "!" && e.text === "closed", "the second connection closed");
      // The page came back without the token: none in its storage at the start, and the one in
      // it now (if the new ack came already) is a new one.
      await waitUntil(() => page.evaluate(() => "taluvoTokenAtStart" in window), "the page reloaded");
      const atStart = await page.evaluate(() => window.taluvoTokenAtStart);
      if (atStart !== null) throw new Error(`storage held a token at the reload: ${atStart}`);
      const now = await storedFile(page, "player_token.txt");
      const newAck = log.messages(">", "ack", third[0].conn);
      if (now !== null && (now === game.token || !newAck.length || now !== newAck[0].msg.token)) {
        throw new Error(`the stored token after forgetting is ${now}`);
      }
      if (log.messages("<", "hello").length !== hellosBefore + 2) throw new Error("more hellos than reloads");
    }, gameKeep);
  } finally {
    if (game.page && !game.page.isClosed()) await game.page.close();
    await stop(game.server?.proc);
  }

  // ---- 5: small windows: the canvas whole, clicks on its own pixels ----
  const view = { server: null, pages: [] };
  try {
    view.server = await startServer(serverBin, outDir, "viewports",
      { port: PORTS.viewGame, webPort: PORTS.viewWeb, pageDir, bots: 1, seed: 5 });
  } catch (e) {
    console.log(`FAIL viewports: ${e.message.split("\n")[0]}`);
    failed++;
  }
  for (const v of view.server ? VIEWPORTS : []) {
    let page = null;
    await runCase(`viewport_${v.width}x${v.height}`, async () => {
      const context = await browser.createBrowserContext();
      page = await openPage(context);
      view.pages.push(page);
      await page.setViewport({ width: v.width, height: v.height, deviceScaleFactor: 1 });
      await page.evaluateOnNewDocument((name) => {
        localStorage.setItem("taluvo-file:player_name.txt", name);
      }, v.name);
      await page.goto(view.server.testUrl, { waitUntil: "domcontentloaded" });
      const log = view.server.log;
      const hello = await log.waitMessage("<", "hello", (e) => e.msg.name === v.name,
        `the hello of ${v.name}`, START_LIMIT);
      const conn = hello[0].conn;
      await waitPixel(page, fillOf(readyButton()), READY_FILL, "the lobby's Ready button");
      const shown = await waitPlaced(page, 1024, 768,
        `the canvas fitted into ${v.width} x ${v.height}`);
      if (shown.viewW !== v.width || shown.viewH !== v.height) {
        throw new Error(`the window is ${shown.viewW} x ${shown.viewH}`);
      }
      const [x, y, w, h] = readyButton();
      await clickCanvas(page, [x + w / 2, y + h / 2]);
      const ready = '{"type": "ready", "value": true}';
      await log.wait((e) => e.conn === conn && e.dir === "<" && e.text === ready,
        "ready after a click on the scaled Ready button's centre");

      if (v.then === "menu 1280 x 720") {
        await page.keyboard.press("F3");
        await waitPixel(page, MENU_DRAWN_AT, MENU_BUTTON_FILL, "the menu");
        const [mx, my, mw, mh] = MENU_BUTTONS["1280 x 720"];
        await clickCanvas(page, [mx + mw / 2, my + mh / 2]);
        await waitPlaced(page, 1280, 720, "the 1280 x 720 canvas fitted again");
      } else {
        await page.setViewport({ width: 1400, height: 900, deviceScaleFactor: 1 });
        const p = await waitPlaced(page, 1024, 768, "the canvas at 1:1 in a larger window");
        if (p.left !== 188 || p.top !== 66) throw new Error(`at 1:1 but at ${p.left}, ${p.top}`);
      }
      const last = await canvasPlacement(page);
      return `${last.canvasW} x ${last.canvasH} shown at ${last.width} x ${last.height} ` +
        `from ${last.left}, ${last.top}`;
    }, () => ({ pages: [page], servers: [view.server] }));
  }
  for (const p of view.pages) if (!p.isClosed()) await p.close();
  await stop(view.server?.proc);

  // ---- 6: a desktop client and the page at one table ----
  if (!ownNetwork) {
    skip("desktop_and_page", "needs a network of its own for the desktop client's port 5000 (run through run.sh as root or with user namespaces)");
  } else {
    const table = { server: null, page: null, x: null, client: null };
    const xshot = async (base) => {
      if (table.x?.display) {
        await new Promise((resolve) => {
          const p = spawn("import", ["-display", table.x.display, "-window", "root", `${base}-screen.png`]);
          p.on("exit", resolve);
          p.on("error", resolve);
        });
      }
    };
    await runCase("desktop_and_page", async () => {
      table.server = await startServer(serverBin, outDir, "table",
        { port: PORTS.tableGame, webPort: PORTS.tableWeb, pageDir, bots: 1, seed: 99 });
      table.x = await startXvfb(path.join(outDir, "table-xvfb.txt"));
      const home = path.join(outDir, "desktop-home");
      fs.rmSync(home, { recursive: true, force: true });
      fs.mkdirSync(home, { recursive: true });
      fs.writeFileSync(path.join(home, "player_name.txt"), DESK_NAME, { mode: 0o600 });
      table.client = start([clientBin], path.join(outDir, "table-desktop-client.txt"),
        { cwd: home, env: { ...process.env, DISPLAY: table.x.display } });
      const context = await browser.createBrowserContext();
      table.page = await openPage(context);
      await table.page.evaluateOnNewDocument((name) => {
        localStorage.setItem("taluvo-file:player_name.txt", name);
      }, TABLE_WEB_NAME);
      await table.page.goto(table.server.testUrl, { waitUntil: "domcontentloaded" });
      const log = table.server.log;
      const desk = await log.waitMessage("<", "hello", (e) => e.msg.name === DESK_NAME,
        "the desktop client's hello", START_LIMIT);
      const web = await log.waitMessage("<", "hello", (e) => e.msg.name === TABLE_WEB_NAME,
        "the page's hello", START_LIMIT);
      const both = await log.waitMessage(">", "state", (e) => e.msg.names.includes(DESK_NAME) &&
        e.msg.names.includes(TABLE_WEB_NAME), "a state naming both players");
      for (const who of [desk[0].conn, web[0].conn]) {
        if (!both.some((e) => e.conn === who)) {
          await log.waitMessage(">", "state", (e) => e.conn === who && e.msg.names.includes(DESK_NAME) &&
            e.msg.names.includes(TABLE_WEB_NAME), `a state naming both to connection ${who}`);
        }
      }
      if (table.client.exitState) throw new Error(`desktop client ${table.client.exitState}`);
      return both[0].text.match(/"names": \[[^\]]*\]/)?.[0];
    }, () => ({ pages: [table.page], servers: [table.server], extra: [xshot] }));
    if (table.page && !table.page.isClosed()) await table.page.close();
    await stop(table.client);
    await stop(table.server?.proc);
    await stop(table.x?.proc);
  }

  // ---- the page's pictures against the desktop client's ----
  const peer = await startPeer(pageDir, PORTS.peer);
  const context = await browser.createBrowserContext();
  const figures = {};
  for (const c of GOLDEN_CASES) {
    const pages = [];
    await runCase(`golden_${c.name}`, async () => {
      try {
        const f = await goldenCase(c, { context, peer, goldenDir, out: outDir, openPage, pages });
        figures[c.name] = f;
        return `differing pixels: ${f.all} in all, ${f.outsideButton} outside the Update button` +
          `${f.outsideButtonWhere ? ` (within ${f.outsideButtonWhere}, largest ${f.outsideButtonLargest})` : ""}; ` +
          `outside it and its status line ${f.outsideUpdate}, by at most ${f.outsideUpdateLargest} per channel`;
      } catch (e) {
        if (e.figures) figures[c.name] = e.figures;
        throw e;
      }
    }, () => ({
      pages,
      extra: [async (base) => fs.writeFileSync(`${base}-peer.txt`,
        peer.received.map((r) => `${r.isBinary ? "binary" : "text"} ${JSON.stringify(r.line)}`).join("\n"))],
    }));
    for (const p of pages) if (!p.isClosed()) await p.close();
  }
  fs.writeFileSync(path.join(outDir, "golden_differences.json"), `${JSON.stringify(figures, null, 2)}\n`);

  // ---- the notice while the server refuses: it names the page's own address ----
  {
    const pages = [];
    await runCase("notice_names_page_address", async () => {
      peer.reset(() => [], { refuse: true });
      const page = await openPage(context);
      pages.push(page);
      await page.evaluateOnNewDocument(() => {
        localStorage.setItem("taluvo-file:player_name.txt", "Ben");
      });
      await page.goto(peer.testUrl, { waitUntil: "load" });
      await waitUntil(async () => (await canvasRegion(page, [40, 768 / 2 - 40, 400, 20]))
        .some((px) => !sameColour(px, BG)), "a notice line", START_LIMIT);
      const png = await steadyCanvas(page, "the notice");
      const mine = path.join(outDir, "page-notice.png");
      fs.writeFileSync(mine, png);
      const golden = path.join(goldenDir, "unreachable_taluvo_test_1024x768.png");
      const d = differingPixels(outDir, "notice", mine, golden);
      if (d.count !== 0) {
        throw new Error(`${d.count} pixels differ from ${path.basename(golden)} within ${d.where}`);
      }
    }, () => ({ pages }));
    for (const p of pages) if (!p.isClosed()) await p.close();
  }
  await peer.close();
  await browser.close();

  // ---- the table hosted behind nginx, as the README says ----
  await hostingCases({ runCase, serverBin, pageDir, outDir,
    ports: { game: PORTS.hostGame, web: PORTS.hostWeb, https: PORTS.hostHttps } });
  clearTimeout(watchdog);
}

process.on("exit", killAll);
for (const sig of ["SIGINT", "SIGTERM"]) {
  process.on(sig, () => {
    killAll();
    process.exit(1);
  });
}

main()
  .catch((e) => {
    console.log(`FAIL run: ${e.message.split("\n")[0]}`);
    console.error(e.stack);
    failed++;
  })
  .finally(() => {
    // The closing line stays exactly "web: N passed, M failed": scripts/test reads it.
    if (skipped) console.log(`(${skipped} skipped)`);
    console.log(`web: ${passed} passed, ${failed} failed`);
    killAll();
    process.exit(failed ? 1 : 0);
  });
