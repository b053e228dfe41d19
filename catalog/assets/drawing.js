// The page of one drawing: pan (drag, arrow keys) and zoom (wheel, pinch, buttons, + and -,
// "Fit" or 0) of the inline picture by its viewBox; layer toggles; and the record under a
// click (or, with Enter or space, at the middle of the view). The picture's coordinates start at its top left corner; its root element's
// df:origin-x and df:origin-y give the drawing point there. The data block (#dfc-data) lists
// the layers in the order of the picture's groups and, for each record a click can find, its
// fields (those of dfinfo --records) and its outline in drawing units.
"use strict";
(function () {
  const viewer = document.getElementById("dfc-viewer");
  const svg = viewer ? viewer.querySelector("svg") : null;
  if (!svg) return;
  const data = JSON.parse(document.getElementById("dfc-data").textContent);
  const panel = document.getElementById("dfc-record");
  const SVGNS = "http://www.w3.org/2000/svg";
  const origin = {
    x: Number(svg.getAttribute("df:origin-x")) || 0,
    y: Number(svg.getAttribute("df:origin-y")) || 0,
  };
  const home = svg.getAttribute("viewBox").trim().split(/[\s,]+/).map(Number);
  let vb = home.slice();

  // ---- view ------------------------------------------------------------------------------
  function show() { svg.setAttribute("viewBox", vb.map((v) => +v.toFixed(3)).join(" ")); }
  function toUser(clientX, clientY) {
    const m = svg.getScreenCTM();
    if (!m) return { x: vb[0] + vb[2] / 2, y: vb[1] + vb[3] / 2 };
    const p = new DOMPoint(clientX, clientY).matrixTransform(m.inverse());
    return { x: p.x, y: p.y };
  }
  function unitsPerPixel() {
    const m = svg.getScreenCTM();
    return m && m.a ? 1 / m.a : vb[2] / Math.max(1, viewer.clientWidth);
  }
  function zoom(factor, at) {
    const c = at || { x: vb[0] + vb[2] / 2, y: vb[1] + vb[3] / 2 };
    const w = vb[2] / factor, h = vb[3] / factor;
    if (w < home[2] / 100000 || w > home[2] * 100) return;
    vb = [c.x - (c.x - vb[0]) / factor, c.y - (c.y - vb[1]) / factor, w, h];
    show();
  }
  function pan(dx, dy) { vb[0] += dx; vb[1] += dy; show(); }
  function fit() { vb = home.slice(); show(); }

  document.getElementById("dfc-zoom-in").addEventListener("click", () => zoom(1.5));
  document.getElementById("dfc-zoom-out").addEventListener("click", () => zoom(1 / 1.5));
  document.getElementById("dfc-fit").addEventListener("click", fit);
  viewer.addEventListener("wheel", (ev) => {
    ev.preventDefault();
    const scale = ev.deltaMode === 1 ? 40 : ev.deltaMode === 2 ? 400 : 1;
    zoom(Math.exp(-ev.deltaY * scale * 0.0015), toUser(ev.clientX, ev.clientY));
  }, { passive: false });
  viewer.addEventListener("keydown", (ev) => {
    const k = ev.key, step = 0.1;
    if (k === "+" || k === "=") zoom(1.5);
    else if (k === "-" || k === "_") zoom(1 / 1.5);
    else if (k === "0") fit();
    else if (k === "ArrowLeft") pan(-vb[2] * step, 0);
    else if (k === "ArrowRight") pan(vb[2] * step, 0);
    else if (k === "ArrowUp") pan(0, -vb[3] * step);
    else if (k === "ArrowDown") pan(0, vb[3] * step);
    else if (k === "Enter" || k === " ") pick({ x: vb[0] + vb[2] / 2, y: vb[1] + vb[3] / 2 }, 12);
    else return;
    ev.preventDefault();
  });

  // Drag to pan, two fingers to pinch, a press without a move is a click.
  const pointers = new Map();
  let moved = 0, pinch = 0;
  viewer.addEventListener("pointerdown", (ev) => {
    if (ev.button !== 0) return;
    viewer.setPointerCapture(ev.pointerId);
    pointers.set(ev.pointerId, { x: ev.clientX, y: ev.clientY });
    if (pointers.size === 1) moved = 0;
    viewer.classList.add("dragging");
  });
  viewer.addEventListener("pointermove", (ev) => {
    const p = pointers.get(ev.pointerId);
    if (!p) return;
    if (pointers.size === 1) {
      const u = unitsPerPixel();
      moved += Math.abs(ev.clientX - p.x) + Math.abs(ev.clientY - p.y);
      pan(-(ev.clientX - p.x) * u, -(ev.clientY - p.y) * u);
    } else if (pointers.size === 2) {
      const [a, b] = Array.from(pointers.values());
      const before = Math.hypot(a.x - b.x, a.y - b.y);
      p.x = ev.clientX; p.y = ev.clientY;
      const after = Math.hypot(a.x - b.x, a.y - b.y);
      moved += 100;
      if (before > 0 && after > 0) zoom(after / before, toUser((a.x + b.x) / 2, (a.y + b.y) / 2));
      pinch = 1;
      return;
    }
    p.x = ev.clientX; p.y = ev.clientY;
  });
  function release(ev) {
    if (!pointers.has(ev.pointerId)) return;
    pointers.delete(ev.pointerId);
    if (pointers.size === 0) {
      viewer.classList.remove("dragging");
      if (moved < 5 && !pinch && ev.type === "pointerup") pick(toUser(ev.clientX, ev.clientY));
      pinch = 0;
    }
  }
  viewer.addEventListener("pointerup", release);
  viewer.addEventListener("pointercancel", release);

  // ---- layers ----------------------------------------------------------------------------
  const groups = Array.from(svg.children).filter((el) =>
    el.tagName.toLowerCase() === "g" && el.hasAttribute("inkscape:label"));
  const hiddenSegments = new Set();
  for (const box of document.querySelectorAll("#dfc-layers input[data-layer]")) {
    const i = Number(box.dataset.layer);
    const layer = data.layers[i], group = groups[i];
    if (!layer || !group) { box.disabled = true; continue; }
    box.addEventListener("change", () => {
      group.style.display = box.checked ? "" : "none";
      if (box.checked) hiddenSegments.delete(layer.segment);
      else hiddenSegments.add(layer.segment);
    });
  }

  // ---- the record under a click ------------------------------------------------------------
  function segmentDistance(px, py, ax, ay, bx, by) {
    const dx = bx - ax, dy = by - ay, n = dx * dx + dy * dy;
    let t = n > 0 ? ((px - ax) * dx + (py - ay) * dy) / n : 0;
    t = Math.max(0, Math.min(1, t));
    return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
  }
  function inside(px, py, g) {
    let hit = false;
    const n = (g.length - 1) / 2;
    for (let i = 0, j = n - 1; i < n; j = i++) {
      const xi = g[1 + 2 * i], yi = g[2 + 2 * i], xj = g[1 + 2 * j], yj = g[2 + 2 * j];
      if ((yi > py) !== (yj > py) && px < ((xj - xi) * (py - yi)) / (yj - yi) + xi) hit = !hit;
    }
    return hit;
  }
  function distance(px, py, g) {
    const n = (g.length - 1) / 2;
    if (n === 1) return Math.hypot(px - g[1], py - g[2]);
    let d = Infinity;
    const last = g[0] > 0 ? n : n - 1;
    for (let i = 0; i < last; i++) {
      const j = (i + 1) % n;
      d = Math.min(d, segmentDistance(px, py, g[1 + 2 * i], g[2 + 2 * i], g[1 + 2 * j], g[2 + 2 * j]));
    }
    return d;
  }
  // The record drawn nearest to `user` (page units) within `pixels` screen pixels.
  function pick(user, pixels = 6) {
    const px = user.x + origin.x, py = user.y + origin.y;
    const tol = pixels * unitsPerPixel();
    let best = null, bestD = Infinity;
    for (const r of data.records) {
      if (hiddenSegments.has(r.f.segment)) continue;
      let d = distance(px, py, r.g);
      if (r.g[0] === 2 && d > tol * 0.9 && inside(px, py, r.g)) d = tol * 0.9;
      if (d <= tol && d <= bestD) { best = r; bestD = d; }
    }
    mark(best);
    describe(best);
  }

  let marker = null;
  function mark(r) {
    if (marker) { marker.remove(); marker = null; }
    if (!r) return;
    const g = r.g, n = (g.length - 1) / 2;
    let d = "";
    for (let i = 0; i < n; i++) d += (i ? "L" : "M") + (g[1 + 2 * i] - origin.x) + " " + (g[2 + 2 * i] - origin.y);
    if (n === 1) d += "l0.001 0";
    if (g[0] > 0) d += "Z";
    marker = document.createElementNS(SVGNS, "path");
    marker.setAttribute("d", d);
    marker.setAttribute("class", "dfc-mark");
    marker.setAttribute("stroke-width", "3");
    marker.setAttribute("vector-effect", "non-scaling-stroke");
    svg.appendChild(marker);
  }

  function text(v) { return typeof v === "object" && v !== null ? JSON.stringify(v) : String(v); }
  function describe(r) {
    panel.textContent = "";
    if (!r) {
      const p = document.createElement("p");
      p.textContent = "No shape there.";
      panel.appendChild(p);
      return;
    }
    const table = document.createElement("table");
    table.id = "dfc-record-fields";
    const body = document.createElement("tbody");
    const row = (name, value) => {
      const tr = document.createElement("tr");
      const th = document.createElement("th");
      th.scope = "row";
      th.textContent = name;
      const td = document.createElement("td");
      td.textContent = text(value);
      td.dataset.field = name;
      tr.append(th, td);
      body.appendChild(tr);
    };
    for (const [k, v] of Object.entries(r.f)) {
      if (k === "state") continue;
      row(k, v);
    }
    if (r.f.state) for (const [k, v] of Object.entries(r.f.state)) row("state." + k, v);
    table.appendChild(body);
    panel.appendChild(table);
  }

  if (data.records.length < data.records_clickable) {
    const p = document.createElement("p");
    p.textContent = "Only the first " + data.records.length + " of " + data.records_clickable +
      " shapes show their record.";
    panel.appendChild(p);
  }
})();
