// The telemetry lab page. It talks only to the server that served it: one WebSocket on which the
// server acts as a DSU client for us. Binary frames are the DSU server's datagrams; text frames are
// JSON events. Datagrams only update plain state here; everything is drawn once per animation
// frame, so a controller streaming at 500 Hz costs one redraw per display refresh.

const $ = (id) => document.getElementById(id);
const query = new URLSearchParams(location.search);
if (query.get("embedded") === "1") document.body.classList.add("embedded");

const SERVER_MAGIC = 0x53555344; // "DSUS"
const TYPE_VERSION = 0x100000, TYPE_PORT_INFO = 0x100001, TYPE_PAD = 0x100002, TYPE_MOTOR = 0x110001;
const PLOT_WINDOW_MS = 5000;
const PLOT_CAPACITY = 4096; // samples kept per plot; 500 Hz over the window fits

const BUTTONS = [
  // [label, byte, mask]
  ["←", 36, 0x80], ["↓", 36, 0x40], ["→", 36, 0x20], ["↑", 36, 0x10],
  ["Y", 37, 0x80], ["B", 37, 0x40], ["A", 37, 0x20], ["X", 37, 0x10],
  ["L1", 37, 0x04], ["R1", 37, 0x08], ["L2", 37, 0x01], ["R2", 37, 0x02],
  ["L3", 36, 0x02], ["R3", 36, 0x04], ["SHARE", 36, 0x01], ["OPTIONS", 36, 0x08],
  ["HOME", 38, 0x01], ["TOUCH", 39, 0x01],
];

function clampInt(value, lo, hi, fallback) {
  const n = Number.parseInt(value, 10);
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : fallback;
}

// ---- state (written by the socket, read by the frame loop) ----------------------------------

const target = {
  host: (query.get("host") || "127.0.0.1").trim() || "127.0.0.1",
  port: clampInt(query.get("port"), 1, 65535, 26760),
  slot: clampInt(query.get("slot"), 0, 3, 0),
};
const pad = { buttons: new Uint8Array(4), lx: 128, ly: 128, rx: 128, ry: 128, l2: 0, r2: 0,
              gyro: [0, 0, 0], accel: [0, 0, 0], fresh: false };
const slots = [0, 1, 2, 3].map((slot) => ({
  slot, state: "—", battery: "—", packets: 0, lost: 0, lastCounter: null,
  windowStart: performance.now(), windowPackets: 0, windowLost: 0, rate: 0, loss: 0,
}));
const log = [];
let logDirty = false;
let endpoints = [];
let endpointsDirty = true;
let link = "connecting";
let subscribed = false;
let localUdp = "UDP —";
let rttText = "RTT —";
let headerDirty = true;

class Series {
  constructor() {
    this.t = new Float64Array(PLOT_CAPACITY);
    this.v = [new Float32Array(PLOT_CAPACITY), new Float32Array(PLOT_CAPACITY), new Float32Array(PLOT_CAPACITY)];
    this.head = 0;
    this.size = 0;
  }
  push(time, x, y, z) {
    this.t[this.head] = time;
    this.v[0][this.head] = x; this.v[1][this.head] = y; this.v[2][this.head] = z;
    this.head = (this.head + 1) % PLOT_CAPACITY;
    this.size = Math.min(PLOT_CAPACITY, this.size + 1);
  }
  at(i) { return (this.head - this.size + i + PLOT_CAPACITY) % PLOT_CAPACITY; }
}
const gyroSeries = new Series();
const accelSeries = new Series();

function addLog(kind, text) {
  log.push({ kind, text: `${new Date().toLocaleTimeString()}  ${text}` });
  if (log.length > 200) log.splice(0, log.length - 200);
  logDirty = true;
}

// ---- the socket ------------------------------------------------------------------------------

let socket = null;

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function connectTarget() {
  send({ type: "connect", host: target.host, port: target.port, slot: target.slot });
  subscribed = true;
  headerDirty = true;
  endpointsDirty = true;
}

