// The web page in a real browser: the system's Chromium, headless, driven by puppeteer-core,
// against quorl-telnetd's own web front (no bridge of any other kind), in a door folder of its
// own. It opens the page, checks that a normal load asks for nothing that is missing, waits for
// the menu and compares its colours and an info page's with the console's, sees a page from
// another port refused when its script opens the intro's WebSocket, sees a reload ask for
// index.html alone (and print what a first load and a reload cost), clicks the page's
// margin and types "6", Enter and a first answer, keeps a screenshot; opens a second tab beside
// the first, then a third over the per-address limit, which shows the busy line and a "call
// again" button that gets it a session once a tab is closed; closing a tab ends its session
// within a second. A second listener serves the page over TLS on a throw-away certificate.
// Everything it started is stopped at the end, whatever happened.
//
//   node web/tests/page_test.mjs <build-dir>
// Exit status 0 when it passed, 1 when it failed, 77 when it cannot run here (no Chromium, no
// built page).
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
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

// Starts quorl-telnetd with its web front on a free loopback port in `door`; the listener and
// the page's address.
async function startListener(door, args) {
  const telnetd = start(path.join(build, "quorl-telnetd"),
                        ["--listen", "127.0.0.1:0", "--web", "127.0.0.1:0",
                         "--web-root", path.join(build, "web"), ...args], { cwd: door });
  const named = await until("ports", () => /web on https?:\/\/127\.0\.0\.1:\d+\//.test(telnetd.output),
                            10000);
  check(named, "quorl-telnetd names its web address");
  if (!named) throw new Error("no web front: " + telnetd.output);
  const url = telnetd.output.match(/web on (https?:\/\/127\.0\.0\.1:\d+\/)/)[1];
  // The web front is the listener's first child; every later one is a visitor's session.
  await until("front", () => childrenOf(telnetd.pid).length === 1, 5000);
  const front = childrenOf(telnetd.pid);
  const sessions = () => childrenOf(telnetd.pid).filter((pid) => !front.includes(pid));
  return { telnetd, url, sessions };
}

// The console's own grid after `keys`, from the test build's grid printer: per row, each cell's
// foreground and background as terminal palette numbers (the PC numbers its colours with blue
// as bit 0 and red as bit 2, the terminal the other way round).
function consoleColours(keys) {
  const printer = path.join(build, "tests", "console_grid");
  if (!fs.existsSync(printer)) return null;
  const out = execFileSync(printer, [keys], { encoding: "utf8" });
  return out.trim().split("\n").map((line) => line.split(" ").map((a) => {
    const attr = parseInt(a, 16);
    const terminal = (c) => (c & 0x0a) | ((c & 1) << 2) | ((c & 4) >> 2);
    return [terminal(attr & 15), terminal((attr >> 4) & 7)];
  }));
}

