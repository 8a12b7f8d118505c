import { fireEvent, render, screen, within } from "@testing-library/react";
import { StrictMode } from "react";
import { describe, expect, it } from "vitest";
import {
  buildLauncherApi,
  type Identity,
  type Owned,
  type PurchaseRecord,
  type ShopProduct,
  type SubscriptionRecord,
} from "../api/api";
import { AccountView } from "./AccountView";
import { formatDate } from "../shared/format";
import { FakeApi, flush } from "../test/fakeApi";
import { PILOT } from "../test/render";
import { shopProduct } from "../test/shopProduct";

const JUNE_1 = 1780272000;
const JULY_1 = 1782864000;

const subscriptionProduct = (id: string, name: string, owned: Owned | null): ShopProduct => ({
  product_id: id,
  name,
  description: null,
  kind: "subscription",
  unit_amount: 1299,
  interval: "month",
  badge: null,
  ownable: true,
  owned,
});
const admiral = (owned: Owned | null = null) =>
  subscriptionProduct("quenthara.commission_admiral", "Admiral's Commission", owned);
const pack = shopProduct();
const record = (o: Partial<SubscriptionRecord> = {}): SubscriptionRecord => ({
  id: "sub_1",
  product_id: "quenthara.commission_admiral",
  current_period_end: JUNE_1,
  cancel_at_period_end: false,
  ...o,
});
const purchase = (o: Partial<PurchaseRecord> = {}): PurchaseRecord => ({
  id: "pur_1",
  product_id: "quenthara.marks_500",
  created_at: JUNE_1,
  status: "delivered",
  ...o,
});

function mount({ catalog = [] as ShopProduct[], account = PILOT as Identity, gameName = "Quenthara" } = {}) {
  const fake = new FakeApi();
  const props = { api: fake.api, account, catalog, gameName };
  const view = render(
    <StrictMode>
      <AccountView {...props} />
    </StrictMode>,
  );
  const rerender = (next: Partial<typeof props>) =>
    view.rerender(
      <StrictMode>
        <AccountView {...props} {...next} />
      </StrictMode>,
    );
  return { fake, view, rerender };
}

const subsPanel = () => screen.getByRole("region", { name: "Subscriptions" });
const subRows = (view: { container: HTMLElement }) =>
  Array.from(view.container.querySelectorAll(".sub-row")).map((row) => [
    row.className,
    ...Array.from(row.querySelectorAll(":scope > span")).map((s) => `${s.className}: ${s.textContent}`),
  ]);
const historyRows = () =>
  Array.from(screen.getByRole("table", { name: "Purchase history" }).querySelectorAll("tbody tr")).map((tr) =>
    Array.from(tr.querySelectorAll("td")).map((td) => td.textContent),
  );

