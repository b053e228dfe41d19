// The index of the catalog: search, status filter and sort over the cards the page holds.
// The data block (#dfc-data) gives, for each card, the name, time, size, status and the text
// index made when the catalog was written (title, file name, folder, layer and symbol names,
// texts of the drawing, one a line). A search keeps the drawings of which one of these holds
// what was typed, in any case, with runs of spaces taken as one.
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("dfc-data").textContent);
  const grid = document.getElementById("dfc-grid");
  const search = document.getElementById("dfc-search");
  const sort = document.getElementById("dfc-sort");
  const shown = document.getElementById("dfc-shown");
  const none = document.getElementById("dfc-none");
  const buttons = Array.from(document.querySelectorAll(".counts button[data-status]"));
  const items = data.map((d, i) => ({
    d: d,
    i: i,
    text: fold(String(d.text)),
    card: document.getElementById("card-" + d.id),
  })).filter((it) => it.card !== null);
  let status = "";

  function fold(s) { return s.toLowerCase().replace(/[ \t]+/g, " "); }

  // The grid is taken out of the page while its cards change: thousands of cards changed in
  // place cost the browser a layout each.
  function detached(change) {
    const parent = grid.parentNode, next = grid.nextSibling;
    parent.removeChild(grid);
    change();
    parent.insertBefore(grid, next);
  }

  function apply() {
    const query = fold(search.value.trim());
    let n = 0;
    detached(() => {
      for (const it of items) {
        const keep = (status === "" || it.d.status === status) &&
          (query === "" || it.text.includes(query));
        if (it.card.hidden === keep) it.card.hidden = !keep;
        if (keep) n++;
      }
    });
    shown.textContent = n + " of " + items.length + " drawings";
    none.hidden = n !== 0;
  }

  const byName = (a, b) => a.d.name.localeCompare(b.d.name) || a.d.id.localeCompare(b.d.id);
  const orders = {
    path: (a, b) => a.i - b.i,
    name: byName,
    date: (a, b) => (b.d.mtime - a.d.mtime) || byName(a, b),
    size: (a, b) => (b.d.size - a.d.size) || byName(a, b),
  };

  function reorder() {
    const order = orders[sort.value] || orders.path;
    const sorted = items.slice().sort(order);
    detached(() => { for (const it of sorted) grid.appendChild(it.card); });
  }

  search.addEventListener("input", apply);
  sort.addEventListener("change", reorder);
  for (const b of buttons) {
    b.addEventListener("click", () => {
      status = status === b.dataset.status ? "" : b.dataset.status;
      for (const o of buttons) o.setAttribute("aria-pressed", String(o.dataset.status === status));
      apply();
    });
  }
  // The page comes in folder order with every card shown; a search or an order the browser
  // kept from an earlier visit is applied again.
  if (sort.value !== "path") reorder();
  if (search.value.trim() !== "") apply();
})();
