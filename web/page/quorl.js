// The intro in the page: an 80x25 xterm.js terminal joined to a session of its own through a
// WebSocket to quorl-telnetd's web front (at "websockify" beside the page). The
// session speaks UTF-8 without telnet, so what comes in is written to the terminal as it is, and
// what is typed goes out as the terminal encodes it. The terminal never changes its size; the
// font is scaled to the window instead.
(function () {
  "use strict";

  const COLUMNS = 80;
  const ROWS = 25;
  const FONT = "Px IBM VGA9";
  // The VGA text font's cell is 9 by 16 pixels: at font size s a cell is 9s/16 wide, s high.
  const CELL_WIDTH_PER_SIZE = 9 / 16;
  // Room kept below the screen for the status and credit lines.
  const BELOW = 36;
  // The smallest font drawn; a smaller screen is this one scaled down.
  const MIN_FONT = 8;

  // The PC's sixteen colours as the VGA shows them (colour 6 is brown, not dark yellow).
  const VGA = {
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55",
    brightYellow: "#ffff55", brightBlue: "#5555ff", brightMagenta: "#ff55ff",
    brightCyan: "#55ffff", brightWhite: "#ffffff",
    background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa", cursorAccent: "#000000",
  };

  const status = document.getElementById("status-text");
  const again = document.getElementById("again");
  const screen = document.getElementById("screen");

  function fontSizeForWindow() {
    const byWidth = window.innerWidth / (COLUMNS * CELL_WIDTH_PER_SIZE);
    const byHeight = (window.innerHeight - BELOW) / ROWS;
    return Math.max(MIN_FONT, Math.floor(Math.min(byWidth, byHeight)));
  }

  // The largest font that fits; in a window too small even for the smallest font (a phone held
  // upright, a narrow window) the screen is scaled down as a picture, so that all of its 80x25
  // cells stay in view.
  function fit(terminal) {
    screen.style.transform = "";
    screen.style.margin = "";
    terminal.options.fontSize = fontSizeForWindow();
    // The font's real cell may round up by a pixel; shrink until the screen fits.
    let box = screen.getBoundingClientRect();
    for (let size = terminal.options.fontSize; size > MIN_FONT; --size) {
      if (box.width <= window.innerWidth && box.height <= window.innerHeight - BELOW) break;
      terminal.options.fontSize = size - 1;
      box = screen.getBoundingClientRect();
    }
    const scale = Math.min(1, window.innerWidth / box.width,
                           Math.max(1, window.innerHeight - BELOW) / box.height);
    if (scale < 1) {
      // A transform leaves the layout box as it was: negative margins take the difference back,
      // so that the scaled screen is centred with the status line right below it.
      screen.style.transform = `scale(${scale})`;
      screen.style.margin = `${-box.height * (1 - scale) / 2}px ${-box.width * (1 - scale) / 2}px`;
    }
  }

  function sessionUrl() {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    // The path is where a reverse proxy in front sends WebSocket traffic to the listener.
    return scheme + "//" + location.host + location.pathname.replace(/[^/]*$/, "") + "websockify";
  }

  async function start() {
    await document.fonts.load("16px \"" + FONT + "\"", "\u2588\u2593\u2554");
    const terminal = new Terminal({
      cols: COLUMNS,
      rows: ROWS,
      scrollback: 0,
      fontFamily: "\"" + FONT + "\", monospace",
      fontSize: fontSizeForWindow(),
      fontWeight: "normal",
      fontWeightBold: "normal",  // the PC shows bright colours, never a heavier face
      lineHeight: 1,
      letterSpacing: 0,
      drawBoldTextInBrightColors: true,
      customGlyphs: true,        // block and box characters drawn to fill their cells
      cursorBlink: true,
      cursorStyle: "underline",
      theme: VGA,
    });
    terminal.open(screen);
    let renderer = "dom";
    try {
      // The WebGL renderer draws the block and box characters itself; without WebGL the font's
      // own glyphs are shown.
      const webgl = new WebglAddon.WebglAddon();
      webgl.onContextLoss(() => webgl.dispose());
      terminal.loadAddon(webgl);
      renderer = "webgl";
    } catch (e) {
      renderer = "dom";
    }
    fit(terminal);
    window.addEventListener("resize", () => fit(terminal));

    // A click anywhere, the margins included, gives the keyboard to the terminal; so does a key
    // typed while something else of the page has it (the button aside), and that key goes on to
    // the session rather than being lost.
    document.addEventListener("mousedown", (event) => {
      if (event.target === again) return;
      event.preventDefault();
      terminal.focus();
    });
    document.addEventListener("keydown", (event) => {
      if (event.target === terminal.textarea || event.target === again) return;
      terminal.focus();
      if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
        event.preventDefault();
        terminal.input(event.key);
      }
    });

    const encoder = new TextEncoder();
    let socket = null;
    let state = "connecting";

    function send(bytes) {
      if (socket && socket.readyState === WebSocket.OPEN) socket.send(bytes);
    }

    function call() {
      state = "connecting";
      status.textContent = "Connecting…";
      again.hidden = true;
      terminal.reset();
      terminal.options.disableStdin = false;
      const current = new WebSocket(sessionUrl(), ["binary"]);
      socket = current;
      current.binaryType = "arraybuffer";
      let opened = false;
      current.onopen = () => {
        opened = true;
        state = "open";
        status.textContent = "";
        terminal.focus();
      };
      current.onmessage = (event) => terminal.write(new Uint8Array(event.data));
      current.onclose = () => {
        if (socket !== current) return;
        // No WebSocket at all: nothing answered. A WebSocket that closes: the session is over
        // (or the board was busy, which the session's last line on the screen says).
        state = opened ? "ended" : "unreachable";
        status.textContent = opened ? "The session has ended." : "The intro could not be reached.";
        again.hidden = false;
        terminal.options.disableStdin = true;
      };
    }

    terminal.onData((data) => send(encoder.encode(data)));
    terminal.onBinary((data) => {
      const bytes = new Uint8Array(data.length);
      for (let i = 0; i < data.length; ++i) bytes[i] = data.charCodeAt(i) & 0xff;
      send(bytes);
    });
    again.addEventListener("click", () => call());
    // Leaving the page hangs up at once, so the session ends with the tab.
    window.addEventListener("pagehide", () => socket && socket.close());
    call();

    // For the page's own tests: the terminal's rows as text, the colours the cells are drawn in
    // (the VGA palette's numbers, bold brightening the first eight as the terminal draws them;
    // -1 for the terminal's default), and which renderer draws them.
    window.quorl = {
      renderer,
      rows() {
        const buffer = terminal.buffer.active;
        const rows = [];
        for (let y = 0; y < ROWS; ++y) {
          const line = buffer.getLine(buffer.viewportY + y);
          rows.push(line ? line.translateToString(true) : "");
        }
        return rows;
      },
      colours(row) {
        const buffer = terminal.buffer.active;
        const line = buffer.getLine(buffer.viewportY + row - 1);
        const cells = [];
        for (let x = 0; x < COLUMNS; ++x) {
          const cell = line && line.getCell(x);
          if (!cell) {
            cells.push([-1, -1]);
            continue;
          }
          let fg = cell.isFgDefault() ? -1 : cell.getFgColor();
          if (cell.isBold() && fg >= 0 && fg < 8) fg += 8;
          const bg = cell.isBgDefault() ? -1 : cell.getBgColor();
          cells.push(cell.isInverse() ? [bg, fg] : [fg, bg]);
        }
        return cells;
      },
      connected: () => socket !== null && socket.readyState === WebSocket.OPEN,
      state: () => state,
    };
  }

  start().catch((error) => {
    status.textContent = "The page could not start: " + error;
  });
})();