function openSocket() {
  socket = new WebSocket(`ws://${location.host}/`);
  socket.binaryType = "arraybuffer";
  link = "connecting";
  headerDirty = true;
  socket.onopen = () => {
    link = "open";
    headerDirty = true;
    connectTarget();
  };
  socket.onclose = () => {
    link = "closed";
    subscribed = false;
    headerDirty = true;
    setTimeout(openSocket, 2000);
  };
  socket.onmessage = (event) => {
    if (typeof event.data === "string") {
      onEvent(event.data);
    } else {
      onDatagram(new DataView(event.data));
    }
  };
}

function onEvent(text) {
  let message;
  try { message = JSON.parse(text); } catch { return; }
  switch (message.type) {
    case "udp_socket_bound":
      localUdp = `UDP ${message.localAddress}:${message.localPort}`;
      headerDirty = true;
      break;
    case "kestrune_endpoints":
      endpoints = Array.isArray(message.endpoints) ? message.endpoints : [];
      endpointsDirty = true;
      break;
    case "udp_event":
      addLog(message.direction === "RX" ? "RX" : "TX", message.summary || "");
      if (message.category === "PING_ACK") {
        rttText = `RTT ${message.rttMs} ms`;
        headerDirty = true;
      }
      break;
    case "error":
      addLog("ERR", message.message || "error");
      break;
  }
}

function onDatagram(view) {
  if (view.byteLength < 20 || view.getUint32(0, true) !== SERVER_MAGIC) {
    addLog("RX", `${view.byteLength} bytes (not DSU)`);
    return;
  }
  const type = view.getUint32(16, true);
  if (type === TYPE_PAD && view.byteLength >= 100) {
    onPad(view);
  } else if ((type === TYPE_PORT_INFO || type === TYPE_MOTOR) && view.byteLength >= 32) {
    const entry = slots[view.getUint8(20) & 3];
    entry.state = ["off", "reserved", "connected"][view.getUint8(21)] || "?";
    entry.battery = view.getUint8(30);
    if (type === TYPE_MOTOR) addLog("RX", `motor info slot ${view.getUint8(20)}: ${view.getUint8(31)} motor(s)`);
  } else if (type === TYPE_VERSION && view.byteLength >= 22) {
    addLog("RX", `DSU server protocol ${view.getUint16(20, true)}`);
  }
}

function onPad(view) {
  const entry = slots[view.getUint8(20) & 3];
  const counter = view.getUint32(32, true);
  if (entry.lastCounter !== null && counter > entry.lastCounter) {
    const gap = counter - entry.lastCounter - 1;
    entry.lost += gap;
    entry.windowLost += gap;
  }
  entry.lastCounter = counter;
  entry.packets += 1;
  entry.windowPackets += 1;
  entry.state = view.getUint8(21) === 2 ? "connected" : "—";
  entry.battery = view.getUint8(30);
  if ((view.getUint8(20) & 3) !== target.slot) return;

  for (let i = 0; i < 4; i++) pad.buttons[i] = view.getUint8(36 + i);
  pad.lx = view.getUint8(40); pad.ly = view.getUint8(41);
  pad.rx = view.getUint8(42); pad.ry = view.getUint8(43);
  pad.r2 = view.getUint8(54); pad.l2 = view.getUint8(55);
  pad.accel = [view.getFloat32(76, true), view.getFloat32(80, true), view.getFloat32(84, true)];
  pad.gyro = [view.getFloat32(88, true), view.getFloat32(92, true), view.getFloat32(96, true)];
  pad.fresh = true;
  const now = performance.now();
  accelSeries.push(now, ...pad.accel);
  gyroSeries.push(now, ...pad.gyro);
}

// ---- controls --------------------------------------------------------------------------------

function showTarget() {
  $("target-host").value = target.host;
  $("target-port").value = String(target.port);
  $("target-slot").value = String(target.slot);
}

