import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Storefront } from "../api/api";
import honorsTourArt from "../assets/art/quenthara-honors-tour.png";
import { categoryFallbackIcons, entryIcon, hullIcons, InGameStore, itemIconKey, itemIcons } from "./InGameStore";
import { storeEntry } from "../test/storeEntry";

const item = storeEntry;

function storefront(overrides: Partial<Storefront> = {}): Storefront {
  return {
    pilot: { name: "Vex Aurel" },
    marks_balance: 1234567,
    shelves: [],
    categories: [
      { key: "ships", label: "Ships" },
      { key: "supplies", label: "Supplies" },
    ],
    entries: [],
    ...overrides,
  };
}

function show(store: Storefront | null, honorsOwned = false) {
  return render(<InGameStore gameName="Quenthara" store={store} honorsOwned={honorsOwned} />);
}

function card(name: string) {
  return screen.getByRole("article", { name });
}

afterEach(() => vi.useRealTimers());

describe("InGameStore", () => {
  it("says why there is nothing to show without a store or a pilot", () => {
    const { rerender } = show(null);
    expect(screen.getByRole("region", { name: "In-game store" }).textContent).toBe(
      "In-game storeWe couldn't load Quenthara's in-game store right now. Try again in a moment.",
    );
    rerender(
      <InGameStore gameName="Quenthara" store={storefront({ pilot: null, entries: [item()] })} honorsOwned={false} />,
    );
    const region = screen.getByRole("region", { name: "In-game store" });
    expect(region.textContent).toBe("In-game storeCreate a pilot in Quenthara to see what its store has for you.");
    expect(screen.queryByRole("article")).toBeNull();
  });

  it.each([
    [1234567, "1,234,567 Marks"],
    [0, "0 Marks"],
  ])("introduces the pilot and a balance of %d", (balance, shown) => {
    show(storefront({ marks_balance: balance }));
    const intro = screen.getByText(/^On sale for/);
    expect(intro.textContent).toBe(
      `On sale for Vex Aurel right now. You buy these in Quenthara, with Marks or credits. Your balance: ${shown}.`,
    );
    expect([...intro.querySelectorAll("b")].map((b) => b.textContent)).toEqual(["Vex Aurel", shown]);
  });

  it("lists categories in the store's order with their own entries, leaving out empty ones", () => {
    show(
      storefront({
        categories: [
          { key: "supplies", label: "Supplies" },
          { key: "empty", label: "Nothing here" },
          { key: "ships", label: "Ships" },
        ],
        entries: [
          item({ id: "a", name: "Kestrel", category: "ships" }),
          item({ id: "b", name: "Fuel", category: "supplies" }),
          item({ id: "c", name: "Stray", category: "nowhere" }),
          item({ id: "d", name: "Cells", category: "supplies" }),
        ],
      }),
    );
    const categories = screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent);
    expect(categories).toEqual(["Supplies", "Ships"]);
    const names = screen.getAllByRole("article").map((a) => a.getAttribute("aria-label"));
    expect(names).toEqual(["Fuel", "Cells", "Kestrel"]);
  });

  it("folds a category above 8 entries and keeps it open across a new store reply", () => {
    const nine = Array.from({ length: 9 }, (_, i) => item({ id: `e${i}`, name: `Item ${i}` }));
    const eight = nine.slice(0, 8);
    const { rerender } = show(storefront({ categories: [{ key: "supplies", label: "Supplies" }], entries: eight }));
    expect(screen.getAllByRole("article")).toHaveLength(8);
    expect(screen.queryByRole("button")).toBeNull();

    const withNine = storefront({ categories: [{ key: "supplies", label: "Supplies" }], entries: nine });
    rerender(<InGameStore gameName="Quenthara" store={withNine} honorsOwned={false} />);
    expect(screen.getAllByRole("article")).toHaveLength(8);
    fireEvent.click(screen.getByRole("button", { name: "Show all 9" }));
    expect(screen.getAllByRole("article")).toHaveLength(9);

    rerender(<InGameStore gameName="Quenthara" store={{ ...withNine, marks_balance: 5 }} honorsOwned={false} />);
    expect(screen.getAllByRole("article")).toHaveLength(9);
    fireEvent.click(screen.getByRole("button", { name: "Show fewer" }));
    expect(screen.getAllByRole("article")).toHaveLength(8);
  });

  it("draws each card's lines from its entry", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 2, 5, 9, 0));
    const laterToday = new Date(2026, 2, 5, 15, 5).getTime() / 1000;
    show(
      storefront({
        categories: [{ key: "supplies", label: "Supplies" }],
        entries: [
          item({ name: "Both", subtitle: "Two currencies", marks_price: 500, credits_price: 12000 }),
          item({ name: "Free", marks_price: 0, credits_price: 0 }),
          item({ name: "Negative", marks_price: -5, credits_price: -1, daily_limit: -2, ends_at: -9 }),
          item({ name: "Daily", daily_limit: 5, daily_remaining: 2, ends_at: laterToday }),
          item({
            name: "Locked",
            available: false,
            unavailable_reason: "Needs a bigger hangar.",
            daily_limit: 5,
            daily_remaining: 5,
          }),
          item({ name: "Locked quietly", available: false }),
        ],
      }),
    );
    const lines = (name: string) => [...card(name).querySelectorAll("p")].map((p) => [p.className, p.textContent]);
    expect(lines("Both")).toEqual([
      ["muted small", "Two currencies"],
      ["ingame-price", "500 Marks12,000 credits"],
    ]);
    expect(card("Both").querySelector(".marks")?.textContent).toBe("500 Marks");
    expect(card("Both").querySelector(".credits")?.textContent).toBe("12,000 credits");
    expect(lines("Free")).toEqual([["ingame-price", ""]]);
    expect(lines("Negative")).toEqual([["ingame-price", ""]]);
    expect(lines("Daily")).toEqual([
      ["ingame-price", ""],
      ["muted small", "2 of 5 left today"],
      ["muted small", "Leaves the shelf today at 3:05 PM"],
    ]);
    expect(lines("Locked")).toEqual([
      ["ingame-price", ""],
      ["muted small", "Needs a bigger hangar."],
    ]);
    expect(card("Locked").className).toBe("ingame-item unavailable");
    expect(lines("Locked quietly")).toEqual([["ingame-price", ""]]);
    expect(card("Daily").className).toBe("ingame-item");
    for (const article of screen.getAllByRole("article")) {
      const img = within(article).getByRole("presentation");
      expect(img.className).toBe("ingame-art");
      expect(img.getAttribute("alt")).toBe("");
    }
  });

  it("shows the honors track as owned only when the tour is owned", () => {
    const entries = [
      item({ name: "Track", kind: "commendation", icon: "battlepass_track", marks_price: 900 }),
      item({ name: "Other", kind: "commendation", icon: "battlepass_badge", marks_price: 300 }),
    ];
    const store = storefront({ categories: [{ key: "supplies", label: "Supplies" }], entries });
    const { rerender } = show(store, true);
    expect(card("Track").querySelector(".owned-state")?.textContent).toBe("Owned for this tour");
    expect(card("Track").querySelector(".ingame-price")).toBeNull();
    expect(card("Other").querySelector(".ingame-price")?.textContent).toBe("300 Marks");
    rerender(<InGameStore gameName="Quenthara" store={store} honorsOwned={false} />);
    expect(card("Track").querySelector(".ingame-price")?.textContent).toBe("900 Marks");
  });
});

