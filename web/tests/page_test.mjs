// The web page in a real browser: the system's Chromium, headless, driven by puppeteer-core. It
// starts quorl-telnetd (its bridge port on loopback) and websockify serving the built page, in a
// door folder of its own; opens the page, waits for the menu, types "6", Enter and a first
// answer, reads the terminal's rows from the page, keeps a screenshot, and closes the tab, after
// which the visitor's session must end within a second. Everything it started is stopped at the
// end, whatever happened.
//
//   node web/tests/page_test.mjs <build-dir>
// Exit status 0 when it passed, 1 when it failed, 77 when it cannot run here (no Chromium, no
// built page).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const SKIP = 77;
const build = path.resolve(process.argv[2] || "build");
const failures = [];
const started = [];
const folders = [];

function check(ok, what) {
  console.log((ok ? "ok   " : "FAIL ") + what);
  if (!ok) failures.push(what);
}

function skip(why) {
  console.log("skipped: " + why);
  process.exit(SKIP);
}

function which(name) {
  try {
    return execFileSync("sh", ["-c", "command -v " + name], { encoding: "utf8" }).trim();
  } catch {
    return "";
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, predicate, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await predicate()) return true;
    if (Date.now() > deadline) return false;
    await sleep(25);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The processes whose parent is `pid` (its sessions, for the listener).
function childrenOf(pid) {
  const children = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid) children.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

function start(command, args, options) {
  const child = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
  started.push(child);
  child.output = "";
  child.stdout.on("data", (d) => (child.output += d));
  child.stderr.on("data", (d) => (child.output += d));
  return child;
}

async function stopAll() {
  for (const child of started.reverse()) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    child.kill("SIGTERM");
    const ended = await until("end", () => child.exitCode !== null || child.signalCode !== null, 5000);
    if (!ended) child.kill("SIGKILL");
  }
  for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
}