describe("account view", () => {
  it("asks for purchases and then subscriptions once, without waiting, and draws the account", async () => {
    const { fake, view } = mount();
    expect(fake.log).toEqual(["purchases", "subscriptions"]);
    const panels = view.container.querySelectorAll(".account-page > section.panel");
    expect(panels).toHaveLength(3);
    expect(within(panels[0] as HTMLElement).getByRole("heading", { level: 2 }).textContent).toBe("Signed in");
    expect(panels[0].querySelector(".big")?.textContent).toBe("Mira Okonkwo");
    expect(panels[0].querySelector(".muted")?.textContent).toBe("mira@example.com");
    // Before either list arrives.
    expect(within(subsPanel()).getByText("No active subscriptions.").className).toBe("muted");
    expect(within(subsPanel()).getByRole("button").textContent).toBe("Manage billing");
    expect(screen.getAllByRole("columnheader").map((th) => th.textContent)).toEqual(["Item", "Date", "Status"]);
    expect(historyRows()).toEqual([]);
    // Subscriptions may answer first.
    await fake.next("subscriptions").resolve([record()]);
    await fake.next("purchases").resolve([]);
    expect(historyRows()).toEqual([["No purchases yet."]]);
    const empty = screen.getByText("No purchases yet.");
    expect([empty.tagName, empty.getAttribute("colspan"), empty.className]).toEqual(["TD", "3", "muted"]);
  });

  it("draws the name line whatever the account holds", () => {
    for (const [account, lines] of [
      [{ subject: "s", display_name: "", email: "ada@example.com" }, ["", "ada@example.com"]],
      [{ subject: "s", display_name: "Ada", email: null }, ["Ada"]],
      [{ subject: "s", display_name: "Ada", email: "" }, ["Ada"]],
    ] as Array<[Identity, string[]]>) {
      const { view } = mount({ account });
      expect(Array.from(view.container.querySelectorAll(".panel:first-child p")).map((p) => p.textContent)).toEqual(
        lines,
      );
      view.unmount();
    }
  });

  it("lists the pay service's subscriptions first, then those the shop says are owned elsewhere", async () => {
    const catalog = [
      admiral(owned({ until: JUNE_1, rail: "direct", renews: true })),
      subscriptionProduct("quenthara.steam_pass", "Steam Pass", owned({ until: 0, rail: "steam", renews: false })),
      subscriptionProduct("quenthara.phone_pass", "Phone Pass", owned({ until: JULY_1, rail: "apple", renews: true })),
      subscriptionProduct("quenthara.not_owned", "Not owned", null),
      { ...pack, owned: owned() },
    ];
    const { fake, view } = mount({ catalog });
    // While the pay service's list loads, its own subscription shows among the owned ones.
    expect(subRows(view)).toEqual([
      ["sub-row elsewhere", "big: Admiral's Commission", `muted: Renews ${formatDate(JUNE_1)}`],
      ["sub-row elsewhere", "big: Steam Pass"],
      ["sub-row elsewhere", "big: Phone Pass", `muted: Renews ${formatDate(JULY_1)}`],
    ]);
    expect(view.container.querySelector(".sub-row")?.querySelector(".store-managed")).toBeNull();
    await fake
      .next("subscriptions")
      .resolve([
        record({ cancel_at_period_end: true }),
        record({ id: "sub_2", product_id: "quenthara.retired", current_period_end: JULY_1 }),
      ]);
    expect(subRows(view)).toEqual([
      ["sub-row", "big: Admiral's Commission", `muted: Ends ${formatDate(JUNE_1)}`],
      ["sub-row", "big: Quenthara purchase", `muted: Renews ${formatDate(JULY_1)}`],
      ["sub-row elsewhere", "big: Steam Pass"],
      ["sub-row elsewhere", "big: Phone Pass", `muted: Renews ${formatDate(JULY_1)}`],
    ]);
    expect(screen.queryByText("No active subscriptions.")).toBeNull();
    const [steam, phone] = Array.from(view.container.querySelectorAll(".sub-row.elsewhere"));
    expect(steam.querySelector(".store-managed p")?.textContent).toMatch(
      /^Subscribed through Steam\. To turn renewal back on,/,
    );
    expect(phone.querySelector(".store-managed button")).toBeNull();
    fireEvent.click(within(steam as HTMLElement).getByRole("button", { name: "Open Steam subscriptions" }));
    expect(fake.next("manageStoreSubscription").args).toEqual(["steam"]);
  });

  it("names purchases from the catalogue and labels their status", async () => {
    const { fake, rerender } = mount({ catalog: [pack, { ...admiral(), name: "" }] });
    await fake
      .next("purchases")
      .resolve([
        purchase({ status: "open" }),
        purchase({ id: "pur_2", status: "paid" }),
        purchase({ id: "pur_3", status: "delivered", product_id: "quenthara.commission_admiral" }),
        purchase({ id: "pur_4", status: "failed", product_id: "quenthara.gone" }),
        purchase({ id: "pur_5", status: "expired" }),
        purchase({ id: "pur_6", status: "refunded" }),
        purchase({ id: "pur_7", status: "toString" }),
      ]);
    const d = formatDate(JUNE_1);
    expect(historyRows()).toEqual([
      ["500 Marks", d, "Not completed"],
      ["500 Marks", d, "Paid, delivering"],
      ["", d, "Delivered"],
      ["Quenthara purchase", d, "Needs attention"],
      ["500 Marks", d, "Not completed"],
      ["500 Marks", d, ""],
      ["500 Marks", d, ""],
    ]);
    // Names follow the catalogue handed in; nothing is loaded again.
    rerender({ catalog: [], gameName: "Vellmora" });
    await flush();
    expect(historyRows()[0]).toEqual(["Vellmora purchase", d, "Not completed"]);
    expect(fake.log).toEqual(["purchases", "subscriptions"]);
  });

  it("reports a failed purchases load in the error line and a failed subscriptions load not at all", async () => {
    const { fake, view } = mount({ catalog: [admiral(owned({ rail: "direct" }))] });
    await fake.next("subscriptions").reject("The store is unavailable right now. Try again in a moment.");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(subRows(view)).toEqual([["sub-row elsewhere", "big: Admiral's Commission"]]);
    await fake.next("purchases").reject("Your session expired. Sign in again.");
    const alert = screen.getByRole("alert");
    expect([alert.textContent, alert.className]).toEqual(["Your session expired. Sign in again.", "error"]);
    // The error stands in the history panel, above the table, which keeps its head row alone.
    expect(alert.nextElementSibling?.tagName).toBe("TABLE");
    expect(historyRows()).toEqual([]);
  });

  it("keeps the latest failure of billing and store buttons, also after a later success", async () => {
    const { fake } = mount({
      catalog: [subscriptionProduct("quenthara.x", "X", owned({ rail: "google", renews: true }))],
    });
    const billing = screen.getByRole("button", { name: "Manage billing" });
    fireEvent.click(billing);
    fireEvent.click(billing);
    expect(fake.count("manageBilling")).toBe(2);
    await fake.next("manageBilling").reject("The store is unavailable right now. Try again in a moment.");
    await fake.next("manageBilling").resolve(null);
    expect(screen.getByRole("alert").textContent).toBe("The store is unavailable right now. Try again in a moment.");
    fireEvent.click(screen.getByRole("button", { name: "Open Google Play subscriptions" }));
    await fake.next("manageStoreSubscription").reject("Failed to launch the browser (os error 2)");
    expect(screen.getByRole("alert").textContent).toBe("Failed to launch the browser (os error 2)");
    // A failure without text shows no error paragraph.
    fireEvent.click(billing);
    await fake.next("manageBilling").reject("");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([null, { purchases: null }, "no", [{ id: "p1" }]])(
    "shows a purchases reply %j that cannot be read as it shows the store's other load failures",
    async (reply) => {
      const replies: Record<string, unknown> = { purchases: reply, subscriptions: null };
      const api = buildLauncherApi(
        async (cmd) => replies[cmd],
        async () => () => {},
        async () => null,
      );
      const view = render(<AccountView api={api} account={PILOT} catalog={[]} gameName="Quenthara" />);
      await flush();
      expect(screen.getByRole("alert").textContent).toBe("The store is unavailable right now. Try again in a moment.");
      // An unreadable subscription list is a failed load of it: no rows, no message.
      expect(within(view.container).getByText("No active subscriptions.")).toBeTruthy();
      expect(historyRows()).toEqual([]);
    },
  );

  it("shows hostile texts as text, and a record's empty fields as empty cells", async () => {
    const hostile = "<b onmouseover=alert(1)>x</b>";
    const { fake, view } = mount({ catalog: [{ ...admiral(owned({ rail: hostile })), name: hostile }] });
    await fake.next("purchases").resolve([
      { id: "p", product_id: null, created_at: null, status: "" },
      { id: "", product_id: null, created_at: null, status: "paid" },
    ]);
    await fake.next("subscriptions").resolve([]);
    expect(historyRows()).toEqual([
      ["Quenthara purchase", "", ""],
      ["Quenthara purchase", "", "Paid, delivering"],
    ]);
    expect(subRows(view)).toEqual([["sub-row elsewhere", `big: ${hostile}`]]);
    expect(view.container.querySelectorAll(".sub-row b")).toHaveLength(1); // the note's lead, nothing from the text
    expect(view.container.querySelector(".store-managed b")?.textContent).toBe("Subscribed through another store.");
  });
});

function owned(o: Partial<Owned> = {}): Owned {
  return { until: null, rail: null, renews: false, ...o };
}
