#!/usr/bin/env node
// Draws the launcher's pictures from the vector scenes below and writes them as JPEG files
// into ui/src/assets/art/, and the in-game store's item and hull pictures (store-art.mjs) as
// WebP files into ui/src/assets/quenthara-store/. Rendering uses Debian's chromium through
// playwright-core (from ui/node_modules); nothing is downloaded. Run: node tools/art/make-art.mjs
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const require = createRequire(join(root, "ui", "package.json"));
const { chromium } = require("playwright-core");
const outDir = join(root, "ui", "src", "assets", "art");
const storeDir = join(root, "ui", "src", "assets", "quenthara-store");
// A small seeded generator (random), so that every run draws the same stars and store pictures.
const { random, storePictures, honorsTourArt } = await import("./store-art.mjs");

function stars(seed, count, w, h, maxY = h, color = "#ffffff") {
  const r = random(seed);
  let out = "";
  for (let i = 0; i < count; i++) {
    const x = (r() * w).toFixed(1);
    const y = (r() * maxY).toFixed(1);
    const size = (r() ** 3 * 1.6 + 0.35).toFixed(2);
    const o = (0.25 + r() * 0.75).toFixed(2);
    out += `<circle cx="${x}" cy="${y}" r="${size}" fill="${color}" opacity="${o}"/>`;
  }
  return out;
}

function ridge(seed, w, baseY, amp, steps, h) {
  const r = random(seed);
  let d = `M0 ${h} L0 ${baseY}`;
  for (let i = 1; i <= steps; i++) {
    const x = (w * i) / steps;
    const y = baseY - r() * amp;
    d += ` L${x.toFixed(1)} ${y.toFixed(1)}`;
  }
  return `${d} L${w} ${h} Z`;
}

const W = 1100;
const H = 619;

const quentharaHero = `
<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">
  <defs>
    <radialGradient id="neb1" cx="0.72" cy="0.28" r="0.55">
      <stop offset="0" stop-color="#2c6fd6" stop-opacity="0.55"/>
      <stop offset="0.5" stop-color="#1b3c7a" stop-opacity="0.35"/>
      <stop offset="1" stop-color="#05070d" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="neb2" cx="0.25" cy="0.7" r="0.5">
      <stop offset="0" stop-color="#3bb5c9" stop-opacity="0.35"/>
      <stop offset="1" stop-color="#05070d" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="planet" cx="0.35" cy="0.3" r="0.8">
      <stop offset="0" stop-color="#7fb4ff"/>
      <stop offset="0.35" stop-color="#2f63b8"/>
      <stop offset="0.75" stop-color="#122a55"/>
      <stop offset="1" stop-color="#070d1c"/>
    </radialGradient>
    <radialGradient id="rim" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0.9" stop-color="#8fd0ff" stop-opacity="0"/>
      <stop offset="0.97" stop-color="#8fd0ff" stop-opacity="0.55"/>
      <stop offset="1" stop-color="#8fd0ff" stop-opacity="0"/>
    </radialGradient>
    <linearGradient id="letters" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#ffffff"/>
      <stop offset="0.55" stop-color="#cfe2ff"/>
      <stop offset="1" stop-color="#6fa6ff"/>
    </linearGradient>
    <linearGradient id="hull" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#c9d6ea"/>
      <stop offset="1" stop-color="#3c4a63"/>
    </linearGradient>
    <radialGradient id="engine" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#ffffff"/>
      <stop offset="0.3" stop-color="#9fd4ff"/>
      <stop offset="1" stop-color="#2f7bff" stop-opacity="0"/>
    </radialGradient>
    <filter id="glow" x="-20%" y="-50%" width="140%" height="200%">
      <feGaussianBlur stdDeviation="6" result="b"/>
      <feMerge><feMergeNode in="b"/><feMergeNode in="SourceGraphic"/></feMerge>
    </filter>
    <filter id="haze"><feGaussianBlur stdDeviation="18"/></filter>
  </defs>
  <rect width="${W}" height="${H}" fill="#05070d"/>
  <rect width="${W}" height="${H}" fill="url(#neb1)"/>
  <rect width="${W}" height="${H}" fill="url(#neb2)"/>
  <g filter="url(#haze)" opacity="0.5">
    <ellipse cx="820" cy="140" rx="260" ry="70" fill="#3a6fd0" transform="rotate(-12 820 140)"/>
    <ellipse cx="300" cy="460" rx="240" ry="50" fill="#1e7f95" transform="rotate(8 300 460)"/>
  </g>
  ${stars(7, 420, W, H)}
  <circle cx="930" cy="640" r="330" fill="url(#planet)"/>
  <circle cx="930" cy="640" r="338" fill="url(#rim)"/>
  <ellipse cx="930" cy="560" rx="520" ry="70" fill="none" stroke="#9cc8ff" stroke-opacity="0.35" stroke-width="3" transform="rotate(-8 930 560)"/>
  <ellipse cx="930" cy="560" rx="560" ry="82" fill="none" stroke="#9cc8ff" stroke-opacity="0.18" stroke-width="10" transform="rotate(-8 930 560)"/>
  <circle cx="210" cy="150" r="34" fill="#1a2233"/>
  <circle cx="202" cy="144" r="34" fill="#8a97ad" opacity="0.5"/>
  <g transform="translate(640 330) rotate(-9)">
    <ellipse cx="-120" cy="0" rx="60" ry="16" fill="url(#engine)"/>
    <path d="M-70 -8 L40 -18 L130 -4 L150 0 L130 4 L40 18 L-70 8 Z" fill="url(#hull)"/>
    <path d="M-10 -14 L30 -46 L60 -44 L40 -16 Z" fill="#8798b4"/>
    <path d="M-10 14 L30 46 L60 44 L40 16 Z" fill="#5a6a86"/>
    <path d="M60 -6 L110 -3 L110 3 L60 6 Z" fill="#9fd4ff" opacity="0.8"/>
  </g>
  <g filter="url(#glow)">
    <text x="690" y="214" text-anchor="middle" font-family="DejaVu Sans, sans-serif" font-weight="bold"
      font-size="64" letter-spacing="12" fill="url(#letters)" stroke="#0b1a33" stroke-width="1.5">QUENTHARA</text>
  </g>
  <rect x="500" y="236" width="380" height="3" fill="#4a92ff" opacity="0.85"/>
</svg>`;

