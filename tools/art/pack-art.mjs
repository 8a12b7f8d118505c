#!/usr/bin/env node
// Draws the Shop's pack art from the vector scenes below and writes square PNG files with
// transparency into ui/src/assets/art/: the membership insignia (320 x 320) and the five Marks
// packs (220 x 220), each pack a bigger hoard of Marks coins. The honors-tour art is drawn by
// store-art.mjs. Rendering uses Debian's chromium through playwright-core (from ui/node_modules);
// nothing is downloaded. Run: node tools/art/pack-art.mjs
import { mkdirSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const require = createRequire(join(root, "ui", "package.json"));
const { chromium } = require("playwright-core");
const outDir = join(root, "ui", "src", "assets", "art");

const GOLD = `<linearGradient id="gold" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="#ffe29a"/><stop offset="0.55" stop-color="#f5b942"/><stop offset="1" stop-color="#a86f17"/></linearGradient>
  <linearGradient id="rim" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#c98a22"/><stop offset="1" stop-color="#6b4510"/></linearGradient>`;

// One Mark: a flat hexagonal coin seen slightly from above, with its edge below it.
function coin(x, y, r) {
  const pts = (cy, ry) =>
    Array.from({ length: 6 }, (_, i) => {
      const a = (Math.PI / 3) * i + Math.PI / 6;
      return `${(x + r * Math.cos(a)).toFixed(1)},${(cy + ry * Math.sin(a)).toFixed(1)}`;
    }).join(" ");
  const ry = r * 0.42;
  return `<polygon points="${pts(y + r * 0.16, ry)}" fill="url(#rim)"/>
    <polygon points="${pts(y, ry)}" fill="url(#gold)" stroke="#8a5a14" stroke-width="1.2"/>
    <polygon points="${pts(y, ry * 0.62).replace(/[\d.]+,[\d.]+/g, (p) => {
      const [px, py] = p.split(",").map(Number);
      return `${(x + (px - x) * 0.62).toFixed(1)},${py.toFixed(1)}`;
    })}" fill="none" stroke="#fff4cf" stroke-width="1.2" opacity="0.8"/>`;
}

// A stack of `n` coins whose bottom coin sits at (x, y).
function stack(x, y, n, r) {
  let out = "";
  for (let i = 0; i < n; i++) out += coin(x, y - i * r * 0.2, r);
  return out;
}

// The piles of a pack: [x, y, coins] in a 220 x 220 field, back piles first.
const PILES = {
  500: [[110, 150, 5]],
  1100: [[82, 148, 5], [138, 156, 7]],
  2400: [[70, 138, 6], [150, 140, 8], [110, 168, 7]],
  6500: [[60, 130, 8], [160, 128, 9], [110, 118, 11], [80, 172, 7], [142, 174, 8]],
  14000: [[52, 122, 9], [168, 120, 10], [110, 108, 13], [70, 160, 10], [150, 162, 11], [110, 186, 8]],
};

function marksPack(marks) {
  const glow = 40 + Object.keys(PILES).indexOf(String(marks)) * 12;
  let body = `<defs>${GOLD}<radialGradient id="glow" cx="0.5" cy="0.62" r="0.5">
    <stop offset="0" stop-color="#f5b942" stop-opacity="0.45"/><stop offset="1" stop-color="#f5b942" stop-opacity="0"/></radialGradient></defs>
    <ellipse cx="110" cy="150" rx="${glow + 40}" ry="${glow}" fill="url(#glow)"/>`;
  for (const [x, y, n] of PILES[marks]) body += stack(x, y, n, 30);
  // The piles stand on the lower half: the hoard is lifted towards the middle, its top coin kept
  // 12 px below the edge (a coin is 30 px wide, 6 px per coin up a pile, 13 px above its centre).
  const top = Math.min(...PILES[marks].map(([, y, n]) => y - (n - 1) * 6 - 13));
  const lift = Math.min(28, top - 12);
  return `<svg xmlns="http://www.w3.org/2000/svg" width="220" height="220" viewBox="0 0 220 220"><g transform="translate(0 ${-lift})">${body}</g></svg>`;
}

// The Admiral's Commission: a blue shield with gold chevrons under a star.
const commissionAdmiral = `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="320" viewBox="0 0 320 320">
  <defs>${GOLD}<linearGradient id="shield" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#5c9dff"/><stop offset="0.6" stop-color="#2456b3"/><stop offset="1" stop-color="#0d2154"/></linearGradient>
    <radialGradient id="halo" cx="0.5" cy="0.45" r="0.5"><stop offset="0" stop-color="#4a92ff" stop-opacity="0.5"/>
    <stop offset="1" stop-color="#4a92ff" stop-opacity="0"/></radialGradient></defs>
  <circle cx="160" cy="150" r="150" fill="url(#halo)"/>
  <path d="M160 34 L262 72 C262 170 226 236 160 286 C94 236 58 170 58 72 Z" fill="url(#rim)"/>
  <path d="M160 48 L248 81 C248 166 216 224 160 268 C104 224 72 166 72 81 Z" fill="url(#shield)" stroke="#cfe2ff" stroke-width="2" stroke-opacity="0.5"/>
  <path d="M160 78 L169 104 L197 104 L174 120 L183 146 L160 130 L137 146 L146 120 L123 104 L151 104 Z" fill="url(#gold)" stroke="#6b4510" stroke-width="1.5"/>
  ${[0, 1, 2].map((i) => `<path d="M104 ${166 + i * 28} L160 ${196 + i * 28} L216 ${166 + i * 28} L216 ${184 + i * 28} L160 ${214 + i * 28} L104 ${184 + i * 28} Z" fill="url(#gold)" stroke="#6b4510" stroke-width="1.5"/>`).join("")}
</svg>`;

const pictures = [
  { name: "quenthara-commission-admiral", svg: commissionAdmiral, size: 320 },
  ...Object.keys(PILES).map((marks) => ({ name: `quenthara-marks-${marks}`, svg: marksPack(Number(marks)), size: 220 })),
];

mkdirSync(outDir, { recursive: true });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  for (const p of pictures) {
    const page = await browser.newPage({ viewport: { width: p.size, height: p.size } });
    await page.setContent(`<!doctype html><html><body style="margin:0;background:transparent">${p.svg}</body></html>`);
    const bytes = await page.screenshot({ type: "png", omitBackground: true, clip: { x: 0, y: 0, width: p.size, height: p.size } });
    const file = join(outDir, `${p.name}.png`);
    writeFileSync(file, bytes);
    console.log(`${p.name}.png ${p.size}x${p.size} ${statSync(file).size} bytes`);
    await page.close();
  }
} finally {
  await browser.close();
}
