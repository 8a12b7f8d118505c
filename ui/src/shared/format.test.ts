import { describe, expect, it } from "vitest";
import { errorText, formatCount, formatDate, formatGigabytes, formatShelfTime, formatUsd } from "./format";

describe("errorText", () => {
  it.each<[unknown, string]>([
    ["Couldn't reach the store.", "Couldn't reach the store."],
    ["", ""],
    [new Error("broken pipe"), "broken pipe"],
    [null, "Something went wrong."],
    [undefined, "Something went wrong."],
    [42, "Something went wrong."],
    [{ message: "not an error object" }, "Something went wrong."],
  ])("%j -> %j", (reason, text) => expect(errorText(reason)).toBe(text));
});

describe("number formats", () => {
  it.each([
    [5, "$0.05"],
    [0, "$0.00"],
    [1999, "$19.99"],
    [100000, "$1000.00"],
    [123456, "$1234.56"],
    [9007199254740991, "$90071992547409.91"],
  ])("formatUsd(%d) = %s", (cents, text) => expect(formatUsd(cents)).toBe(text));

  it.each([
    [1234567, "1,234,567"],
    [0, "0"],
    [1.23456, "1.235"],
  ])("formatCount(%d) = %s", (n, text) => expect(formatCount(n)).toBe(text));

  it.each([
    [0, "0.0 GB"],
    [1_500_000_000, "1.5 GB"],
    [999_999_999, "1.0 GB"],
    [52_340_000_000, "52.3 GB"],
  ])("formatGigabytes(%d) = %s", (bytes, text) => expect(formatGigabytes(bytes)).toBe(text));
});

describe("dates", () => {
  const seconds = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime() / 1000;
  const now = new Date(2026, 2, 5, 14, 0); // Mar 5, 2026, 2 PM local time

  it("formatDate gives the short calendar date", () => {
    // The tests run under en-US in New York time (package.json).
    expect(formatDate(seconds(2026, 3, 5, 23, 59))).toBe("Mar 5, 2026");
  });

  it.each([
    ["today late", seconds(2026, 3, 5, 23, 59), "today at 11:59 PM"],
    ["today early", seconds(2026, 3, 5, 0, 5), "today at 12:05 AM"],
    ["tomorrow", seconds(2026, 3, 6, 0, 30), "tomorrow at 12:30 AM"],
    ["tomorrow noon", seconds(2026, 3, 6, 12, 0), "tomorrow at 12:00 PM"],
    ["yesterday", seconds(2026, 3, 4, 15, 5), "Mar 4, 2026"],
    ["day after tomorrow", seconds(2026, 3, 7, 0, 0), "Mar 7, 2026"],
  ])("formatShelfTime %s", (_name, when, text) => expect(formatShelfTime(when, now)).toBe(text));

  it("counts calendar days across a daylight-saving change", () => {
    // New York springs forward on Mar 8 and falls back on Nov 1, 2026: days of 23 and 25 hours.
    for (const [m, d] of [
      [3, 7],
      [3, 8],
      [10, 31],
      [11, 1],
    ]) {
      const evening = new Date(2026, m - 1, d, 22, 0);
      expect(formatShelfTime(seconds(2026, m, d + 1, 21, 0), evening)).toBe("tomorrow at 9:00 PM");
    }
  });
});