const vellmoraHero = `
<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#1a1033"/>
      <stop offset="0.5" stop-color="#5b2d5e"/>
      <stop offset="0.8" stop-color="#d9774a"/>
      <stop offset="1" stop-color="#f2b36b"/>
    </linearGradient>
    <radialGradient id="moon" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#fff3dc"/>
      <stop offset="0.8" stop-color="#ffd9a0"/>
      <stop offset="1" stop-color="#ffd9a0" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <rect width="${W}" height="${H}" fill="url(#sky)"/>
  ${stars(11, 160, W, H, 250, "#ffe9d0")}
  <circle cx="800" cy="200" r="70" fill="url(#moon)"/>
  <path d="${ridge(3, W, 420, 140, 14, H)}" fill="#3b1f43"/>
  <path d="${ridge(5, W, 480, 110, 20, H)}" fill="#26142e"/>
  <g fill="#140a1a">
    <rect x="690" y="330" width="26" height="150"/>
    <path d="M684 330 L703 290 L722 330 Z"/>
    <rect x="730" y="360" width="60" height="120"/>
    <rect x="800" y="310" width="30" height="170"/>
    <path d="M794 310 L815 262 L836 310 Z"/>
    <rect x="740" y="345" width="8" height="15"/><rect x="760" y="345" width="8" height="15"/><rect x="780" y="345" width="8" height="15"/>
  </g>
  <path d="${ridge(9, W, 560, 70, 26, H)}" fill="#0d0610"/>
  <g fill="#ffcf7a" opacity="0.9"><rect x="812" y="340" width="6" height="10"/><rect x="700" y="360" width="6" height="10"/></g>
</svg>`;

const ironbeckHero = `
<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#24334f"/>
      <stop offset="0.45" stop-color="#c4683a"/>
      <stop offset="0.62" stop-color="#f0a24c"/>
      <stop offset="1" stop-color="#7a3c1e"/>
    </linearGradient>
    <radialGradient id="sun" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#fff6d6"/>
      <stop offset="0.5" stop-color="#ffc061" stop-opacity="0.8"/>
      <stop offset="1" stop-color="#ff9a3c" stop-opacity="0"/>
    </radialGradient>
    <filter id="dust"><feGaussianBlur stdDeviation="14"/></filter>
  </defs>
  <rect width="${W}" height="${H}" fill="url(#sky)"/>
  <circle cx="760" cy="360" r="120" fill="url(#sun)"/>
  <path d="M0 400 C200 360 380 420 560 380 S900 350 1100 390 L1100 ${H} L0 ${H} Z" fill="#8a4523"/>
  <path d="M0 470 C240 430 420 500 640 450 S960 440 1100 470 L1100 ${H} L0 ${H} Z" fill="#5c2b15"/>
  <path d="M540 ${H} C600 540 700 480 780 440" stroke="#3a1a0c" stroke-width="10" fill="none"/>
  <path d="M600 ${H} C660 540 740 490 800 445" stroke="#3a1a0c" stroke-width="10" fill="none"/>
  <g filter="url(#dust)" opacity="0.7"><ellipse cx="760" cy="450" rx="180" ry="40" fill="#e8b07a"/></g>
  <g transform="translate(740 420)" fill="#1c0d06">
    <path d="M-60 0 L-50 -22 L-20 -30 L20 -30 L45 -16 L62 -12 L64 4 L-62 4 Z"/>
    <circle cx="-36" cy="6" r="14"/><circle cx="40" cy="6" r="14"/>
  </g>
</svg>`;