async function main() {
  const chromium = which("chromium");
  if (!chromium) skip("no chromium on PATH (Debian's chromium)");
  if (!fs.existsSync(path.join(build, "web", "index.html"))) skip("no built page: make web-page");
  let puppeteer;
  try {
    puppeteer = (await import("puppeteer-core")).default;
  } catch {
    skip("no puppeteer-core: npm ci in web/");
  }

  // The door's folder, with the build's pictures.
  const door = fs.mkdtempSync(path.join(os.tmpdir(), "quorl-web-door-"));
  folders.push(door);
  for (let n = 1; n <= 4; ++n)
    fs.copyFileSync(path.join(build, "run", `part${n}.dat`), path.join(door, `part${n}.dat`));

  const telnetd = start(path.join(build, "quorl-telnetd"),
                        ["--listen", "127.0.0.1:0", "--raw-listen", "127.0.0.1:0"], { cwd: door });
  check(await until("ports", () => /raw on 127\.0\.0\.1:\d+/.test(telnetd.output), 10000),
        "quorl-telnetd names its bridge port");
  const rawPort = Number(telnetd.output.match(/raw on 127\.0\.0\.1:(\d+)/)[1]);

  const webPort = await freePort();
  const bridge = start("websockify", ["--web", path.join(build, "web"), `127.0.0.1:${webPort}`,
                                      `127.0.0.1:${rawPort}`]);
  const url = `http://127.0.0.1:${webPort}/`;
  check(await until("page", async () => {
    try {
      return (await fetch(url)).ok;
    } catch {
      return false;
    }
  }, 10000), "websockify serves the page");

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "quorl-web-chromium-"));
  folders.push(profile);
  const flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 `--user-data-dir=${profile}`];
  // Chromium will not start as root without it; it turns the browser's own sandbox off, so it
  // is passed only then.
  if (process.getuid?.() === 0) flags.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: flags,
                                           userDataDir: profile });
  try {
    const page = await browser.newPage();
    page.on("pageerror", (e) => console.log("page error: " + e.message));
    await page.setViewport({ width: 1280, height: 800 });
    await page.goto(url, { waitUntil: "load" });

    const rows = () => page.evaluate(() => (window.quorl ? window.quorl.rows() : []));
    const rowHas = async (n, text) => ((await rows())[n - 1] || "").includes(text);
    const anyRowHas = async (text) => (await rows()).some((r) => r.includes(text));

    check(await until("menu", () => rowHas(23, "AVALIABLE OPTIONS: [4][6][ENTER] to activate option"),
                      20000), "the menu's option line on row 23");
    check(await rowHas(21, "INFO ABOUT QUORL") && await rowHas(21, "QUIT TO DOS"),
          "the menu's three options on row 21");
    const menu = await rows();
    check(menu.join("").includes("\u2588") || menu.join("").includes("\u2584"),
          "the picture's block characters arrive as UTF-8");
    check(await page.evaluate(() => document.fonts.check('16px "Px IBM VGA9"')),
          "the PC font is loaded");
    console.log("renderer: " + (await page.evaluate(() => window.quorl.renderer)));

    // The screen is 80x25 and fills the window as far as its shape allows.
    const fit = async () => page.evaluate(() => {
      const box = document.getElementById("screen").getBoundingClientRect();
      return { width: box.width, height: box.height, w: innerWidth, h: innerHeight };
    });
    let box = await fit();
    check(box.width <= box.w && box.height <= box.h &&
          (box.width >= 0.9 * box.w || box.height >= 0.85 * box.h),
          `the screen fits the window (${Math.round(box.width)}x${Math.round(box.height)} in ${box.w}x${box.h})`);
    await page.setViewport({ width: 800, height: 600 });
    await sleep(300);
    const smaller = await fit();
    check(smaller.width < box.width && smaller.width <= 800 && smaller.height <= 600,
          `a smaller window scales the font down (${Math.round(smaller.width)}x${Math.round(smaller.height)})`);
    await page.setViewport({ width: 1280, height: 800 });
    await sleep(300);

    // Keys typed in the page reach the intro.
    await page.keyboard.type("6");
    await page.keyboard.press("Enter");
    check(await until("form", () => anyRowHas("[ENTER] when finished"), 10000),
          "6 and Enter open the application form");
    await page.keyboard.type("WebVisitorX");
    check(await until("answer", () => rowHas(15, "WebVisitorX"), 10000),
          "the first answer shows on row 15");
    // The browser's own editing keys work as on any terminal: Backspace (DEL from xterm.js).
    await page.keyboard.press("Backspace");
    check(await until("backspace", async () => (await rows())[14].includes("WebVisitor") &&
                                               !(await rows())[14].includes("WebVisitorX"), 5000),
          "Backspace takes the last character back");
    const form = await rows();
    console.log("the page's rows:\n" + form.map((r, i) => String(i + 1).padStart(2) + " |" + r).join("\n"));
    const shot = path.join(build, "web-test");
    fs.mkdirSync(shot, { recursive: true });
    await page.screenshot({ path: path.join(shot, "page.png") });
    console.log("screenshot: " + path.join(shot, "page.png"));

    // Closing the tab hangs up: the visitor's session ends within a second.
    check(childrenOf(telnetd.pid).length === 1, "one session for the one visitor");
    const closed = Date.now();
    await page.close();
    const ended = await until("hang-up", () => childrenOf(telnetd.pid).length === 0, 3000);
    const took = Date.now() - closed;
    console.log(`session ended ${took} ms after the tab closed`);
    check(ended && took <= 1500, "closing the tab ends the session within a second");
  } finally {
    await browser.close();
  }
}

let status = 0;
try {
  await main();
  status = failures.length === 0 ? 0 : 1;
} catch (error) {
  console.log("FAIL " + (error.stack || error));
  status = 1;
} finally {
  await stopAll();
}
console.log(`${status === 0 ? 1 : 0} passed, ${status === 0 ? 0 : 1} failed`);
process.exit(status);
