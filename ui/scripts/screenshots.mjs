#!/usr/bin/env node
// Builds the page over a stand-in launcher and photographs its screens with Debian's chromium
// at the window's usual and minimum sizes. Pictures go to the folder given as the first
// argument (default: build/page-shots/ in the source tree). Requests to the web-font service are refused, as when the
// launcher is offline, so the pictures show the fallback font.
import { createServer } from "node:http";
import { mkdirSync, readFileSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium } from "playwright-core";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const outDir = resolve(process.argv[2] ?? join(ui, "..", "build", "page-shots"));
const work = mkdtempSync(join(tmpdir(), "nuvrek-shots-"));

// Where the sign-in screen's hero lettering and card are, and what is wrong with them: the word
// (its place in the art, as SignInScreen.css describes it) and the card must lie inside the window
// and apart.
async function signInOverlaps(page) {
  return page.evaluate(() => {
    const screen = document.querySelector(".signin");
    const probe = document.createElement("div");
    probe.style.cssText =
      "position: fixed; left: var(--art-x); top: var(--art-y); width: var(--art-w); height: var(--art-h)";
    screen.append(probe);
    const art = probe.getBoundingClientRect();
    probe.remove();
    const word = {
      left: art.left + 0.368 * art.width,
      right: art.left + 0.877 * art.width,
      top: art.top + 0.254 * art.height,
      bottom: art.top + 0.368 * art.height,
    };
    const card = document.querySelector(".signin-card").getBoundingClientRect();
    const [w, h] = [innerWidth, innerHeight];
    const inside = (r) => r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h;
    const apart =
      card.left >= word.right || card.right <= word.left || card.top >= word.bottom || card.bottom <= word.top;
    const problems = [];
    const box = (r) => [r.left, r.top, r.right, r.bottom].map(Math.round).join(",");
    if (!inside(word)) problems.push(`the lettering (${box(word)}) is cut`);
    if (!inside(card)) problems.push(`the card (${box(card)}) is cut`);
    if (!apart) problems.push(`the card (${box(card)}) covers the lettering (${box(word)})`);
    if (art.left > 0 || art.top > 0 || art.right < w || art.bottom < h)
      problems.push("the art does not cover the window");
    return problems;
  });
}

const CONTENT_TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".jpg": "image/jpeg",
  ".png": "image/png",
  ".webp": "image/webp",
};