const sablewakeHero = `
<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#050b14"/>
      <stop offset="0.6" stop-color="#0f2433"/>
      <stop offset="1" stop-color="#1b3340"/>
    </linearGradient>
    <linearGradient id="aurora" x1="0" y1="0" x2="1" y2="0">
      <stop offset="0" stop-color="#3ecf8e" stop-opacity="0"/>
      <stop offset="0.4" stop-color="#3ecf8e" stop-opacity="0.55"/>
      <stop offset="0.7" stop-color="#4ac6ff" stop-opacity="0.4"/>
      <stop offset="1" stop-color="#4ac6ff" stop-opacity="0"/>
    </linearGradient>
    <radialGradient id="fire" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#ffd27a"/>
      <stop offset="0.4" stop-color="#ff8a3c" stop-opacity="0.6"/>
      <stop offset="1" stop-color="#ff8a3c" stop-opacity="0"/>
    </radialGradient>
    <filter id="soft"><feGaussianBlur stdDeviation="16"/></filter>
  </defs>
  <rect width="${W}" height="${H}" fill="url(#sky)"/>
  ${stars(23, 260, W, H, 360, "#dff4ff")}
  <g filter="url(#soft)">
    <path d="M200 160 C420 60 640 240 1000 110 L1000 170 C640 300 420 120 200 220 Z" fill="url(#aurora)"/>
  </g>
  <path d="M0 500 C300 470 700 520 1100 480 L1100 ${H} L0 ${H} Z" fill="#c9dbe6" opacity="0.9"/>
  <g fill="#07121a">
    ${Array.from({ length: 16 }, (_, i) => {
      const x = 40 + i * 70 + ((i * 37) % 23);
      const h = 120 + ((i * 53) % 90);
      return `<path d="M${x} ${500} L${x + 26} ${500 - h} L${x + 52} 500 Z"/>`;
    }).join("")}
  </g>
  <circle cx="760" cy="520" r="90" fill="url(#fire)"/>
  <path d="M748 530 L760 500 L772 530 Z" fill="#ffb347"/>
</svg>`;