$("target-form").addEventListener("submit", (event) => {
  event.preventDefault();
  target.host = $("target-host").value.trim() || "127.0.0.1";
  target.port = clampInt($("target-port").value, 1, 65535, 26760);
  target.slot = clampInt($("target-slot").value, 0, 3, 0);
  showTarget();
  connectTarget();
});
$("target-slot").addEventListener("change", () => {
  target.slot = clampInt($("target-slot").value, 0, 3, 0);
  send({ type: "select_slot", slot: target.slot });
  endpointsDirty = true;
});
$("disconnect-btn").addEventListener("click", () => {
  send({ type: "disconnect" });
  subscribed = false;
  headerDirty = true;
});
$("ping-btn").addEventListener("click", () => send({ type: "send_ping" }));
$("rumble-btn").addEventListener("click", () => send({
  type: "send_rumble",
  leftMotor: Number($("rumble-left").value),
  rightMotor: Number($("rumble-right").value),
  durationMs: Number($("rumble-ms").value),
}));
$("custom-form").addEventListener("submit", (event) => {
  event.preventDefault();
  send({ type: "send_custom_udp", format: $("custom-format").value, payload: $("custom-payload").value });
});
$("endpoints").addEventListener("click", (event) => {
  const button = event.target.closest("button[data-index]");
  if (!button) return;
  const endpoint = endpoints[Number(button.dataset.index)];
  if (!endpoint) return;
  target.host = String(endpoint.host);
  target.port = clampInt(endpoint.port, 1, 65535, 26760);
  target.slot = clampInt(endpoint.slot, 0, 3, 0);
  showTarget();
  connectTarget();
});

// ---- drawing, once per animation frame ----------------------------------------------------------

const buttonViews = BUTTONS.map(([label]) => {
  const view = document.createElement("span");
  view.textContent = label;
  $("buttons").appendChild(view);
  return view;
});
const slotRows = slots.map((entry) => {
  const row = document.createElement("tr");
  for (let i = 0; i < 7; i++) row.appendChild(document.createElement("td"));
  row.cells[0].textContent = `#${entry.slot}`;
  $("slot-rows").appendChild(row);
  return row;
});

function setText(id, text) {
  const view = $(id);
  if (view.textContent !== text) view.textContent = text;
}

function drawStick(canvas, x, y, pressed) {
  const g = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height, r = w / 2 - 10;
  g.clearRect(0, 0, w, h);
  g.strokeStyle = "#26262c"; g.lineWidth = 1;
  g.beginPath(); g.arc(w / 2, h / 2, r, 0, Math.PI * 2); g.stroke();
  g.beginPath(); g.moveTo(w / 2, 10); g.lineTo(w / 2, h - 10); g.moveTo(10, h / 2); g.lineTo(w - 10, h / 2); g.stroke();
  const px = w / 2 + ((x - 128) / 128) * r;
  const py = h / 2 - ((y - 128) / 128) * r; // DSU: up is 255
  g.fillStyle = pressed ? "#a78bfa" : "#22d3ee";
  g.beginPath(); g.arc(px, py, 9, 0, Math.PI * 2); g.fill();
}

const PLOT_COLOURS = ["#f87171", "#34d399", "#60a5fa"];

function drawPlot(canvas, series, now) {
  const rect = canvas.getBoundingClientRect();
  const width = Math.max(1, Math.round(rect.width)), height = Math.max(1, Math.round(rect.height));
  if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
  const g = canvas.getContext("2d");
  g.clearRect(0, 0, width, height);
  g.strokeStyle = "#26262c";
  g.beginPath(); g.moveTo(0, height / 2); g.lineTo(width, height / 2); g.stroke();
  let first = 0;
  while (first < series.size && now - series.t[series.at(first)] > PLOT_WINDOW_MS) first++;
  if (series.size - first < 2) return;
  let peak = 1e-3;
  for (let i = first; i < series.size; i++) {
    const k = series.at(i);
    for (let axis = 0; axis < 3; axis++) peak = Math.max(peak, Math.abs(series.v[axis][k]));
  }
  const scale = (height / 2 - 6) / peak;
  // Thin the samples to about one per pixel column.
  const step = Math.max(1, Math.floor((series.size - first) / width));
  for (let axis = 0; axis < 3; axis++) {
    g.strokeStyle = PLOT_COLOURS[axis]; g.lineWidth = 1.5;
    g.beginPath();
    for (let i = first; i < series.size; i += step) {
      const k = series.at(i);
      const x = width - ((now - series.t[k]) / PLOT_WINDOW_MS) * width;
      const y = height / 2 - series.v[axis][k] * scale;
      if (i === first) g.moveTo(x, y); else g.lineTo(x, y);
    }
    g.stroke();
  }
  g.fillStyle = "#8b8b96"; g.font = "10px DejaVu Sans Mono, monospace";
  g.fillText(`±${peak.toFixed(2)}`, 6, 12);
}

