// karvel report's HTML page in a real browser (Debian's headless Chromium through playwright-core),
// over two stores: one of a single day and one of thirty days, whose days mix losses in minutes with
// gains in Kb. For each: no console or page errors; every chart drawn, each on one value axis whose
// zero is in view, with every losing day's bar below the zero line and every winning day's above;
// the two exact returns drawn as straight lines across the whole return chart (read from the
// canvas's pixels), with one day as with thirty; and the origins' table as `karvel report --json`
// gives it. Any failure, a browser that cannot start included, ends it with exit code 1.
//
// node report_page.mjs KARVEL_BINARY [SCREENSHOT_FOLDER]
import { execFileSync } from "node:child_process";
import path from "node:path";
import { browserTest, startServer } from "./harness.mjs";

const t = browserTest("report_page.mjs", ["KARVEL_BINARY", "[SCREENSHOT_FOLDER]"]);
const [karvel, screenshots] = t.args;
const { check, work } = t;
let browser = null;

// A data folder with its account store: karvel serve makes it, and is stopped once it listens.
async function makeStore(dir) {
  const server = await startServer(karvel, dir);
  await server.stop();
}

const utcDay = (daysAgo) => new Date(Date.now() - daysAgo * 86400000).toISOString().slice(0, 10);

// One row of the journal's sums per day, origin, caller and kind.
function totalsRow(day, origin, caller, kind, hands, staked, paid) {
  const q = (s) => `'${s.replaceAll("'", "''")}'`;
  const returns = hands ? paid / staked : 0;
  return `INSERT INTO hand_totals VALUES (${q(day)}, ${q(origin)}, ${q(caller)}, ${q(kind)}, ${hands}, ` +
         `${hands}, 0, ${staked}, ${paid}, ${paid}, ${returns * hands}, ${returns * returns * hands}, ` +
         `${hands}, 0, 0, 0, 0, 0, 0, 0, 0);`;
}

// Each day: this system's Ada and Ben, ALPHA's Cyd (a door's), BETA's Dee (a linked BBS's). The
// minutes go one way and the Kb the other on alternate days, in sizes that differ a hundredfold.
function storeRows(dayCount) {
  const rows = [];
  for (let i = dayCount - 1; i >= 0; --i) {
    const day = utcDay(i);
    const up = i % 2 === 0;
    rows.push(totalsRow(day, "", "Ada", "time", 3, 12, up ? 30 : 0));
    rows.push(totalsRow(day, "", "Ben", "kb", 2, 400, up ? 0 : 1600));
    rows.push(totalsRow(day, "ALPHA", "Cyd", "time", 4, 20, up ? 10 : 0));
    rows.push(totalsRow(day, "BETA", "Dee", "kb", 1, 100, i % 3 === 0 ? 300 : 0));
  }
  return rows.join("\n");
}

function sqlite(db, sql) {
  execFileSync("sqlite3", [db], { input: `BEGIN;\n${sql}\nCOMMIT;\n` });
}

