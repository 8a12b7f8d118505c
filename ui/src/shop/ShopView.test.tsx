import { fireEvent, render, screen, within } from "@testing-library/react";
import { StrictMode } from "react";
import { describe, expect, it, vi } from "vitest";
import type { Owned, Shop, ShopProduct } from "../api/api";
import { formatDate } from "../shared/format";
import { ShopView } from "./ShopView";
import { storeRailHelp } from "../shared/StoreManagedNote";
import { FakeApi, flush } from "../test/fakeApi";
import { shopProduct } from "../test/shopProduct";
import { entry } from "../test/render";
import type { InGameStoreProps } from "./InGameStore";

// A probe in the in-game store's place shows what the Shop view hands it.
vi.mock("./InGameStore", () => ({
  InGameStore: ({ gameName, store, honorsOwned }: InGameStoreProps) => (
    <p data-testid="ingame">
      {gameName} {store === null ? "no store" : "store"} {honorsOwned ? "honors" : "no honors"}
    </p>
  ),
}));

const JUNE_1 = 1780272000; // 2026-06-01, mid-day in New York

const product = shopProduct;
const subscription = (overrides: Partial<ShopProduct> = {}) =>
  product({
    product_id: "quenthara.commission_admiral",
    name: "Admiral's Commission",
    kind: "subscription",
    unit_amount: 1299,
    interval: "month",
    ownable: true,
    ...overrides,
  });
const honors = (overrides: Partial<ShopProduct> = {}) =>
  product({ product_id: "quenthara.honors_tour", name: "Honors Tour", unit_amount: 1499, ownable: true, ...overrides });
const owned = (o: Partial<Owned> = {}): Owned => ({ until: null, rail: null, renews: false, ...o });
const shopOf = (products: ShopProduct[], overrides: Partial<Shop> = {}): Shop => ({
  game: "quenthara",
  ownership_known: true,
  products,
  store: null,
  ...overrides,
});

function mount(shop: Shop | null, { failed = false } = {}) {
  const fake = new FakeApi();
  const onRetry = vi.fn(async () => {});
  const onStarted = vi.fn();
  const props = { api: fake.api, game: entry(), shop, failed, onRetry, onStarted };
  const view = render(
    <StrictMode>
      <ShopView {...props} />
    </StrictMode>,
  );
  const rerender = (shopNow: Shop | null) =>
    view.rerender(
      <StrictMode>
        <ShopView {...props} shop={shopNow} />
      </StrictMode>,
    );
  return { fake, view, onRetry, onStarted, rerender };
}

const card = (name: string) => screen.getByRole("article", { name });
const gridNames = (view: { container: HTMLElement }, selector: string) =>
  Array.from(view.container.querySelectorAll(`${selector} > article`)).map((a) => a.getAttribute("aria-label"));
const buyButtons = () => screen.queryAllByRole("button", { name: /^(Buy|Subscribe)$/ }) as HTMLButtonElement[];