describe("pictures", () => {
  it("has a picture for every item and hull of the store, each a file of its folder", () => {
    expect(Object.keys(itemIcons)).toHaveLength(315);
    expect(Object.keys(hullIcons)).toHaveLength(99);
    for (const [folder, table] of [
      ["item", itemIcons],
      ["hull", hullIcons],
    ] as const) {
      const dir = join(dirname(fileURLToPath(import.meta.url)), "..", "assets", "quenthara-store", folder);
      const files = readdirSync(dir).sort();
      expect(files).toEqual(
        Object.keys(table)
          .map((key) => `${key}.webp`)
          .sort(),
      );
      for (const [key, url] of Object.entries(table)) expect(url.endsWith(`/${folder}/${key}.webp`)).toBe(true);
    }
    expect(Object.keys(hullIcons).filter((k) => k.startsWith("npc_"))).toHaveLength(18);
    expect(Object.values(categoryFallbackIcons).every((url) => typeof url === "string" && url !== "")).toBe(true);
  });

  it.each([
    ["drone_gauss_m_q2", "drone_gauss_m"],
    ["mod_shield_booster_m", "mod_shield_booster"],
    ["mod_shield_booster_s", "mod_shield_booster_s"],
    ["mod_rig_m_cpu", "mod_rig_cpu"],
    ["mod_rig_xl_cpu_q12", "mod_rig_cpu"],
    ["mod_armor_link", "mod_armor_link_l"],
    ["mod_railgun_xl", undefined],
    ["mod_railgun_q", undefined],
    ["", undefined],
    ["__proto__", undefined],
    ["constructor", undefined],
    ["toString_q1", undefined],
  ])("itemIconKey(%j)", (icon, key) => expect(itemIconKey(icon)).toBe(key));

  it.each([
    [
      "a hull by ship_type, whatever the icon",
      { ship_type: "ship_kestrel", icon: "mod_salvager" },
      hullIcons.ship_kestrel,
    ],
    [
      "an unknown hull goes on to the icon",
      { ship_type: "ship_nowhere", icon: "mod_salvager" },
      itemIcons.mod_salvager,
    ],
    ["a built-in name is no hull", { ship_type: "constructor", icon: "mod_salvager" }, itemIcons.mod_salvager],
    ["the honors art for battlepass icons", { icon: "battlepass_x", category: "ships" }, honorsTourArt],
    ["the icon's picture", { icon: "drone_gauss_m_q2" }, itemIcons.drone_gauss_m],
    ["the category's picture", { icon: "mod_railgun_xl", category: "ordnance" }, itemIcons.charge_shell_ap],
    ["ships fall back on the Kestrel", { icon: "", category: "ships" }, hullIcons.ship_kestrel],
    ["commendations fall back on the honors art", { icon: "medal", category: "commendation" }, honorsTourArt],
    ["anything else on drive fuel", { icon: "nothing", category: "misc" }, itemIcons.ps_drive_fuel],
    ["a built-in category name is no category", { icon: "__proto__", category: "__proto__" }, itemIcons.ps_drive_fuel],
  ] as const)("entryIcon: %s", (_name, overrides, expected) => {
    expect(expected).toBeTruthy();
    expect(entryIcon(item(overrides))).toBe(expected);
  });
});

describe("shelf times", () => {
  it("reads tomorrow's and later shelf ends", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 2, 5, 23, 0));
    const tomorrow = new Date(2026, 2, 6, 0, 30).getTime() / 1000;
    const later = new Date(2026, 2, 7, 12, 0).getTime() / 1000;
    show(
      storefront({
        categories: [{ key: "supplies", label: "Supplies" }],
        entries: [item({ name: "Soon", ends_at: tomorrow }), item({ name: "Later", ends_at: later })],
      }),
    );
    await act(async () => {});
    expect(card("Soon").textContent).toContain("Leaves the shelf tomorrow at 12:30 AM");
    expect(card("Later").textContent).toContain("Leaves the shelf Mar 7, 2026");
  });
});
