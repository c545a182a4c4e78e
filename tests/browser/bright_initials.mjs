// The bright initials of the game's screens as the web page draws them: starts karvel serve --web
// on loopback, registers in Debian's headless Chromium through playwright-core, stakes a Kb hand,
// and reads the colours xterm.js actually painted in the cells of bright letters and of the plain
// letters beside them, from a screenshot of each cell. A bright initial whose colour was left to
// the terminal's default is painted light grey (xterm.js does not brighten bold default text), on
// the grey title bar the same grey as the bar. Keeps a screenshot of the table with the dealt hand
// (the README's picture). Any failure, a browser that cannot start included, ends it with exit code 1.
//
// node bright_initials.mjs KARVEL_BINARY SCREENSHOT_PATH
import { browserTest, registerToTheMenu, stakeKb } from "./harness.mjs";

const t = browserTest("bright_initials.mjs", ["KARVEL_BINARY", "SCREENSHOT_PATH"]);
const [karvel, screenshotPath] = t.args;
const check = t.check;

// The colours painted in one cell (1-based column and row): the most common one, which is the
// cell's background, and the one farthest from it, which is the glyph's ink.
async function cellColours(page, col, row) {
  const box = await page.evaluate(() => {
    const r = document.querySelector("#terminal .xterm-screen").getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  const w = box.width / 80, h = box.height / 24;
  const clip = { x: Math.ceil(box.x + (col - 1) * w), y: Math.ceil(box.y + (row - 1) * h),
                 width: Math.floor(w) - 1, height: Math.floor(h) - 1 };
  const png = (await page.screenshot({ clip })).toString("base64");
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = "data:image/png;base64," + data;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    const counts = new Map();
    for (let i = 0; i < pixels.length; i += 4) {
      const key = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2];
      counts.set(key, (counts.get(key) || 0) + 1);
    }
    let background = 0, most = -1;
    for (const [key, n] of counts) if (n > most) { most = n; background = key; }
    const channels = (key) => [(key >> 16) & 255, (key >> 8) & 255, key & 255];
    const distance = (a, b) => channels(a).reduce((sum, v, i) => sum + Math.abs(v - channels(b)[i]), 0);
    let ink = background;
    for (const key of counts.keys()) if (distance(key, background) > distance(ink, background)) ink = key;
    const hex = (key) => "#" + key.toString(16).padStart(6, "0");
    return { background: hex(background), ink: hex(ink) };
  }, png);
}

async function main() {
  const { url } = await t.startServer(karvel);
  const browser = await t.launchBrowser();
  const page = browser.pages()[0] || (await browser.newPage());
  await page.goto(url);

  await registerToTheMenu(page, "Iris Initials", "iris-password");
  const table = await stakeKb(page, 50);
  // Let the last frame reach the canvas before any picture is taken.
  await new Promise((r) => setTimeout(r, 300));
  await page.screenshot({ path: screenshotPath });

  // Bright letters in white, the letters beside them in their own colours: on the grey title bar
  // (dark grey on grey beside a bright initial), and on black in the box under the menu.
  const white = "#ffffff", grey = "#aaaaaa", darkGrey = "#555555", black = "#000000";
  const cases = [
    { what: "the O of Orvanth on the title bar", row: 2, word: "Orvanth", at: 0, ink: white, background: grey },
    { what: "the r of Orvanth", row: 2, word: "Orvanth", at: 1, ink: darkGrey, background: grey },
    { what: "the V of Version on the title bar", row: 2, word: "Version", at: 0, ink: white, background: grey },
    { what: "the P of Play under the table", row: 21, word: "Play for more", at: 0, ink: white, background: black },
    { what: "the l of Play", row: 21, word: "Play for more", at: 1, ink: grey, background: black },
  ];
  for (const c of cases) {
    const col = table[c.row - 1].indexOf(c.word) + 1 + c.at;
    if (col < 1 + c.at) {
      check(c.what, false, `no "${c.word}" on row ${c.row}:\n${table.join("\n")}`);
      continue;
    }
    const painted = await cellColours(page, col, c.row);
    check(`${c.what} is painted ${c.ink} on ${c.background}`,
          painted.ink === c.ink && painted.background === c.background,
          `column ${col}: ink ${painted.ink} on ${painted.background}`);
  }
}

await t.run(main);
