// The page against the checked-in pictures of tests/client/golden: a scripted peer sends the page
// the lines that make each picture's screen (the states and events that
// tests/client/golden_frames_test.cpp feeds the client's handlers), the screen flags are set as
// a player sets them (TAB, F3, the menu's size buttons), and the canvas is compared pixel by pixel.
import fs from "node:fs";
import path from "node:path";

import {
  BG, CARD_FILL, DIMMED_BG, MENU_BUTTONS, MENU_BUTTON_FILL, MENU_DRAWN_AT, READY_FILL,
  READY_OK_FILL, bareSpot, cardFill, fillOf, inside, readyButton, updateButton, updateStatusLine,
} from "./layout.mjs";
import {
  canvasPlacement, canvasSize, clickCanvas, differingPixels, placementFault, steadyCanvas,
  waitPixel, waitUntil,
} from "./support.mjs";

const MID_GAME_STATE = {
  type: "state", round: 4, you_index: 1, names: ["Anna", "Ben", "Cleo", "Dan"],
  seat_ids: [11, 12, 13, 14], ready: [true, true, false, true],
  hand: [98, 3, 17, 55, 22, 41, 67, 80, 101, 10],
  rows: [[5, 12, 19, 23, 30], [33, 35], [60, 61, 62], [90]],
  waiting_for: [0, 2], waiting_names: [], scores: [3, 0, 12, 7],
  round_history: [[1, 0, 5, 2], [2, 0, 7, 5], [0, 0, 0, 0]], game_active: true,
};

const MID_GAME_EVENTS = {
  type: "events",
  events: [
    { type: "place_card", player_id: 11, card: 21 },
    { type: "take_row", player_id: "13", card: 2, taken_bullheads: 5 },
    { type: "sixth_card", player_id: 14, card: 65, taken_bullheads: 11 },
    { type: "place_card", player_id: 12, card: 70 },
    { type: "place_card", player_id: 11, card: 44 },
    { type: "take_row", player_id: 12, card: 1, taken_bullheads: 3 },
    { type: "place_card", player_id: 13, card: 99 },
    { type: "sixth_card", player_id: 11, card: 100, taken_bullheads: 8 },
    { type: "place_card", player_id: 14, card: 50 },
  ],
};

const tenPlusRounds = () =>
  Array.from({ length: 12 }, (_, r) => [r % 3, (r * 7) % 11, r === 5 ? 27 : 1, 0]);

const GAME_OVER = {
  type: "game_over", scores: [31, 12, 40, 9], names: ["Anna", "", "Cleo", "Dan"],
  round_history: [[1, 0, 5, 2], [30, 12, 35, 7]],
};

const MID_GAME = [MID_GAME_STATE, MID_GAME_EVENTS];

// The mid-game table is on the canvas: the Ready button as the state's flag has it, a hand, the
// log panel's entries.
async function midGameShown(page, height = 768) {
  await waitPixel(page, cardFill(0, height), CARD_FILL, "the mid-game hand");
  await waitPixel(page, fillOf(readyButton(await canvasWidth(page))), READY_OK_FILL,
    "the Ready button as the state's ready flag has it");
}

const canvasWidth = async (page) => (await canvasSize(page))[0];

async function chooseSize(page, label, w, h) {
  await page.keyboard.press("F3");
  await waitPixel(page, MENU_DRAWN_AT, MENU_BUTTON_FILL, "the menu");
  await clickCanvas(page, inside(MENU_BUTTONS[label], 20));
  await waitUntil(async () => {
    const [cw, ch] = await canvasSize(page);
    return cw === w && ch === h;
  }, `the canvas at ${w} x ${h}`);
}