describe("shop view", () => {
  it("groups the products into memberships and Marks packs, in the service's order", () => {
    const { view } = mount(
      shopOf([
        product({ product_id: "quenthara.marks_1100", name: "1,100 Marks", unit_amount: 999 }),
        honors(),
        product({ product_id: "quenthara.gift", name: "Gift card", kind: "gift" }),
        subscription(),
        product(),
      ]),
    );
    const shop = view.container.querySelector(".shop")!;
    expect(Array.from(shop.children).map((c) => `${c.tagName} ${c.className}`)).toEqual([
      "H2 label",
      "DIV grid two",
      "H2 label",
      "DIV grid",
      "P fine",
      "P ",
    ]);
    // Subscriptions first, then the ownable one-time products; a kind of its own is not drawn.
    expect(gridNames(view, ".grid.two")).toEqual(["Admiral's Commission", "Honors Tour"]);
    expect(gridNames(view, ".grid:not(.two)")).toEqual(["1,100 Marks", "500 Marks"]);
    expect(screen.queryByRole("article", { name: "Gift card" })).toBeNull();
    expect(card("Admiral's Commission").className).toBe("product featured");
    expect(card("500 Marks").className).toBe("product");
    expect(view.container.querySelector(".fine")?.textContent).toBe(
      "Prices in USD. Purchases are delivered to your Quenthara account and arrive in game by mail. Payments are processed by Stripe.",
    );
  });

  it("draws a card's art, description, price and button", () => {
    mount(
      shopOf([
        subscription({ interval: null, description: "Double patrol pay." }),
        product({ description: "" }),
        product({ product_id: "quenthara.marks_99", name: "99 Marks", unit_amount: 5 }),
      ]),
    );
    const sub = card("Admiral's Commission");
    expect(sub.querySelector("img.product-art")?.getAttribute("alt")).toBe("");
    expect(within(sub).getByRole("heading", { level: 3 }).textContent).toBe("Admiral's Commission");
    expect(sub.querySelector("p.muted")?.textContent).toBe("Double patrol pay.");
    // No interval reads as a month.
    expect(sub.querySelector(".price")?.textContent).toBe("$12.99 per month");
    expect(sub.querySelector(".price small")?.textContent).toBe(" per month");
    expect(within(sub).getByRole("button").textContent).toBe("Subscribe");
    expect(within(sub).getByRole("button").className).toBe("btn primary");

    const pack = card("500 Marks");
    expect(pack.querySelector("p.muted")).toBeNull();
    expect(pack.querySelector(".price")?.textContent).toBe("$4.99");
    expect(within(pack).getByRole("button").textContent).toBe("Buy");
    // A product without a picture of its own has none.
    expect(card("99 Marks").querySelector("img")).toBeNull();
  });

  it("before the first reply shows both headings over empty grids and the fine print, and no in-game store", () => {
    const { view } = mount(null);
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual(["Memberships", "Marks"]);
    expect(view.container.querySelectorAll("article")).toHaveLength(0);
    expect(view.container.querySelector(".fine")).not.toBeNull();
    expect(view.container.querySelector(".notice")).toBeNull();
    expect(screen.queryByTestId("ingame")).toBeNull();
  });

  it("shows what the player owns instead of a price", () => {
    const date = formatDate(JUNE_1);
    const cases: Array<{ name: string; product: ShopProduct; state: string; extra: string | null }> = [
      {
        name: "no end date",
        product: subscription({ owned: owned({ until: null, rail: null }) }),
        state: "Active",
        extra: null,
      },
      {
        name: "end date 0",
        product: subscription({ owned: owned({ until: 0, rail: "" }) }),
        state: "Active",
        extra: null,
      },
      {
        name: "renews",
        product: subscription({ owned: owned({ until: JUNE_1, renews: true }) }),
        state: `ActiveRenews ${date}`,
        extra: null,
      },
      {
        name: "ends",
        product: subscription({ owned: owned({ until: JUNE_1, rail: "direct" }) }),
        state: `ActiveEnds ${date}`,
        extra: "Manage subscription",
      },
      {
        name: "steam",
        product: subscription({ owned: owned({ rail: "steam" }) }),
        state: "Active",
        extra: "Open Steam subscriptions",
      },
      { name: "apple", product: subscription({ owned: owned({ rail: "apple" }) }), state: "Active", extra: "" },
      {
        name: "pack",
        product: product({ owned: owned({ until: JUNE_1, rail: "direct" }) }),
        state: "Owned for this tour",
        extra: null,
      },
      { name: "honors", product: honors({ owned: owned() }), state: "Owned for this tour", extra: null },
    ];
    for (const c of cases) {
      const { view } = mount(shopOf([c.product]));
      const article = card(c.product.name);
      expect(article.className, c.name).toMatch(/ owned$/);
      expect(article.querySelector(".owned-state")?.textContent, c.name).toBe(c.state);
      expect(article.querySelector(".owned-state .pill")?.className, c.name).toBe("pill");
      expect(article.querySelector(".price"), c.name).toBeNull();
      const buttons = within(article)
        .queryAllByRole("button")
        .map((b) => b.textContent);
      expect(buttons, c.name).toEqual(c.extra ? [c.extra] : []);
      expect(article.querySelector(".store-managed") !== null, c.name).toBe(
        c.extra !== null && c.extra !== "Manage subscription",
      );
      view.unmount();
    }
  });

  it("tells how to manage a subscription of another store", () => {
    const rows: Array<[string, boolean, string, string, string | undefined]> = [
      [
        "steam",
        false,
        "Subscribed through Steam.",
        "To turn renewal back on, open Steam, click your account name, choose Account details, then Manage subscriptions.",
        "Open Steam subscriptions",
      ],
      [
        "steam",
        true,
        "Subscribed through Steam.",
        "To change or cancel it, open Steam, click your account name, choose Account details, then Manage subscriptions.",
        "Open Steam subscriptions",
      ],
      [
        "google",
        true,
        "Subscribed through Google Play.",
        "To change or cancel it, open the Google Play Store app, tap your profile picture, then Payments & subscriptions \u203a Subscriptions.",
        "Open Google Play subscriptions",
      ],
      [
        "apple",
        false,
        "Subscribed through the App Store.",
        "To turn renewal back on, open Settings on your iPhone or iPad, tap your name, then Subscriptions.",
        undefined,
      ],
      ["xbox", true, "Subscribed through another store.", "Manage it in the store you bought it from.", undefined],
      ["__proto__", true, "Subscribed through another store.", "Manage it in the store you bought it from.", undefined],
      ["Steam", true, "Subscribed through another store.", "Manage it in the store you bought it from.", undefined],
    ];
    for (const [rail, renews, lead, steps, button] of rows) {
      expect(storeRailHelp(rail, renews), rail).toEqual({ lead, steps, button });
    }
    mount(shopOf([subscription({ owned: owned({ rail: "steam" }) })]));
    const note = card("Admiral's Commission").querySelector(".store-managed")!;
    expect(note.querySelector("p > b")?.textContent).toBe("Subscribed through Steam.");
    expect(note.querySelector("p")?.textContent).toBe(`Subscribed through Steam. ${rows[0][3]}`);
  });

  it("starts one checkout at a time and hands its id on", async () => {
    const { fake, onStarted } = mount(shopOf([subscription(), product()]));
    fireEvent.click(within(card("500 Marks")).getByRole("button"));
    expect(fake.next("startCheckout").args).toEqual(["quenthara", "quenthara.marks_500"]);
    expect(buyButtons().map((b) => b.disabled)).toEqual([true, true]);
    await fake.next("startCheckout").resolve("cs_1");
    expect(onStarted).toHaveBeenCalledWith("cs_1");
    expect(buyButtons().map((b) => b.disabled)).toEqual([false, false]);

    // A refusal stands in the error line until the next action clears it.
    fireEvent.click(within(card("Admiral's Commission")).getByRole("button"));
    await fake.next("startCheckout").reject("You already have this subscription.");
    expect(screen.getByRole("alert").textContent).toBe("You already have this subscription.");
    expect(screen.getByRole("alert").className).toBe("error");
    expect(buyButtons().map((b) => b.disabled)).toEqual([false, false]);
    fireEvent.click(within(card("500 Marks")).getByRole("button"));
    expect(screen.queryByRole("alert")).toBeNull();
    await fake.next("startCheckout").reject(new Error("The store is unavailable right now. Try again in a moment."));
    expect(screen.getByRole("alert").textContent).toBe("The store is unavailable right now. Try again in a moment.");
    expect(onStarted).toHaveBeenCalledTimes(1);
  });

  it("forgets its pending start when it goes away, and still hands the id on", async () => {
    const first = mount(shopOf([product()]));
    fireEvent.click(within(card("500 Marks")).getByRole("button"));
    first.view.unmount();
    const again = mount(shopOf([product()]));
    expect(buyButtons().map((b) => b.disabled)).toEqual([false]);
    await first.fake.next("startCheckout").resolve("cs_late");
    expect(first.onStarted).toHaveBeenCalledWith("cs_late");
    expect(again.onStarted).not.toHaveBeenCalled();
  });

  it("opens billing and outside stores, showing their refusals, with nothing disabled meanwhile", async () => {
    const { fake } = mount(
      shopOf([
        subscription({ owned: owned({ rail: "direct" }) }),
        subscription({ product_id: "quenthara.other", name: "Other", owned: owned({ rail: "google" }) }),
      ]),
    );
    const manage = screen.getByRole("button", { name: "Manage subscription" });
    fireEvent.click(manage);
    fireEvent.click(manage);
    expect(fake.count("manageBilling")).toBe(2);
    await fake.next("manageBilling").reject("Your session expired. Sign in again.");
    expect(screen.getByRole("alert").textContent).toBe("Your session expired. Sign in again.");
    fireEvent.click(screen.getByRole("button", { name: "Open Google Play subscriptions" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(fake.next("manageStoreSubscription").args).toEqual(["google"]);
    await fake.next("manageStoreSubscription").reject("could not open (os error 2)");
    expect(screen.getByRole("alert").textContent).toBe("could not open (os error 2)");
    await fake.next("manageBilling").resolve(null);
    expect(screen.getByRole("alert").textContent).toBe("could not open (os error 2)");
  });

  it("pauses ownable products while ownership is unknown", async () => {
    const { rerender } = mount(shopOf([subscription(), honors(), product()], { ownership_known: false }));
    expect(screen.getByText(/^We couldn't check/).textContent).toBe(
      "We couldn't check what you already own in Quenthara, so memberships are paused for a moment. Marks packs are available.",
    );
    expect(screen.getByText(/^We couldn't check/).className).toBe("notice");
    expect(buyButtons().map((b) => [b.closest("article")?.getAttribute("aria-label"), b.disabled])).toEqual([
      ["Admiral's Commission", true],
      ["Honors Tour", true],
      ["500 Marks", false],
    ]);
    rerender(shopOf([subscription(), honors(), product()]));
    await flush();
    expect(screen.queryByText(/^We couldn't check/)).toBeNull();
    expect(buyButtons().map((b) => b.disabled)).toEqual([false, false, false]);
  });

  it("after a failed load shows only the retry pane", () => {
    const { view, onRetry } = mount(shopOf([product()]), { failed: true });
    const pane = view.container.firstElementChild!;
    expect(pane.tagName).toBe("SECTION");
    expect(pane.className).toBe("shop-unavailable");
    expect(screen.getByRole("alert").textContent).toBe(
      "We couldn't load Quenthara's store right now. Check your connection and try again.",
    );
    expect(view.container.querySelectorAll("h2, article, .fine, .notice")).toHaveLength(0);
    expect(screen.queryByTestId("ingame")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Try again" }).className).toBe("btn");
  });

  it("hands the in-game store the pilot's store and whether the honors tour is owned", () => {
    const cases: Array<[string, ShopProduct[], string]> = [
      ["listed, not owned", [honors()], "Quenthara no store no honors"],
      ["owned", [honors({ owned: owned() })], "Quenthara no store honors"],
      ["owned, of a kind not drawn", [honors({ kind: "bundle", owned: owned() })], "Quenthara no store honors"],
      ["no honors product", [product({ owned: owned() })], "Quenthara no store no honors"],
      [
        "another game's honors tour",
        [honors({ product_id: "other.honors_tour", owned: owned() })],
        "Quenthara no store honors",
      ],
      [
        "a look-alike id",
        [honors({ product_id: "quenthara.honors_tours", owned: owned() })],
        "Quenthara no store no honors",
      ],
    ];
    for (const [name, products, shown] of cases) {
      const { view } = mount(shopOf(products));
      expect(screen.getByTestId("ingame").textContent, name).toBe(shown);
      view.unmount();
    }
    const store = { pilot: null, marks_balance: 0, shelves: [], categories: [], entries: [] };
    mount(shopOf([], { store }));
    expect(screen.getByTestId("ingame").textContent).toBe("Quenthara store no honors");
  });

  it("shows the service's texts as text and survives records with missing fields", () => {
    const hostile = "<img src=x onerror=alert(1)>";
    const partial = { product_id: "constructor", name: hostile, kind: "one_time", unit_amount: 100 } as ShopProduct;
    const { view } = mount(
      shopOf([partial, subscription({ description: hostile, owned: owned({ rail: "__proto__" }) })]),
    );
    expect(card(hostile).querySelector("h3")?.textContent).toBe(hostile);
    expect(card(hostile).querySelector("img")).toBeNull();
    expect(view.container.querySelectorAll("img:not(.product-art)")).toHaveLength(0);
    expect(within(card("Admiral's Commission")).getByText(hostile).tagName).toBe("P");
    expect(card("Admiral's Commission").querySelector(".store-managed b")?.textContent).toBe(
      "Subscribed through another store.",
    );
    // A reply without a product list draws the empty groups.
    const { view: bare } = mount({ game: "quenthara", ownership_known: true } as Shop);
    expect(bare.container.querySelectorAll(".grid")).toHaveLength(2);
  });
});
