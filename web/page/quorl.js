// The intro in the page: an 80x25 xterm.js terminal joined to a session of its own through the
// WebSocket bridge, which connects each visitor to the listener's loopback session port. The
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
  const BELOW = 32;

  // The PC's sixteen colours as the VGA shows them (colour 6 is brown, not dark yellow).
  const VGA = {
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55",
    brightYellow: "#ffff55", brightBlue: "#5555ff", brightMagenta: "#ff55ff",
    brightCyan: "#55ffff", brightWhite: "#ffffff",
    background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa", cursorAccent: "#000000",
  };

  const status = document.getElementById("status");
  const screen = document.getElementById("screen");

  function fontSizeForWindow() {
    const byWidth = window.innerWidth / (COLUMNS * CELL_WIDTH_PER_SIZE);
    const byHeight = (window.innerHeight - BELOW) / ROWS;
    return Math.max(8, Math.floor(Math.min(byWidth, byHeight)));
  }

  function fit(terminal) {
    terminal.options.fontSize = fontSizeForWindow();
    // The font's real cell may round up by a pixel; shrink until the screen fits.
    for (let size = terminal.options.fontSize; size > 8; --size) {
      const box = screen.getBoundingClientRect();
      if (box.width <= window.innerWidth && box.height <= window.innerHeight - BELOW) break;
      terminal.options.fontSize = size - 1;
    }
  }

  function sessionUrl() {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    // The path is where a reverse proxy in front sends WebSocket traffic to the bridge.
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

    const socket = new WebSocket(sessionUrl(), ["binary"]);
    socket.binaryType = "arraybuffer";
    const encoder = new TextEncoder();
    socket.onopen = () => {
      status.textContent = "";
      terminal.focus();
    };
    socket.onmessage = (event) => terminal.write(new Uint8Array(event.data));
    socket.onclose = () => {
      status.textContent = "The session has ended. Reload the page to start again.";
      terminal.options.disableStdin = true;
    };
    socket.onerror = () => {
      status.textContent = "No connection to the intro.";
    };
    terminal.onData((data) => {
      if (socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(data));
    });
    terminal.onBinary((data) => {
      if (socket.readyState !== WebSocket.OPEN) return;
      const bytes = new Uint8Array(data.length);
      for (let i = 0; i < data.length; ++i) bytes[i] = data.charCodeAt(i) & 0xff;
      socket.send(bytes);
    });
    // Leaving the page hangs up at once, so the session ends with the tab.
    window.addEventListener("pagehide", () => socket.close());

    // For the page's own tests: the terminal's rows as text, and which renderer draws them.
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
      connected: () => socket.readyState === WebSocket.OPEN,
    };
  }

  start().catch((error) => {
    status.textContent = "The page could not start: " + error;
  });
})();
