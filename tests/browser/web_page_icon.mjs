// The web page of karvel serve --web in headless Chromium: loading it gets no answer of 400 or above
// and leaves no error on the console, where the browser's own request for /favicon.ico (made for a
// page without an icon, and seen only there) would show its 404; the page carries its own icon. Any failure, a browser
// that cannot start included, ends it with exit code 1.
//
// node web_page_icon.mjs KARVEL_BINARY
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(path.join(here, "../../web/node_modules/playwright-core/index.mjs"));

const [karvel] = process.argv.slice(2);
if (!karvel) {
  console.error("usage: node web_page_icon.mjs KARVEL_BINARY");
  process.exit(2);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "karvel-web-icon-"));
let server = null;
let browser = null;
const checks = [];

function check(what, ok, detail) {
  checks.push({ what, ok });
  console.log(`${ok ? "ok" : "FAILED"}: ${what}${ok ? "" : "\n" + detail}`);
}

function startServer() {
  return new Promise((resolve, reject) => {
    server = spawn(karvel, ["serve", "--data", path.join(work, "data"), "--listen", "127.0.0.1:0",
                            "--web", "127.0.0.1:0"], { stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    const timer = setTimeout(() => reject(new Error("the server did not listen in time:\n" + output)), 20000);
    const read = (chunk) => {
      output += chunk;
      const web = output.match(/web page on (http:\/\/127\.0\.0\.1:[0-9]+\/)/);
      if (web && /listening on/.test(output)) { clearTimeout(timer); resolve(web[1]); }
    };
    server.stdout.on("data", read);
    server.stderr.on("data", read);
    server.once("exit", (code) => reject(new Error(`the server ended (${code}):\n${output}`)));
  });
}

async function stopServer() {
  if (!server || server.exitCode !== null) return;
  server.kill("SIGTERM");
  await new Promise((resolve) => {
    const timer = setTimeout(() => { server.kill("SIGKILL"); resolve(); }, 8000);
    server.once("exit", () => { clearTimeout(timer); resolve(); });
  });
}

async function main() {
  const url = await startServer();
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
  browser = await chromium.launchPersistentContext(path.join(work, "chromium"), {
    executablePath,
    headless: true,
    viewport: { width: 1000, height: 560 },
    args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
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

let failed = false;
try {
  await main();
} catch (error) {
  failed = true;
  console.error(`FAILED: ${error.stack || error}`);
} finally {
  if (browser) await browser.close().catch(() => {});
  await stopServer();
  fs.rmSync(work, { recursive: true, force: true });
}
const bad = checks.filter((c) => !c.ok).length + (failed ? 1 : 0);
console.log(`${checks.filter((c) => c.ok).length} passed, ${bad} failed`);
process.exit(bad === 0 ? 0 : 1);
