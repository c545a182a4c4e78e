// The web page in a real browser: starts karvel serve --web on loopback, opens the page in Debian's
// headless Chromium through playwright-core, registers and plays a Kb hand with the keyboard,
// reads the terminal's text rows from the page and checks the title, the table's menu and the
// result rows; keeps a screenshot of the table with a dealt hand. Any failure, a browser that
// cannot start included, ends it with exit code 1.
//
// node play_hand.mjs KARVEL_BINARY SCREENSHOT_PATH
import { browserTest, registerToTheMenu, stakeKb, waitForRow } from "./harness.mjs";

const t = browserTest("play_hand.mjs", ["KARVEL_BINARY", "SCREENSHOT_PATH"]);
const [karvel, screenshotPath] = t.args;
const check = t.check;

async function main() {
  const { url, telnetPort } = await t.startServer(karvel);
  const browser = await t.launchBrowser();
  const page = browser.pages()[0] || (await browser.newPage());
  await page.goto(url);

  check("the page title is the system name", (await page.title()) === "Karvel BBS", await page.title());
  const how = await page.textContent("#how");
  check("the line under the terminal says how to call by telnet",
        how.includes(`telnet 127.0.0.1 ${telnetPort}`), how);

  const keys = page.keyboard;
  await registerToTheMenu(page, "Brenda Browser", "brenda-password");
  const dealt = await stakeKb(page, 50);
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

await t.run(main);