// The page's colours against the console's, cell by cell where the cell shows something; the
// first cells that differ.
async function compareColours(page, want, what) {
  if (!want) {
    console.log("no console grid printer: " + what + " colours not compared");
    return;
  }
  const wrong = [];
  for (let row = 1; row <= 25; ++row) {
    const text = (await page.evaluate((r) => window.quorl.rows()[r - 1], row)).padEnd(80);
    const got = await page.evaluate((r) => window.quorl.colours(r), row);
    for (let x = 0; x < 80; ++x) {
      const [fg, bg] = got[x];
      const [wfg, wbg] = want[row - 1][x];
      // A blank shows only its background; the terminal's default stands for black there.
      const shownBg = bg < 0 ? 0 : bg;
      const bad = text[x] === " " ? shownBg !== wbg : fg !== wfg || shownBg !== wbg;
      if (bad) wrong.push(`row ${row} col ${x + 1} '${text[x]}': ${fg}/${bg}, want ${wfg}/${wbg}`);
    }
  }
  check(wrong.length === 0, `${what}: the colours are the console's` +
        (wrong.length ? ` (${wrong.length} cells differ, first: ${wrong.slice(0, 3).join("; ")})` : ""));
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

  // Two sessions from one address at most, so that a third tab is over the limit.
  const { telnetd, url, sessions } = await startListener(door, ["--max-per-address", "2"]);

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "quorl-web-chromium-"));
  folders.push(profile);
  const flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--ignore-certificate-errors", `--user-data-dir=${profile}`];
  // Chromium will not start as root without it; it turns the browser's own sandbox off, so it
  // is passed only then.
  if (process.getuid?.() === 0) flags.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: flags,
                                           userDataDir: profile });
  try {
    const open = async (where, size = { width: 1280, height: 800 }) => {
      const page = await browser.newPage();
      page.on("pageerror", (e) => console.log("page error: " + e.message));
      page.missing = [];
      page.on("response", (r) => { if (r.status() >= 400) page.missing.push(`${r.status()} ${r.url()}`); });
      page.on("requestfailed", (r) => page.missing.push(`failed ${r.url()}`));
      await page.setViewport(size);
      await page.goto(where, { waitUntil: "load" });
      return page;
    };
    const rowsOf = (page) => page.evaluate(() => (window.quorl ? window.quorl.rows() : []));
    const rowHas = async (page, n, text) => ((await rowsOf(page))[n - 1] || "").includes(text);
    const anyRowHas = async (page, text) => (await rowsOf(page)).some((r) => r.includes(text));
    const atMenu = (page) => until("menu", () => rowHas(page, 23,
                                   "AVALIABLE OPTIONS: [4][6][ENTER] to activate option"), 20000);

    const page = await open(url);
    check(await atMenu(page), "the menu's option line on row 23");
    check(await rowHas(page, 21, "INFO ABOUT QUORL") && await rowHas(page, 21, "QUIT TO DOS"),
          "the menu's three options on row 21");
    const menu = await rowsOf(page);
    check(menu.join("").includes("\u2588") || menu.join("").includes("\u2584"),
          "the picture's block characters arrive as UTF-8");
    check(await page.evaluate(() => document.fonts.check('16px "Px IBM VGA9"')),
          "the PC font is loaded");
    console.log("renderer: " + (await page.evaluate(() => window.quorl.renderer)));
    check(page.missing.length === 0, "a normal load asks for nothing missing" +
          (page.missing.length ? ": " + page.missing.join(", ") : ""));
    const head = await page.evaluate(() => ({
      title: document.title,
      description: document.querySelector('meta[name="description"]')?.content || "",
      ogTitle: document.querySelector('meta[property="og:title"]')?.content || "",
      ogImage: document.querySelector('meta[property="og:image"]')?.content || "",
      icon: document.querySelector('link[rel="icon"]')?.href || "",
    }));
    check(/QuOrL/.test(head.title) && head.description.length > 20 && head.ogTitle && head.ogImage,
          "the page has a title, a description and an Open Graph title and image");
    for (const asset of [head.icon, new URL(head.ogImage, url).href]) {
      const response = await fetch(asset);
      check(response.ok && /^image\//.test(response.headers.get("content-type") || ""),
            `${asset} is an image`);
    }
    for (const folder of ["xterm/", "fonts/", "xterm", "./"]) {
      const response = await fetch(new URL(folder, url));
      const body = await response.text();
      check(!/LICENSE\.txt|xterm\.js|Px_IBM/.test(body) || folder === "./",
            `no listing of ${folder} (${response.status})`);
    }
    await compareColours(page, consoleColours(""), "the menu");

    // What a first load and a reload cost on the wire, as Chromium counts it: a reload asks for
    // index.html alone, which is unchanged (304); everything else comes from the cache.
    {
      const weighed = await browser.newPage();
      const cdp = await weighed.target().createCDPSession();
      await cdp.send("Network.enable");
      await cdp.send("Network.clearBrowserCache");  // the first tab above filled it
      let bytes = 0;
      cdp.on("Network.loadingFinished", (e) => (bytes += e.encodedDataLength));
      const answers = [];
      weighed.on("response", (r) => answers.push(r));
      await weighed.goto(url, { waitUntil: "load" });
      await atMenu(weighed);
      const first = bytes;
      bytes = 0;
      answers.length = 0;
      await weighed.reload({ waitUntil: "load" });
      await atMenu(weighed);
      const asked = answers.filter((r) => !r.fromCache());
      console.log(`page weight in Chromium: first load ${(first / 1024).toFixed(1)} kB,` +
                  ` reload ${bytes} bytes (${asked.map((r) => r.status() + " " + r.url()).join(", ")})`);
      check(asked.length === 1 && asked[0].status() === 304 && asked[0].url() === url,
            "a reload asks for index.html alone, and gets 304");
      await weighed.close();
      await until("ended", () => sessions().length === 1, 3000);
    }

    // Another site's page, here one on another port of this host, whose script opens the
    // intro's WebSocket in its visitor's browser: refused, with no session started for it.
    const socketUrl = url.replace(/^http/, "ws") + "websockify";
    const elsewhere = http.createServer((request, response) => {
      response.writeHead(200, { "content-type": "text/html" });
      response.end(`<!doctype html><title>waiting</title><script>
        const ws = new WebSocket(${JSON.stringify(socketUrl)}, ["binary"]);
        ws.onopen = () => { document.title = "open"; };
        ws.onclose = () => { if (document.title !== "open") document.title = "refused"; };
        </script>`);
    });
    await new Promise((resolve) => elsewhere.listen(0, "127.0.0.1", resolve));
    const elsewhereOrigin = `http://127.0.0.1:${elsewhere.address().port}`;
    const sessionsBefore = sessions().length;
    const foreign = await open(elsewhereOrigin + "/");
    check(await until("refused", async () => (await foreign.title()) !== "waiting", 5000) &&
          (await foreign.title()) === "refused",
          `a page from ${elsewhereOrigin} cannot open the intro's WebSocket (${await foreign.title()})`);
    check(await until("logged", () => telnetd.output.includes(
            "refused a session for a page elsewhere, " + elsewhereOrigin), 3000),
          "the refusal is in the listener's log, naming the page's origin");
    check(sessions().length === sessionsBefore, "no session was started for it");
    await foreign.close();
    elsewhere.close();
    check(await rowHas(page, 23, "to activate option"), "the intro's own page still has its session");

    // The screen is 80x25 and fills the window as far as its shape allows.
    const fit = async (p) => p.evaluate(() => {
      const box = document.getElementById("screen").getBoundingClientRect();
      const status = document.getElementById("status").getBoundingClientRect();
      return { width: box.width, height: box.height, left: box.left, top: box.top,
               statusBottom: status.bottom, w: innerWidth, h: innerHeight };
    });
    const inView = (b) => b.left >= -0.5 && b.top >= -0.5 && b.left + b.width <= b.w + 0.5 &&
                          b.top + b.height <= b.h + 0.5;
    let box = await fit(page);
    check(inView(box) && (box.width >= 0.9 * box.w || box.height >= 0.85 * box.h),
          `the screen fits the window (${Math.round(box.width)}x${Math.round(box.height)} in ${box.w}x${box.h})`);
    await page.setViewport({ width: 800, height: 600 });
    await sleep(300);
    const smaller = await fit(page);
    check(smaller.width < box.width && inView(smaller),
          `a smaller window scales the font down (${Math.round(smaller.width)}x${Math.round(smaller.height)})`);
    // A phone held upright, and a window narrower than any font could fill.
    for (const [w, h] of [[360, 740], [300, 500], [240, 320]]) {
      await page.setViewport({ width: w, height: h, isMobile: true, hasTouch: true });
      await sleep(300);
      const narrow = await fit(page);
      check(inView(narrow) && narrow.width >= 0.75 * w && narrow.statusBottom <= h + 0.5,
            `all of the screen in view at ${w}x${h} (${Math.round(narrow.width)}x${Math.round(narrow.height)} at ${Math.round(narrow.left)},${Math.round(narrow.top)})`);
    }
    await page.setViewport({ width: 1280, height: 800 });
    await sleep(300);

    // A click on the page's margin gives the keyboard back to the terminal.
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.mouse.click(5, 5);
    // Keys typed then reach the intro: Enter on the first option shows the info page.
    await page.keyboard.press("Enter");
    check(await until("info", async () => !(await rowHas(page, 23, "AVALIABLE OPTIONS")), 10000),
          "after a click on the margin, Enter leaves the menu for the info page");
    let before = "";
    await until("still", async () => {
      const now = (await rowsOf(page)).join("\n");
      const same = now === before;
      before = now;
      return same;
    }, 10000);
    await compareColours(page, consoleColours("\r"), "the info page");
    await page.close();

    const first = await open(url);
    check(await atMenu(first), "a new tab gets the menu");
    await first.keyboard.type("6");
    await first.keyboard.press("Enter");
    check(await until("form", () => anyRowHas(first, "[ENTER] when finished"), 10000),
          "6 and Enter open the application form");
    await first.keyboard.type("WebVisitorX");
    check(await until("answer", () => rowHas(first, 15, "WebVisitorX"), 10000),
          "the first answer shows on row 15");
    // The browser's own editing keys work as on any terminal: Backspace (DEL from xterm.js).
    await first.keyboard.press("Backspace");
    check(await until("backspace", async () => (await rowsOf(first))[14].includes("WebVisitor") &&
                                               !(await rowsOf(first))[14].includes("WebVisitorX"), 5000),
          "Backspace takes the last character back");
    const form = await rowsOf(first);
    console.log("the page's rows:\n" + form.map((r, i) => String(i + 1).padStart(2) + " |" + r).join("\n"));
    const shot = path.join(build, "web-test");
    fs.mkdirSync(shot, { recursive: true });
    await first.screenshot({ path: path.join(shot, "page.png") });
    console.log("screenshot: " + path.join(shot, "page.png"));

    // A second tab is a second session; a third, over the per-address limit, gets the busy line.
    const second = await open(url);
    check(await atMenu(second), "a second tab gets a menu of its own");
    check(sessions().length === 2, "two tabs, two sessions");
    const third = await open(url);
    check(await until("busy", () => anyRowHas(third, "the board is busy"), 10000),
          "a third tab over the limit shows the busy line");
    check(await until("ended", async () => (await third.evaluate(() => window.quorl.state())) === "ended", 5000) &&
          await third.evaluate(() => /has ended/.test(document.getElementById("status").textContent) &&
                                     !document.getElementById("again").hidden),
          "the status line says the session has ended, with a call again button");

    // Closing a tab hangs up: its session ends within a second.
    const closed = Date.now();
    await second.close();
    const ended = await until("hang-up", () => sessions().length === 1, 3000);
    const took = Date.now() - closed;
    console.log(`session ended ${took} ms after the tab closed`);
    check(ended && took <= 1500, "closing the tab ends the session within a second");

    // Now there is room: "call again" starts a session without a reload.
    await third.click("#again");
    check(await atMenu(third), "call again gets the menu without a reload");
    check(sessions().length === 2, "the call again is a session of its own");
    await third.close();
    await first.close();
    check(await until("all ended", () => sessions().length === 0, 3000), "every tab closed, no session left");

    // The listener gone: the page says it could not reach the intro.
    const gone = await open(url);
    await atMenu(gone);
    telnetd.kill("SIGTERM");
    await until("stopped", () => telnetd.exitCode !== null, 8000);
    check(telnetd.exitCode === 0, `the listener stops on SIGTERM with status 0 (${telnetd.exitCode})`);
    await gone.click("#again").catch(() => {});
    check(await until("unreachable", async () => (await gone.evaluate(() => window.quorl.state())) === "unreachable", 10000) &&
          await gone.evaluate(() => /could not be reached/.test(document.getElementById("status").textContent)),
          "with no listener, the status line says the intro could not be reached");
    await gone.close();

    // TLS straight from the listener, on a throw-away certificate.
    const certs = fs.mkdtempSync(path.join(os.tmpdir(), "quorl-web-tls-"));
    folders.push(certs);
    const cert = path.join(certs, "cert.pem");
    const key = path.join(certs, "key.pem");
    let tls = null;
    try {
      execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                               "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                   { stdio: "ignore" });
      tls = await startListener(door, ["--tls-cert", cert, "--tls-key", key]);
    } catch (error) {
      check(false, "a listener with TLS starts: " + error.message);
    }
    if (tls) {
      check(tls.url.startsWith("https://"), "with a certificate the web front serves https");
      const secure = await open(tls.url);
      check(await atMenu(secure), "the page over https gets the menu over wss");
      await secure.close();
    }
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