export const GOLDEN_CASES = [
  {
    name: "before_first_state_1024x768",
    lines: [],
    show: async (page) => {
      await waitPixel(page, fillOf(readyButton()), READY_FILL, "the Ready button of the empty table");
    },
  },
  {
    name: "mid_game_1024x768",
    lines: MID_GAME,
    show: (page) => midGameShown(page),
  },
  {
    name: "mid_game_800x600",
    lines: MID_GAME,
    show: async (page) => {
      await midGameShown(page);
      await chooseSize(page, "800 x 600", 800, 600);
      await waitPixel(page, cardFill(0, 600), CARD_FILL, "the hand at 800 x 600");
      await waitPixel(page, bareSpot(600), BG, "the menu closed at 800 x 600");
    },
  },
  {
    name: "overlay_ten_rounds_1024x768",
    lines: [...MID_GAME, { ...MID_GAME_STATE, round_history: tenPlusRounds() }],
    show: async (page) => {
      await midGameShown(page);
      await page.keyboard.press("Tab");
      await waitPixel(page, bareSpot(), DIMMED_BG, "the score overlay");
    },
  },
  {
    name: "game_over_1024x768",
    lines: [...MID_GAME, GAME_OVER],
    // The game-over display lasts 5 s from the message: the picture is taken within it.
    show: (page) => waitPixel(page, bareSpot(), DIMMED_BG, "the game-over overlay", 4000),
  },
  {
    name: "menu_open_1280x720",
    lines: MID_GAME,
    show: async (page) => {
      await midGameShown(page);
      await chooseSize(page, "1280 x 720", 1280, 720);
      await waitPixel(page, cardFill(0, 720), CARD_FILL, "the hand at 1280 x 720");
      await page.keyboard.press("F3");
      await waitPixel(page, MENU_DRAWN_AT, MENU_BUTTON_FILL, "the menu at 1280 x 720");
    },
  },
];

// The page draws with the desktop's code and blends with its exact integer arithmetic in the
// canvas's byte order: outside the update's corner every pixel must be the golden's.
const TOLERANCE = 0;

// One golden: a fresh page with the name already saved, the peer's answer to its hello, the
// player's steps, the canvas saved as `<out>/page-<name>.png` and compared. The Update button
// and the status line under it show the page's own update state ("Aktuell" and no status line:
// it has no self-update) and are left out of the comparison that must hold.
export async function goldenCase(c, { context, peer, goldenDir, out, openPage, pages }) {
  const page = await openPage(context);
  pages.push(page);
  await page.evaluateOnNewDocument(() => {
    localStorage.setItem("taluvo-file:player_name.txt", "Ben");
  });
  let helloAt = null;
  peer.reset(() => {
    helloAt = Date.now();
    return c.lines;
  });
  await page.goto(peer.url, { waitUntil: "load" });
  await waitUntil(() => helloAt, "the page's hello at the peer");
  await c.show(page);
  const png = await steadyCanvas(page, c.name, 300, c.name.startsWith("game_over") ? 4000 : undefined);
  const mine = path.join(out, `page-${c.name}.png`);
  fs.writeFileSync(mine, png);
  // The window has room: the player sees the canvas at 1:1, pixel for pixel as it was drawn.
  const placed = await canvasPlacement(page);
  const fault = placementFault(placed) || (placed.width !== placed.canvasW && "not at 1:1");
  if (fault) throw new Error(`the canvas is ${fault}: ${JSON.stringify(placed)}`);
  const seenFile = path.join(out, `page-${c.name}.seen.png`);
  await page.screenshot({ path: seenFile,
    clip: { x: placed.left, y: placed.top, width: placed.width, height: placed.height } });
  const seen = differingPixels(out, `${c.name}-seen`, seenFile, mine);
  const golden = path.join(goldenDir, `${c.name}.png`);
  const [w] = await canvasSize(page);
  const whole = differingPixels(out, `${c.name}-all`, mine, golden);
  const outsideButton = differingPixels(out, `${c.name}-outside-button`, mine, golden, [updateButton(w)]);
  const outsideUpdate = differingPixels(out, `${c.name}-outside-update`, mine, golden,
    [updateButton(w), updateStatusLine(w)], TOLERANCE);
  await page.close();
  const figures = {
    all: whole.count,
    outsideButton: outsideButton.count,
    outsideButtonWhere: outsideButton.where,
    outsideButtonLargest: outsideButton.largest,
    outsideUpdate: outsideUpdate.count,
    outsideUpdateLargest: outsideUpdate.largest,
    outsideUpdateBeyondTolerance: outsideUpdate.beyond,
    seenNotDrawn: seen.count,
  };
  if (seen.count !== 0) {
    throw Object.assign(new Error(`the window shows ${seen.count} pixels other than the canvas ` +
      `holds (within ${seen.where}; see ${c.name}-seen.diff.png)`), { figures });
  }
  if (outsideUpdate.beyond !== 0) {
    throw Object.assign(
      new Error(`${outsideUpdate.beyond} pixels differ by more than ${TOLERANCE} per channel ` +
        `outside the Update button and its status line (largest ${outsideUpdate.largest}, within ` +
        `${outsideUpdate.where}; see ${c.name}-outside-update.diff.png)`),
      { figures });
  }
  return figures;
}
