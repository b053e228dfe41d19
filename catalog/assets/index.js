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
  const items = data.map((d) => ({
    d: d,
    text: fold(String(d.text)),
    card: document.getElementById("card-" + d.id),
  })).filter((it) => it.card !== null);
  let status = "";

  function fold(s) { return s.toLowerCase().replace(/[ \t]+/g, " "); }

  function apply() {
    const query = fold(search.value.trim());
    let n = 0;
    for (const it of items) {
      const keep = (status === "" || it.d.status === status) &&
        (query === "" || it.text.includes(query));
      it.card.hidden = !keep;
      if (keep) n++;
    }
    shown.textContent = n + " of " + items.length + " drawings";
    none.hidden = n !== 0;
  }

  const byName = (a, b) => a.d.name.localeCompare(b.d.name) || a.d.id.localeCompare(b.d.id);
  const orders = {
    name: byName,
    date: (a, b) => (b.d.mtime - a.d.mtime) || byName(a, b),
    size: (a, b) => (b.d.size - a.d.size) || byName(a, b),
  };

  function reorder() {
    const order = orders[sort.value] || byName;
    const sorted = items.slice().sort(order);
    const frag = document.createDocumentFragment();
    for (const it of sorted) frag.appendChild(it.card);
    grid.appendChild(frag);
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
  reorder();
  apply();
})();
