// The web page in a real browser: starts karvel serve --web on loopback, opens the page in Debian's
// headless Chromium through playwright-core, registers and plays a Kb hand with the keyboard,
// reads the terminal's text rows from the page and checks the title, the table's menu and the
// result rows; keeps a screenshot of the table with a dealt hand. Any failure, a browser that
// cannot start included, ends it with exit code 1.
//
// node play_hand.mjs KARVEL_BINARY SCREENSHOT_PATH
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(path.join(here, "../../web/node_modules/playwright-core/index.mjs"));

const [karvel, screenshotPath] = process.argv.slice(2);
if (!karvel || !screenshotPath) {
  console.error("usage: node play_hand.mjs KARVEL_BINARY SCREENSHOT_PATH");
  process.exit(2);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "karvel-browser-"));
let server = null;
let browser = null;
const checks = [];

function check(what, ok, detail) {
  checks.push({ what, ok });
  console.log(`${ok ? "ok" : "FAILED"}: ${what}${ok ? "" : "\n" + detail}`);
}

async function cleanUp() {
  if (browser) await browser.close().catch(() => {});
  if (server && server.exitCode === null) {
    server.kill("SIGTERM");
    await new Promise((resolve) => {
      const timer = setTimeout(() => { server.kill("SIGKILL"); resolve(); }, 8000);
      server.once("exit", () => { clearTimeout(timer); resolve(); });
    });
  }
  fs.rmSync(work, { recursive: true, force: true });
}

// Starts the server and resolves with the page's address from its first lines.
function startServer() {
  return new Promise((resolve, reject) => {
    server = spawn(karvel, ["serve", "--data", path.join(work, "data"), "--listen", "127.0.0.1:0",
                            "--web", "127.0.0.1:0"], { stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    const timer = setTimeout(() => reject(new Error("the server did not listen in time:\n" + output)), 20000);
    const read = (chunk) => {
      output += chunk;
      const web = output.match(/web page on (http:\/\/127\.0\.0\.1:[0-9]+\/)/);
      const telnet = output.match(/listening on 127\.0\.0\.1:([0-9]+)/);
      if (web && telnet) { clearTimeout(timer); resolve({ url: web[1], telnetPort: telnet[1] }); }
    };
    server.stdout.on("data", read);
    server.stderr.on("data", read);
    server.once("exit", (code) => reject(new Error(`the server ended (${code}):\n${output}`)));
  });
}

async function rows(page) {
  return page.evaluate(() => window.karvel.rows());
}

// Waits until some row matches; the rows as they stand then.
async function waitForRow(page, pattern, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const now = await rows(page);
    if (now.some((row) => pattern.test(row))) return now;
    if (Date.now() > deadline) throw new Error(`no ${what} (${pattern}) on the page; it shows:\n${now.join("\n")}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function main() {
  const { url, telnetPort } = await startServer();
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
  // A fresh profile folder each run (playwright passes it as --user-data-dir).
  browser = await chromium.launchPersistentContext(path.join(work, "chromium"), {
    executablePath,
    headless: true,
    viewport: { width: 1000, height: 560 },
    args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const page = browser.pages()[0] || (await browser.newPage());
  await page.goto(url);

  check("the page title is the system name", (await page.title()) === "Karvel BBS", await page.title());
  const how = await page.textContent("#how");
  check("the line under the terminal says how to call by telnet",
        how.includes(`telnet 127.0.0.1 ${telnetPort}`), how);

  const keys = page.keyboard;
  await waitForRow(page, /^Your name: /, "name prompt");
  await keys.type("Brenda Browser");
  await keys.press("Enter");
  await waitForRow(page, /\(Y\/N\)\? /, "registration question");
  await keys.press("y");
  await waitForRow(page, /more\): /, "password prompt");
  await keys.type("brenda-password");
  await keys.press("Enter");
  await waitForRow(page, /again: /, "password repeat prompt");
  await keys.type("brenda-password");
  await keys.press("Enter");
  await waitForRow(page, /or C for CP437: /, "character set question");
  await keys.press("Enter");
  await waitForRow(page, /instructions/, "instructions question");
  await keys.press("n");
  await waitForRow(page, /Quit/, "main menu");

  // The Kb stake is one to the right on the menu.
  await keys.press("6");
  await keys.press("Enter");
  await waitForRow(page, /gamble\?/, "stake question");
  await keys.type("50");
  await keys.press("Enter");
  const dealt = await waitForRow(page, /wish to hold\./, "hold prompt");
  await page.screenshot({ path: screenshotPath });

  if (process.env.KARVEL_SHOW_ROWS) console.log(dealt.map((r, i) => `${i + 1}: ${r}`).join("\n"));
  check("row 4 is the title row, the 50 Kb stake already taken off",
        /^ {2}User Info : Time .* Kb .*\(950 Kb\)/.test(dealt[3]), dealt.join("\n"));
  check("row 18 of the table asks which cards to hold",
        dealt[17].trim() === "Please select the cards you wish to hold.", dealt.join("\n"));
  check("the dealt hand shows five card frames and the shoe", (dealt[5].match(/┌/g) || []).length === 6,
        dealt.join("\n"));

  await keys.press("ArrowLeft");
  await keys.press("Enter");
  const settled = await waitForRow(page, /play again/, "play-again question");
  if (process.env.KARVEL_SHOW_ROWS) console.log(settled.map((r, i) => `${i + 1}: ${r}`).join("\n"));
  check("row 18 of the table asks whether to play again",
        settled[17].trim() === "Would you like to play again [Y,n]?", settled.join("\n"));
  check("row 21 shows the result of the Kb hand",
        /^│ +You've got [^.]+\. (You lost 50 Kb!|You've won [0-9]+ Kb\.) +│$/.test(settled[20]),
        settled.join("\n"));
  // At a phone's width the 80 columns are scaled down to fit, not reflowed.
  await page.setViewportSize({ width: 390, height: 844 });
  // The page scales on its resize event, which a busy machine may deliver a little later.
  const measure = () => page.evaluate(() => ({
    right: document.getElementById("terminal").getBoundingClientRect().right,
    width: document.documentElement.clientWidth,
    size: window.karvel.size(),
  }));
  let phone = await measure();
  for (let i = 0; i < 100 && phone.right > phone.width + 0.5; ++i) {
    await new Promise((r) => setTimeout(r, 50));
    phone = await measure();
  }
  check("at a phone's width the whole terminal fits, still 80 columns",
        phone.right <= phone.width + 0.5 && phone.size.cols === 80 && phone.size.rows === 24, JSON.stringify(phone));
  await page.setViewportSize({ width: 1000, height: 560 });
  await keys.press("n");
  await page.waitForFunction(() => window.karvel.state.closed, null, { timeout: 20000 });
  check("the call ends after the last hand", true, "");
}

let failed = false;
try {
  await main();
} catch (error) {
  failed = true;
  console.error(`FAILED: ${error.stack || error}`);
} finally {
  await cleanUp();
}
const bad = checks.filter((c) => !c.ok).length + (failed ? 1 : 0);
console.log(`${checks.filter((c) => c.ok).length} passed, ${bad} failed`);
process.exit(bad === 0 ? 0 : 1);
