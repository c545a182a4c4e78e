// What every browser test shares: its command line, a scratch folder, the list of checks and the
// exit code they add up to, karvel serve started on loopback and stopped again, Debian's headless
// Chromium through playwright-core, and the terminal's rows as the page shows them. A test is
//
//   const t = browserTest("name.mjs", ["KARVEL_BINARY", "[SCREENSHOT]"]);
//   await t.run(async () => { ... t.check(what, ok, detail) ... });
//
// and run() ends the process: exit 0 when every check passed and nothing threw, 1 otherwise (a
// browser or server that cannot start included), 2 for a wrong command line.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(path.join(here, "../../web/node_modules/playwright-core/index.mjs"));

// The arguments named in `usage` (a name in brackets is optional), a scratch folder removed at the
// end, the checks, and run(), which also closes the browser and stops the server it was given.
export function browserTest(script, usage) {
  const args = process.argv.slice(2);
  const required = usage.filter((name) => !name.startsWith("[")).length;
  if (args.length < required) {
    console.error(`usage: node ${script} ${usage.join(" ")}`);
    process.exit(2);
  }
  const work = fs.mkdtempSync(path.join(os.tmpdir(), `karvel-${path.basename(script, ".mjs")}-`));
  const checks = [];
  const opened = { browser: null, servers: [] };
  const test = {
    args,
    work,
    check(what, ok, detail) {
      checks.push({ what, ok });
      console.log(`${ok ? "ok" : "FAILED"}: ${what}${ok ? "" : "\n" + detail}`);
    },
    async launchBrowser(viewport = { width: 1000, height: 560 }) {
      opened.browser = await launchBrowser(path.join(work, "chromium"), viewport);
      return opened.browser;
    },
    async startServer(karvel, extraArgs = ["--web", "127.0.0.1:0"]) {
      const server = await startServer(karvel, path.join(work, "data"), extraArgs);
      opened.servers.push(server);
      return server;
    },
    async run(main) {
      let failed = false;
      try {
        await main();
      } catch (error) {
        failed = true;
        console.error(`FAILED: ${error.stack || error}`);
      } finally {
        if (opened.browser) await opened.browser.close().catch(() => {});
        for (const server of opened.servers) await server.stop();
        fs.rmSync(work, { recursive: true, force: true });
      }
      const bad = checks.filter((c) => !c.ok).length + (failed ? 1 : 0);
      console.log(`${checks.filter((c) => c.ok).length} passed, ${bad} failed`);
      process.exit(bad === 0 ? 0 : 1);
    },
  };
  return test;
}

// karvel serve on a fresh data folder, telnet on a free loopback port and whatever extraArgs name;
// resolves once it listens, with the page's address (when it serves one), the telnet port, and
// stop(): SIGTERM, then SIGKILL after 8 s.
export function startServer(karvel, dataDir, extraArgs = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(karvel, ["serve", "--data", dataDir, "--listen", "127.0.0.1:0", ...extraArgs],
                        { stdio: ["ignore", "pipe", "pipe"] });
    const wantsWeb = extraArgs.includes("--web");
    const stop = async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill("SIGTERM");
      await new Promise((done) => {
        const timer = setTimeout(() => { child.kill("SIGKILL"); done(); }, 8000);
        child.once("exit", () => { clearTimeout(timer); done(); });
      });
    };
    let output = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("the server did not listen in time:\n" + output));
    }, 20000);
    const read = (chunk) => {
      output += chunk;
      const web = output.match(/web page on (http:\/\/127\.0\.0\.1:[0-9]+\/)/);
      const telnet = output.match(/listening on 127\.0\.0\.1:([0-9]+)/);
      if (telnet && (web || !wantsWeb)) {
        clearTimeout(timer);
        resolve({ url: web ? web[1] : null, telnetPort: telnet[1], stop });
      }
    };
    child.stdout.on("data", read);
    child.stderr.on("data", read);
    child.once("exit", (code) => reject(new Error(`the server ended (${code}):\n${output}`)));
  });
}

// Debian's Chromium (found on PATH), headless, with a fresh profile folder. Its background
// networking is off: this machine's network is closed, and nothing a test loads needs it. The
// sandbox cannot run as root, so only there is it turned off.
export async function launchBrowser(profileDir, viewport) {
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
  const flags = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) flags.push("--no-sandbox");
  return chromium.launchPersistentContext(profileDir, { executablePath, headless: true, viewport, args: flags });
}

// The terminal's 24 rows as text, as the page's own window.karvel.rows() reads them.
export const rows = (page) => page.evaluate(() => window.karvel.rows());

// Waits until some row matches; the rows as they stand then.
export async function waitForRow(page, pattern, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const now = await rows(page);
    if (now.some((row) => pattern.test(row))) return now;
    if (Date.now() > deadline) throw new Error(`no ${what} (${pattern}) on the page; it shows:\n${now.join("\n")}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A new caller registers on the page, takes the UTF-8 default and skips the instructions: at the
// main menu afterwards.
export async function registerToTheMenu(page, name, password) {
  const keys = page.keyboard;
  await waitForRow(page, /^Your name: /, "name prompt");
  await keys.type(name);
  await keys.press("Enter");
  await waitForRow(page, /\(Y\/N\)\? /, "registration question");
  await keys.press("y");
  await waitForRow(page, /more\): /, "password prompt");
  await keys.type(password);
  await keys.press("Enter");
  await waitForRow(page, /again: /, "password repeat prompt");
  await keys.type(password);
  await keys.press("Enter");
  await waitForRow(page, /or C for CP437: /, "character set question");
  await keys.press("Enter");
  await waitForRow(page, /instructions/, "instructions question");
  await keys.press("n");
  await waitForRow(page, /Quit/, "main menu");
}

// From the main menu, a Kb stake (one item to the right of Time); the rows once the hand is dealt.
export async function stakeKb(page, kb) {
  const keys = page.keyboard;
  await keys.press("6");
  await keys.press("Enter");
  await waitForRow(page, /gamble\?/, "stake question");
  await keys.type(String(kb));
  await keys.press("Enter");
  return waitForRow(page, /wish to hold\./, "hold prompt");
}
