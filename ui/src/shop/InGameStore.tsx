// The in-game store of the player's pilot, at the foot of the Shop view: what the game's own
// store sells right now, by category, with pictures, prices in Marks and credits, daily
// allowances and shelf times. It only shows; the player buys these in the game.
import "./InGameStore.css";
import { useState } from "react";
import type { StoreEntry, Storefront } from "../api/api";
import honorsTourArt from "../assets/art/quenthara-honors-tour.png";
import { HULL_PICTURES, ITEM_PICTURES } from "../assets/quenthara-store/pictures";
import { formatCount, formatShelfTime } from "../shared/format";
import { ownValue } from "../shared/lookup";

// Picture tables keyed by file name: every picture of the two folders is one entry
// (pictures.ts, written by the art script beside them).
export const itemIcons: Readonly<Record<string, string>> = Object.freeze({ ...ITEM_PICTURES });
export const hullIcons: Readonly<Record<string, string>> = Object.freeze({ ...HULL_PICTURES });
export const categoryFallbackIcons: Readonly<Record<string, string>> = Object.freeze({
  ships: hullIcons.ship_kestrel,
  ordnance: itemIcons.charge_shell_ap,
  supplies: itemIcons.ps_drive_fuel,
  commendation: honorsTourArt,
});

// Keys of itemIcons in code-unit order, for the prefix search of itemIconKey.
const sortedItemKeys = Object.keys(itemIcons).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

export function itemIconKey(icon: string): string | undefined {
  if (icon === "") return undefined;
  const base = icon.replace(/_q[0-9]+$/, "");
  const candidates = [icon, base, base.replace(/_(xs|s|m|l|xl)$/, ""), base.replace(/_(xs|s|m|l|xl)_/, "_")];
  const found = candidates.find((candidate) => ownValue(itemIcons, candidate) !== undefined);
  if (found !== undefined) return found;
  return sortedItemKeys.find((key) => key.startsWith(`${base}_`));
}

export function isHonorsTrack(entry: StoreEntry): boolean {
  return entry.kind === "commendation" && entry.icon === "battlepass_track";
}

export function entryIcon(entry: StoreEntry): string {
  if (entry.ship_type !== "") {
    const hull = ownValue(hullIcons, entry.ship_type);
    if (hull !== undefined) return hull;
  }
  if (entry.icon.startsWith("battlepass")) return honorsTourArt;
  const key = itemIconKey(entry.icon);
  if (key !== undefined) return itemIcons[key];
  return ownValue(categoryFallbackIcons, entry.category) ?? itemIcons.ps_drive_fuel;
}

// A category shows this many entries until the player asks for all.
const FOLDED_COUNT = 8;

function InGameItem({ entry, honorsOwned }: { entry: StoreEntry; honorsOwned: boolean }) {
  return (
    <article aria-label={entry.name} className={entry.available ? "ingame-item" : "ingame-item unavailable"}>
      <img className="ingame-art" src={entryIcon(entry)} alt="" />
      <div>
        <h4>{entry.name}</h4>
        {entry.subtitle !== "" && <p className="muted small">{entry.subtitle}</p>}
        {honorsOwned && isHonorsTrack(entry) ? (
          <p className="owned-state">
            <span className="pill">Owned for this tour</span>
          </p>
        ) : (
          <p className="ingame-price">
            {entry.marks_price > 0 && <span className="marks">{formatCount(entry.marks_price)} Marks</span>}
            {entry.credits_price > 0 && <span className="credits">{formatCount(entry.credits_price)} credits</span>}
          </p>
        )}
        {!entry.available && entry.unavailable_reason !== "" && (
          <p className="muted small">{entry.unavailable_reason}</p>
        )}
        {entry.available && entry.daily_limit > 0 && (
          <p className="muted small">
            {String(entry.daily_remaining)} of {String(entry.daily_limit)} left today
          </p>
        )}
        {entry.ends_at > 0 && <p className="muted small">Leaves the shelf {formatShelfTime(entry.ends_at)}</p>}
      </div>
    </article>
  );
}

export function InGameCategory({
  label,
  entries,
  honorsOwned,
}: {
  label: string;
  entries: StoreEntry[];
  honorsOwned: boolean;
}) {
  const [expanded, setExpanded] = useState(false);
  const shown = expanded ? entries : entries.slice(0, FOLDED_COUNT);
  return (
    <div className="ingame-category">
      <h3 className="label">{label}</h3>
      <div className="grid ingame">
        {shown.map((entry, index) => (
          // Ids come from the store and may repeat; the position keeps keys apart.
          <InGameItem key={`${index}\u0000${entry.id}`} entry={entry} honorsOwned={honorsOwned} />
        ))}
      </div>
      {entries.length > FOLDED_COUNT && (
        <button type="button" className="btn link-btn" onClick={() => setExpanded((open) => !open)}>
          {expanded ? "Show fewer" : `Show all ${entries.length}`}
        </button>
      )}
    </div>
  );
}

export interface InGameStoreProps {
  gameName: string;
  store: Storefront | null;
  honorsOwned: boolean;
}

export function InGameStore({ gameName, store, honorsOwned }: InGameStoreProps) {
  let body;
  if (store === null) {
    body = <p className="muted">We couldn't load {gameName}'s in-game store right now. Try again in a moment.</p>;
  } else if (store.pilot === null) {
    body = <p className="muted">Create a pilot in {gameName} to see what its store has for you.</p>;
  } else {
    const shown = store.categories
      .map((category) => ({ category, entries: store.entries.filter((e) => e.category === category.key) }))
      .filter(({ entries }) => entries.length > 0);
    body = (
      <>
        <p className="muted">
          On sale for <b>{store.pilot.name}</b> right now. You buy these in {gameName}, with Marks or credits. Your
          balance: <b>{formatCount(store.marks_balance)} Marks</b>.
        </p>
        {shown.map(({ category, entries }, index) => (
          // A category keeps its open state while its key stays among the shown ones.
          <InGameCategory
            key={shown.findIndex((s) => s.category.key === category.key) === index ? category.key : `\u0000${index}`}
            label={category.label}
            entries={entries}
            honorsOwned={honorsOwned}
          />
        ))}
      </>
    );
  }
  return (
    <section aria-label="In-game store" className="ingame-store">
      <h2 className="label">In-game store</h2>
      {body}
    </section>
  );
}
