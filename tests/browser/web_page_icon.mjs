// The web page of karvel serve --web in headless Chromium: loading it gets no answer of 400 or above
// and leaves no error on the console, where the browser's own request for /favicon.ico (made for a
// page without an icon, and seen only there) would show its 404; the page carries its own icon. Any failure, a browser
// that cannot start included, ends it with exit code 1.
//
// node web_page_icon.mjs KARVEL_BINARY
import { browserTest } from "./harness.mjs";

const t = browserTest("web_page_icon.mjs", ["KARVEL_BINARY"]);
const [karvel] = t.args;
const check = t.check;

async function main() {
  const { url } = await t.startServer(karvel);
  const browser = await t.launchBrowser();
  const page = browser.pages()[0] || (await browser.newPage());
  const errors = [], failures = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("response", (r) => { if (r.status() >= 400) failures.push(`${r.status()} ${r.url()}`); });
  await page.goto(url, { waitUntil: "networkidle" });
  // The icon is asked for after the load; give the browser's own requests a moment to settle.
  await page.waitForLoadState("networkidle");
  check("no request was answered with an error", failures.length === 0, failures.join("\n"));
  check("no error on the console", errors.length === 0, errors.join("\n"));
  const icon = await page.evaluate(() => document.querySelector("link[rel=icon]")?.href || "");
  check("the page carries its own icon", icon.startsWith("data:image/svg+xml"), icon);
}

await t.run(main);