async function checkPage(name, dayCount) {
  const dir = path.join(work, name);
  await makeStore(dir);
  sqlite(path.join(dir, "karvel.db"), storeRows(dayCount));
  const page = path.join(work, `${name}.html`);
  execFileSync(karvel, ["report", "--data", dir, "--html", page]);
  const json = JSON.parse(execFileSync(karvel, ["report", "--data", dir, "--json"]).toString());
  check(`${name}: the store holds ${dayCount} days`, json.days.length === dayCount, JSON.stringify(json.days));

  const tab = await browser.newPage();
  const problems = [];
  tab.on("console", (m) => { if (m.type() === "error" || m.type() === "warning") problems.push(m.text()); });
  tab.on("pageerror", (e) => problems.push(String(e)));
  await tab.goto("file://" + page);
  await tab.waitForFunction(() => document.body.dataset.chartsDrawn !== undefined, null, { timeout: 20000 });
  check(`${name}: no console or page errors`, problems.length === 0, problems.join("\n"));
  const drawn = await tab.evaluate(() => document.body.dataset.chartsDrawn);
  check(`${name}: all four charts drew something`, drawn === "4", drawn);

  const seen = await tab.evaluate(() => {
    const out = [];
    for (const chart of Object.values(Chart.instances)) {
      const id = chart.canvas.id;
      const valueAxis = chart.options.indexAxis === "y" ? "x" : "y";
      const axes = Object.values(chart.scales).filter((s) => s.axis === valueAxis);
      const scale = axes[0];
      const zero = scale.getPixelForValue(0);
      const area = chart.chartArea;
      const bars = [];
      chart.data.datasets.forEach((set, d) => {
        chart.getDatasetMeta(d).data.forEach((bar, i) => {
          bars.push({ value: set.data[i], at: valueAxis === "y" ? bar.y : bar.x });
        });
      });
      // The exact lines: the canvas's pixels along each one's row, at eight places across.
      const lines = [];
      if (id === "returnOverTime") {
        const ratio = chart.currentDevicePixelRatio;
        const ctx = chart.canvas.getContext("2d");
        const want = { "best hold": [39, 174, 96], "hold nothing": [127, 140, 141] };
        for (const [label, rgb] of Object.entries(want)) {
          const value = label === "best hold" ? report.exact.best_hold : report.exact.hold_nothing;
          const row = Math.round(scale.getPixelForValue(value));
          let hits = 0;
          for (let k = 0; k < 8; ++k) {
            const x = area.left + ((k + 0.5) / 8) * (area.right - area.left) * 0.7;
            let hit = false;
            for (const y of [row - 1, row]) {
              const px = ctx.getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data;
              if (Math.abs(px[0] - rgb[0]) + Math.abs(px[1] - rgb[1]) + Math.abs(px[2] - rgb[2]) < 40) hit = true;
            }
            if (hit) ++hits;
          }
          lines.push({ label, hits, inside: row > area.top && row < area.bottom });
        }
      }
      out.push({ id, valueAxes: axes.length, zero, top: Math.min(area.top, area.left),
                 low: valueAxis === "y" ? area.top : area.left, high: valueAxis === "y" ? area.bottom : area.right,
                 horizontal: valueAxis === "x", bars, lines, type: chart.config.type });
    }
    return out;
  });
  for (const c of seen) {
    check(`${name}: ${c.id} has one value axis`, c.valueAxes === 1, JSON.stringify(c));
    if (c.type !== "bar") continue;
    check(`${name}: ${c.id}'s zero is in view`, c.zero >= c.low && c.zero <= c.high, JSON.stringify(c));
    // Vertical bars grow up from zero for a gain; horizontal ones to the right.
    const wrong = c.bars.filter((b) => b.value !== 0 && b.value !== null &&
                                       ((b.value > 0) !== (c.horizontal ? b.at > c.zero : b.at < c.zero)));
    check(`${name}: ${c.id}: every gain on the gaining side of zero, every loss on the other`,
          wrong.length === 0 && c.bars.some((b) => b.value),
          JSON.stringify(wrong) + " of " + JSON.stringify(c.bars));
    if (dayCount > 1)
      check(`${name}: ${c.id} shows both losses and gains`,
            c.bars.some((b) => b.value < 0) && c.bars.some((b) => b.value > 0), JSON.stringify(c.bars));
  }
  const returns = seen.find((c) => c.id === "returnOverTime");
  for (const line of returns ? returns.lines : [])
    check(`${name}: the exact ${line.label} line crosses the return chart`, line.inside && line.hits >= 7,
          JSON.stringify(line));
  check(`${name}: the return chart has its exact lines`, returns && returns.lines.length === 2, JSON.stringify(returns));

  const table = await tab.evaluate(() =>
    [...document.querySelectorAll("#origins tr")].slice(1).map((r) => [...r.cells].map((c) => c.textContent)));
  const expected = json.origins.map((o) => [o.label, o.hands, o.net_min, o.net_kb, o.best_caller, o.best_net_min,
                                             o.best_net_kb].map(String));
  check(`${name}: the origins' table is the report's`,
        JSON.stringify(table) === JSON.stringify(expected) && table.length === 3 &&
        table.map((r) => r[0]).sort().join() === "ALPHA,BETA,this system",
        JSON.stringify(table) + "\n" + JSON.stringify(expected));
  if (screenshots) await tab.screenshot({ path: path.join(screenshots, `report-${name}.png`), fullPage: true });
  await tab.close();
}

async function main() {
  browser = await t.launchBrowser({ width: 1000, height: 900 });
  await checkPage("one-day", 1);
  await checkPage("thirty-days", 30);
}

await t.run(main);