try {
  await build({
    root: join(ui, "scripts", "preview"),
    configFile: join(ui, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir: work, emptyOutDir: true },
  });

  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    const file = join(work, path === "/" ? "index.html" : path);
    if (!file.startsWith(work) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${server.address().port}/index.html`;

  mkdirSync(outDir, { recursive: true });
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
  const shots = [
    { scene: "signin" },
    { scene: "signin-error", click: ".signin .btn", ready: '.signin [role="alert"]' },
    { scene: "shell" },
    { scene: "soon", click: ".rail-game.soon" },
    { scene: "menu", click: ".account-btn" },
    { scene: "note" },
    { scene: "cover" },
    ...["waiting", "confirming", "paid", "delivered", "failed", "expired", "cancelled"].map((phase) => ({
      scene: `banner-${phase}`,
      ready: `.banner.phase-${phase === "confirming" ? "confirming" : phase}`,
    })),
    { scene: "shop", click: ".tab:nth-child(2)", ready: ".shop .product" },
    { scene: "account", click: ".tab:nth-child(3)", ready: ".history tbody tr" },
    // The pilot's in-game store at the foot of the shop: its start, then its last categories.
    { scene: "ingame", click: ".tab:nth-child(2)", ready: ".ingame-item", scroll: ".ingame-store" },
    {
      scene: "ingame",
      name: "ingame-end",
      click: ".tab:nth-child(2)",
      ready: ".ingame-item",
      scroll: ".ingame-category:last-child",
    },
    // The Play view's row in each of its states.
    { scene: "play-install", ready: ".install-choice" },
    { scene: "play-preparing", click: ".install-choice .btn.primary", ready: ".install-progress" },
    { scene: "play-installing", ready: '[role="progressbar"][aria-valuenow="49"]' },
    { scene: "play-current", ready: ".build-line:has-text('up to date')" },
    { scene: "play-update", ready: ".play-row .btn:not(.primary)" },
    // Change folder's tooltip, with the folder, once the pointer has rested on it.
    { scene: "play-current", name: "play-folder-tip", hover: ".has-tip .link", ready: ".tip:visible" },
    { scene: "play-running", ready: ".build-line:has-text('update available')" },
    { scene: "play-error", click: ".install-choice .btn.primary", ready: '[role="alert"]' },
  ];
  const failures = [];
  try {
    // The sign-in screen at sizes the window may take beyond the two photographed: the hero's
    // lettering and the card both show whole, apart, with and without an error line.
    for (const size of [
      { width: 960, height: 600 },
      { width: 960, height: 1000 },
      { width: 1600, height: 600 },
      { width: 1180, height: 720 },
      { width: 1920, height: 1080 },
      { width: 2560, height: 1000 },
    ]) {
      const page = await browser.newPage({ viewport: size });
      for (const scene of ["signin", "signin-error"]) {
        await page.goto(`${base}?scene=${scene}`);
        await page.waitForSelector(".signin");
        if (scene === "signin-error") {
          await page.click(".signin .btn");
          await page.waitForSelector('.signin [role="alert"]');
        }
        const problems = await signInOverlaps(page);
        if (problems.length) failures.push(`${scene} at ${size.width}x${size.height}: ${problems.join("; ")}`);
      }
      await page.close();
    }
    for (const size of [
      { width: 1180, height: 720 },
      { width: 960, height: 600 },
    ]) {
      const context = await browser.newContext({ viewport: size });
      const bannerHeights = new Set();
      await context.route(/fonts\.(googleapis|gstatic)\.com/, (route) => route.abort("internetdisconnected"));
      for (const shot of shots) {
        const page = await context.newPage();
        const errors = [];
        page.on("pageerror", (e) => errors.push(String(e)));
        const started = Date.now();
        await page.goto(`${base}?scene=${shot.scene}`);
        await page.waitForSelector(".signin, .shell, .update-cover");
        if (shot.click) await page.click(shot.click);
        if (shot.hover) await page.hover(shot.hover);
        if (shot.ready) await page.waitForSelector(shot.ready);
        if (shot.scroll) await page.evaluate((s) => document.querySelector(s).scrollIntoView(), shot.scroll);
        // Pictures in the page have loaded before the photograph.
        await page.waitForFunction(() => Array.from(document.images).every((i) => i.complete));
        const name = `${shot.name ?? shot.scene}-${size.width}x${size.height}.png`;
        await page.screenshot({ path: join(outDir, name) });
        // The window never scrolls: the document is exactly the viewport.
        const overflow = await page.evaluate(() => [
          document.documentElement.scrollWidth,
          document.documentElement.scrollHeight,
        ]);
        if (overflow[0] > size.width || overflow[1] > size.height) errors.push(`page scrolls: ${overflow}`);
        if (shot.scene === "shop" && size.width === 960) {
          // At the smallest window: two membership columns and three Marks columns.
          const columns = await page.evaluate(() =>
            [".grid.two", ".shop > .grid:not(.two)"].map(
              (s) => getComputedStyle(document.querySelector(s)).gridTemplateColumns.split(" ").length,
            ),
          );
          if (columns.join() !== "2,3") errors.push(`shop columns at 960 px: ${columns}`);
        }
        if (shot.scene === "ingame") {
          // Every entry has a picture that loaded; two columns at the smallest window.
          const missing = await page.evaluate(
            () => Array.from(document.querySelectorAll(".ingame-art")).filter((i) => !(i.naturalWidth > 0)).length,
          );
          if (missing) errors.push(`${missing} in-game pictures did not load`);
          const columns = await page.evaluate(
            () => getComputedStyle(document.querySelector(".grid.ingame")).gridTemplateColumns.split(" ").length,
          );
          if (size.width === 960 && columns !== 2) errors.push(`in-game columns at 960 px: ${columns}`);
        }
        if (shot.scene.startsWith("signin")) errors.push(...(await signInOverlaps(page)));
        if (shot.scene.startsWith("banner-")) {
          // The banner keeps one height through its phases, Dismiss or not.
          const height = await page.evaluate(() => document.querySelector(".banner").getBoundingClientRect().height);
          bannerHeights.add(height);
          if (bannerHeights.size > 1) errors.push(`banner heights differ between phases: ${[...bannerHeights]}`);
        }
        if (shot.scene === "shell") {
          // The game's rail icon comes with the stylesheet, as a small data: URI.
          const icon = await page.evaluate(
            () => getComputedStyle(document.querySelector(".icon-quenthara")).backgroundImage,
          );
          const data = /^url\("data:image\/jpeg;base64,([A-Za-z0-9+/=]+)"\)$/.exec(icon);
          if (!data) errors.push("rail icon is not a data: URI");
          else if (Buffer.from(data[1], "base64").length >= 3072) errors.push("rail icon is 3 KB or more");
        }
        if (errors.length) failures.push(`${name}: ${errors.join("; ")}`);
        console.log(`${name} (${Date.now() - started} ms)`);
        await page.close();
      }
      await context.close();
    }
  } finally {
    await browser.close();
    server.close();
  }
  if (failures.length) {
    console.error(failures.join("\n"));
    process.exitCode = 1;
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
