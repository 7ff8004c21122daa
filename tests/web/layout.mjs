// Where the page's canvas shows what the tests click and probe, as the client lays it out
// (view/status.cpp, view/table.cpp, client/menu.cpp): the same positions the desktop runs use in
// tests/e2e/xsession.py. The layout follows the canvas size; 1024 x 768 is the size at start.
export const WIDTH = 1024;
export const HEIGHT = 768;

export const BG = [30, 30, 40];
export const READY_FILL = [120, 120, 70];
export const READY_OK_FILL = [90, 140, 90];
export const CARD_FILL = [80, 140, 90];
export const MENU_BUTTON_FILL = [60, 70, 80];
export const PROMPT_BOX_FILL = [50, 50, 60];
// The score overlay dims what lies beneath it to 55/256.
export const DIMMED_BG = BG.map((c) => Math.floor((c * 55) / 256));

// Each rectangle as [x, y, w, h].
export const readyButton = (width = WIDTH) => [width - 140, 15, 110, 32];
export const updateButton = (width = WIDTH) => [width - 140, 55, 110, 32];
// The update status line under the Update button, right-aligned, at most 340 pixels wide, its
// descenders included (they reach the version line's first row).
export const updateStatusLine = (width = WIDTH) => [width - 340, 95, 340, 21];
// The card in hand slot `slot` (0 is the leftmost, the lowest card).
export const handCard = (slot, height = HEIGHT) => [150 + 72 * slot, height - 150, 68, 54];
// The event log panel's entries, right of the rows and under the update status.
export const logPanelEntries = (width = WIDTH) => [width - 260, 160, 250, 130];

export const MENU_BUTTONS = {
  "Reset Spiel": [136, 150, 180, 32],
  "800 x 600": [136, 200, 180, 32],
  "1024 x 768": [136, 240, 180, 32],
  "1280 x 720": [136, 280, 180, 32],
  "Name aendern": [340, 150, 180, 32],
  "Token loeschen": [340, 200, 180, 32],
};

// A point `dx`, `dy` into a rectangle, clear of its rounded corner and outline.
export const inside = (rect, dx = 10, dy = 10) => [rect[0] + dx, rect[1] + dy];
// A pixel of a button's fill at its left, beside the label.
export const fillOf = (rect) => [rect[0] + 3, rect[1] + 16];
// A pixel of a hand card's fill, clear of its number and marks.
export const cardFill = (slot, height = HEIGHT) => {
  const [x, y] = handCard(slot, height);
  return [x + 60, y + 48];
};
// A pixel of the "800 x 600" button right of its label: the menu is drawn.
export const MENU_DRAWN_AT = [MENU_BUTTONS["800 x 600"][0] + 170, MENU_BUTTONS["800 x 600"][1] + 16];
// The right end of the name box, past any typed name; the name line itself.
export const PROMPT_BOX = [335, HEIGHT / 2 + 16];
export const PROMPT_NAME = [42, HEIGHT / 2 + 2, 290, 28];
// A spot near the lower left that only the background (or the overlay dimming it) covers.
export const bareSpot = (height = HEIGHT) => [5, height - 8];