function icon(body, bg) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">
  <rect width="96" height="96" fill="${bg}"/>${body}</svg>`;
}

const quentharaIcon = icon(
  `<defs><radialGradient id="p" cx="0.35" cy="0.3" r="0.8"><stop offset="0" stop-color="#8fbbff"/>
   <stop offset="0.6" stop-color="#2f63b8"/><stop offset="1" stop-color="#0b1833"/></radialGradient></defs>
   <circle cx="48" cy="50" r="26" fill="url(#p)"/>
   <ellipse cx="48" cy="52" rx="42" ry="9" fill="none" stroke="#cfe2ff" stroke-width="3" transform="rotate(-18 48 52)"/>
   <text x="48" y="60" text-anchor="middle" font-family="DejaVu Sans, sans-serif" font-weight="bold" font-size="30" fill="#ffffff">Q</text>`,
  "#0a1222",
);
const vellmoraIcon = icon(
  `<circle cx="62" cy="32" r="14" fill="#ffe3b0"/><path d="M0 96 L0 70 L20 52 L36 66 L56 44 L74 62 L96 48 L96 96 Z" fill="#2a1433"/>
   <rect x="40" y="46" width="8" height="24" fill="#140a1a"/><path d="M38 46 L44 36 L50 46 Z" fill="#140a1a"/>`,
  "#6a3466",
);
const ironbeckIcon = icon(
  `<circle cx="60" cy="44" r="18" fill="#ffd08a"/><path d="M0 96 L0 62 C30 54 60 66 96 56 L96 96 Z" fill="#6e3418"/>
   <path d="M24 70 L30 60 L46 57 L62 57 L72 64 L76 72 L22 72 Z" fill="#1c0d06"/><circle cx="34" cy="73" r="6" fill="#1c0d06"/><circle cx="66" cy="73" r="6" fill="#1c0d06"/>`,
  "#c86a38",
);
const sablewakeIcon = icon(
  `<path d="M10 36 C30 20 60 40 88 24 L88 34 C60 50 30 30 10 46 Z" fill="#3ecf8e" opacity="0.6"/>
   <path d="M0 96 L0 70 C30 64 66 72 96 66 L96 96 Z" fill="#c9dbe6"/>
   <path d="M22 72 L34 40 L46 72 Z" fill="#07121a"/><path d="M52 72 L64 46 L76 72 Z" fill="#07121a"/>`,
  "#0f2433",
);

const pictures = [
  { name: "quenthara-hero", svg: quentharaHero, w: W, h: H, quality: 86 },
  { name: "vellmora-hero", svg: vellmoraHero, w: W, h: H, quality: 82 },
  { name: "ironbeck-hero", svg: ironbeckHero, w: W, h: H, quality: 82 },
  { name: "sablewake-hero", svg: sablewakeHero, w: W, h: H, quality: 82 },
  // The game's rail icon travels inside the stylesheet: it must stay under 3 KB.
  { name: "quenthara-icon", svg: quentharaIcon, w: 96, h: 96, quality: 80, maxBytes: 3000 },
  { name: "vellmora-icon", svg: vellmoraIcon, w: 96, h: 96, quality: 80 },
  { name: "ironbeck-icon", svg: ironbeckIcon, w: 96, h: 96, quality: 80 },
  { name: "sablewake-icon", svg: sablewakeIcon, w: 96, h: 96, quality: 80 },
];

mkdirSync(outDir, { recursive: true });
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  for (const p of pictures) {
    const page = await browser.newPage({ viewport: { width: p.w, height: p.h } });
    await page.setContent(
      `<!doctype html><html><body style="margin:0;background:#000">${p.svg}</body></html>`,
    );
    let quality = p.quality;
    let bytes;
    for (;;) {
      bytes = await page.screenshot({ type: "jpeg", quality, clip: { x: 0, y: 0, width: p.w, height: p.h } });
      if (!p.maxBytes || bytes.length < p.maxBytes || quality <= 30) break;
      quality -= 5;
    }
    if (p.maxBytes && bytes.length >= p.maxBytes) throw new Error(`${p.name} stays above ${p.maxBytes} bytes`);
    const file = join(outDir, `${p.name}.jpg`);
    writeFileSync(file, bytes);
    console.log(`${p.name}.jpg ${p.w}x${p.h} q${quality} ${statSync(file).size} bytes`);
    await page.close();
  }
  await drawStorePictures(browser);
} finally {
  await browser.close();
}

// The store's pictures keep their transparency, which a screenshot cannot: each scene is drawn
// onto a canvas in the page and encoded there as WebP.
async function drawStorePictures(browser) {
  const page = await browser.newPage();
  await page.setContent("<!doctype html><html><body></body></html>");
  const pictures = storePictures();
  rmSync(storeDir, { recursive: true, force: true });
  const honors = { folder: "art", name: "quenthara-honors-tour", w: 320, h: 320, svg: honorsTourArt(), type: "image/png" };
  const seen = new Map();
  for (let i = 0; i < pictures.length; i += 40) {
    const batch = pictures.slice(i, i + 40);
    if (i === 0) batch.unshift(honors);
    const encoded = await page.evaluate(async (items) => {
      const out = [];
      for (const p of items) {
        const image = new Image(p.w, p.h);
        image.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(p.svg);
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = p.w;
        canvas.height = p.h;
        canvas.getContext("2d").drawImage(image, 0, 0, p.w, p.h);
        out.push(canvas.toDataURL(p.type ?? "image/webp", 0.86));
      }
      return out;
    }, batch);
    batch.forEach((p, j) => {
      const bytes = Buffer.from(encoded[j].replace(/^data:image\/[a-z]+;base64,/, ""), "base64");
      const digest = createHash("sha256").update(bytes).digest("hex");
      // Only hulls flown under two names may share a picture.
      const twin = seen.get(digest);
      if (twin && (twin.folder !== "hull" || (twin.source ?? twin.name) !== (p.source ?? p.name)))
        throw new Error(`${p.folder}/${p.name} comes out the same as ${twin.folder}/${twin.name}`);
      seen.set(digest, p);
      if (p === honors) {
        writeFileSync(join(outDir, `${p.name}.png`), bytes);
        return;
      }
      mkdirSync(join(storeDir, p.folder), { recursive: true });
      writeFileSync(join(storeDir, p.folder, `${p.name}.webp`), bytes);
    });
  }
  // The page's picture tables: one address a file of the two folders, each written out whole so
  // that the build resolves it to the picture's hashed file without a module a picture.
  const table = (folder) =>
    pictures
      .filter((p) => p.folder === folder)
      .map((p) => p.name)
      .sort()
      .map((name) => `  ${name}: new URL("./${folder}/${name}.webp", import.meta.url).href,\n`)
      .join("");
  writeFileSync(
    join(storeDir, "pictures.ts"),
    "// Written by tools/art/make-art.mjs: every picture of item/ and hull/ by its file name.\n" +
      `export const ITEM_PICTURES: Readonly<Record<string, string>> = {\n${table("item")}};\n\n` +
      `export const HULL_PICTURES: Readonly<Record<string, string>> = {\n${table("hull")}};\n`,
  );
  console.log(`quenthara-store: ${pictures.length} pictures, ${seen.size} different`);
  await page.close();
}
