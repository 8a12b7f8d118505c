import { expect, it } from "vitest";
import { ownValue } from "./lookup";

const RAILS: Record<string, string> = { steam: "Steam", google: "Google Play" };

it.each([
  ["steam", "Steam"],
  ["__proto__", undefined],
  ["constructor", undefined],
  ["toString", undefined],
  ["hasOwnProperty", undefined],
  ["", undefined],
])("ownValue(%j)", (key, expected) => expect(ownValue(RAILS, key)).toBe(expected));
