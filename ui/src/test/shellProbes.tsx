// Probes in the shell views' places show what the shell hands them. A test file that mounts the
// shell puts them in place with vi.mock("<src>/frame/views", () => import("<src>/test/shellProbes")).
import { screen } from "@testing-library/react";
import type { AccountViewProps } from "../account/AccountView";
import type { Shop } from "../api/api";
import type { ShellViews } from "../frame/views";
import type { PlayViewProps } from "../play/PlayView";
import type { ShopViewProps } from "../shop/ShopView";

export const SHELL_VIEWS: ShellViews = {
  PlayView: ({ game, refresh }: PlayViewProps) => (
    <>
      <p data-testid="view">play {game.id}</p>
      <button type="button" onClick={() => refresh().catch(() => {})}>
        reload
      </button>
    </>
  ),
  ShopView: ({ shop, failed }: ShopViewProps) => (
    <p data-testid="view">shop {failed ? "failed" : (shop?.products.length ?? "none")}</p>
  ),
  AccountView: ({ catalog, gameName }: AccountViewProps) => (
    <p data-testid="view">
      account {gameName} {catalog.length}
    </p>
  ),
};

export const shownView = () => screen.queryByTestId("view")?.textContent ?? null;

export const shopReply = (game = "quenthara", n = 0): Shop => ({
  game,
  ownership_known: true,
  products: Array.from({ length: n }, (_, i) => ({
    product_id: `${game}.p${i}`,
    name: `P${i}`,
    description: null,
    kind: "one_time",
    unit_amount: 100,
    interval: null,
    badge: null,
    ownable: true,
    owned: null,
  })),
  store: null,
});

export const railButtons = (view: { container: HTMLElement }) =>
  Array.from(view.container.querySelectorAll<HTMLButtonElement>(".rail nav button"));
export const dot = (view: { container: HTMLElement }) => view.container.querySelector(".rail-game .dot");
