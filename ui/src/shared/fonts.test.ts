import { afterEach, expect, it, vi } from "vitest";
import { FONT_STYLESHEET, loadFontAfterFirstPaint } from "./fonts";

afterEach(() => {
  vi.restoreAllMocks();
  document.head.innerHTML = "";
});

it("links the font's stylesheet once, two frames later, and never from base.css", async () => {
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
  const links = () => [...document.head.querySelectorAll<HTMLLinkElement>("link")];

  loadFontAfterFirstPaint();
  loadFontAfterFirstPaint();
  expect(links()).toEqual([]);
  frames.splice(0).forEach((cb) => cb(0)); // the frames before the first paint
  expect(links()).toEqual([]);
  frames.splice(0).forEach((cb) => cb(16)); // after it
  expect(links().map((l) => [l.rel, l.href])).toEqual([["stylesheet", FONT_STYLESHEET]]);

  // The stylesheet that every screen loads first names no outside address.
  const { readFileSync } = await import("node:fs");
  const base = readFileSync("src/base.css", "utf8"); // vitest runs in ui/
  expect(base).not.toMatch(/@import|https?:/);
});
