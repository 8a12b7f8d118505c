// A pilot's in-game store for the pictures: every category, both currencies, daily limits,
// shelf times, an unavailable entry, a folded category and icon names that go through each
// picture rule.
import type { StoreEntry, Storefront } from "../../src/api/api";
import { storeEntry } from "../../src/test/storeEntry";

const HOUR = 3600;
const now = Math.floor(Date.now() / 1000);

function entry(id: string, fields: Partial<StoreEntry>): StoreEntry {
  return storeEntry({ id, name: id, icon: "", category_label: "", ...fields });
}

export const storefront: Storefront = {
  pilot: { name: "Vex Aurel" },
  marks_balance: 1234567,
  shelves: [{ key: "weekly", label: "This week", ends_at: now + 48 * HOUR }],
  categories: [
    { key: "ships", label: "Ships" },
    { key: "ordnance", label: "Ordnance" },
    { key: "modules", label: "Modules" },
    { key: "supplies", label: "Supplies" },
    { key: "commendation", label: "Commendations" },
    { key: "empty", label: "Nothing on sale" },
  ],
  entries: [
    entry("s1", {
      name: "Kestrel",
      subtitle: "Frigate",
      category: "ships",
      ship_type: "ship_kestrel",
      marks_price: 4800,
      ends_at: now + 5 * HOUR,
    }),
    entry("s2", {
      name: "Stevedore",
      subtitle: "Hauler",
      category: "ships",
      ship_type: "ship_stevedore",
      credits_price: 2400000,
    }),
    entry("s3", {
      name: "Corsair Talon",
      subtitle: "Captured raider",
      category: "ships",
      ship_type: "ship_corsair_talon",
      marks_price: 9900,
      available: false,
      unavailable_reason: "Needs Corsair standing 3.",
    }),
    entry("s4", {
      name: "Atlas",
      subtitle: "Outpost hull",
      category: "ships",
      ship_type: "ship_atlas",
      marks_price: 25000,
      credits_price: 12000,
    }),
    entry("o1", {
      name: "AP shells",
      category: "ordnance",
      icon: "charge_shell_ap",
      credits_price: 1200,
      daily_limit: 5,
      daily_remaining: 2,
    }),
    entry("o2", {
      name: "Thermal torpedo",
      category: "ordnance",
      icon: "charge_torpedo_thermal_q3",
      credits_price: 8800,
    }),
    entry("o3", { name: "Heavy railgun rounds", category: "ordnance", icon: "mod_railgun_xl", credits_price: 640 }),
    ...[
      ["Shield booster", "mod_shield_booster_m"],
      ["Gauss drone", "drone_gauss_m_q2"],
      ["CPU rig", "mod_rig_m_cpu"],
      ["Armor link", "mod_armor_link"],
      ["Microwarpdrive", "mod_microwarpdrive_l"],
      ["Stasis web", "mod_stasis_web"],
      ["Strip miner", "mod_strip_miner"],
      ["Beam laser", "mod_beam_m"],
      ["Warp scrambler", "mod_warp_scrambler"],
      ["Salvager", "mod_salvager"],
    ].map(([name, icon], i) => entry(`m${i}`, { name, icon, category: "modules", credits_price: 15000 + i * 2500 })),
    entry("p1", {
      name: "Drive fuel",
      subtitle: "100 units",
      icon: "ps_drive_fuel",
      credits_price: 300,
      daily_limit: 10,
      daily_remaining: 10,
    }),
    entry("p2", { name: "Purified water", icon: "pr_purified_water", credits_price: 90, ends_at: now + 30 * HOUR }),
    entry("p3", { name: "Grendite ore", icon: "ore_grendite", credits_price: 45 }),
    entry("c1", {
      name: "Honors track",
      subtitle: "This tour's rewards",
      category: "commendation",
      kind: "commendation",
      icon: "battlepass_track",
      marks_price: 950,
    }),
    entry("c2", {
      name: "Tour medal",
      category: "commendation",
      kind: "commendation",
      icon: "medal_tour",
      marks_price: 120,
    }),
  ],
};