const triple = (v) => v.map((n) => n.toFixed(2).padStart(7)).join(" ");

function renderEndpoints() {
  const list = $("endpoints");
  list.textContent = "";
  const shown = endpoints.length ? endpoints
    : [{ id: "default", label: "127.0.0.1:26760", host: "127.0.0.1", port: 26760, slot: 0, connected: false }];
  if (!endpoints.length) endpoints = shown;
  shown.forEach((endpoint, index) => {
    const item = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.dataset.index = String(index);
    const selected = endpoint.host === target.host && endpoint.port === target.port && endpoint.slot === target.slot;
    if (selected) button.classList.add("selected");
    const dot = document.createElement("span");
    dot.className = endpoint.connected ? "dot on" : "dot";
    const label = document.createElement("span");
    label.textContent = String(endpoint.label);
    button.append(dot, label);
    item.appendChild(button);
    list.appendChild(item);
  });
}

function renderLog() {
  const list = $("log");
  list.textContent = "";
  for (const entry of log.slice(-80).reverse()) {
    const item = document.createElement("li");
    item.className = entry.kind;
    item.textContent = entry.text;
    list.appendChild(item);
  }
}

function frame(now) {
  if (headerDirty) {
    headerDirty = false;
    $("link-dot").className = link === "open" ? "dot on" : "dot";
    const linkView = $("link-state");
    linkView.textContent = link === "open" ? "socket open" : link === "closed" ? "socket closed" : "connecting…";
    linkView.className = link === "open" ? "pill good" : link === "closed" ? "pill bad" : "pill";
    setText("dsu-state", subscribed ? `watching ${target.host}:${target.port} · slot ${target.slot}` : "idle");
    setText("udp-local", localUdp);
    setText("rtt", rttText);
  }
  if (endpointsDirty) {
    endpointsDirty = false;
    renderEndpoints();
  }
  if (logDirty) {
    logDirty = false;
    renderLog();
  }
  if (pad.fresh) {
    pad.fresh = false;
    setText("lx", String(pad.lx)); setText("ly", String(pad.ly));
    setText("rx", String(pad.rx)); setText("ry", String(pad.ry));
    setText("l2", String(pad.l2)); setText("r2", String(pad.r2));
    $("l2-fill").style.width = `${(pad.l2 / 255) * 100}%`;
    $("r2-fill").style.width = `${(pad.r2 / 255) * 100}%`;
    BUTTONS.forEach(([, byte, mask], i) => {
      const down = (pad.buttons[byte - 36] & mask) !== 0;
      if (buttonViews[i].classList.contains("down") !== down) buttonViews[i].classList.toggle("down", down);
    });
    setText("gyro-now", triple(pad.gyro));
    setText("accel-now", triple(pad.accel));
  }
  drawStick($("stick-left"), pad.lx, pad.ly, (pad.buttons[0] & 0x02) !== 0);
  drawStick($("stick-right"), pad.rx, pad.ry, (pad.buttons[0] & 0x04) !== 0);
  drawPlot($("gyro-plot"), gyroSeries, now);
  drawPlot($("accel-plot"), accelSeries, now);

  for (const entry of slots) {
    const elapsed = now - entry.windowStart;
    if (elapsed >= 1000) {
      entry.rate = (entry.windowPackets * 1000) / elapsed;
      const expected = entry.windowPackets + entry.windowLost;
      entry.loss = expected ? (entry.windowLost * 100) / expected : 0;
      entry.windowPackets = 0;
      entry.windowLost = 0;
      entry.windowStart = now;
    }
    const row = slotRows[entry.slot];
    row.classList.toggle("watched", entry.slot === target.slot);
    const cells = [entry.state, `${entry.rate.toFixed(0)} Hz`, `${entry.loss.toFixed(1)} %`, String(entry.packets),
                   entry.lastCounter === null ? "—" : String(entry.lastCounter), String(entry.battery)];
    cells.forEach((text, i) => {
      if (row.cells[i + 1].textContent !== text) row.cells[i + 1].textContent = text;
    });
  }
  requestAnimationFrame(frame);
}

showTarget();
openSocket();
requestAnimationFrame(frame);
