// The views that the launcher shell hosts, with the props it hands them. Each view
// registers its component here; a view not yet registered leaves its place empty.
import type { ComponentType } from "react";
import type { Identity, LauncherApi, LibraryEntry, Shop, ShopProduct, Storefront } from "./api";
import { CheckoutBanner } from "./CheckoutBanner";
import { InGameStore } from "./InGameStoreView";
import { AccountView } from "./AccountView";
import { ShopView } from "./ShopView";
import type { InstallTracker } from "./installs";
import { PlayView } from "./PlayView";

export interface CheckoutBannerState {
  id: string;
  phase: string;
  // Set when the status poll used up its passes while the banner showed this checkout.
  stalled?: boolean;
}

export interface PlayViewProps {
  api: LauncherApi;
  game: LibraryEntry;
  refresh: () => Promise<LibraryEntry[]>;
  // The shell's installs, by game: the bar and the end of an install outlive the view.
  installs: InstallTracker;
}

export interface ShopViewProps {
  api: LauncherApi;
  game: LibraryEntry;
  shop: Shop | null;
  failed: boolean;
  onRetry: () => Promise<void>;
  onStarted: (checkoutId: string) => void;
}

export interface AccountViewProps {
  api: LauncherApi;
  account: Identity;
  catalog: ShopProduct[];
  gameName: string;
}

export interface CheckoutBannerProps {
  checkout: CheckoutBannerState;
  gameName: string;
  onDismiss: () => void;
}

// The pilot's in-game store, drawn by the Shop view at its foot.
export interface InGameStoreProps {
  gameName: string;
  store: Storefront | null;
  honorsOwned: boolean;
}

export interface ShellViews {
  PlayView?: ComponentType<PlayViewProps>;
  ShopView?: ComponentType<ShopViewProps>;
  AccountView?: ComponentType<AccountViewProps>;
  CheckoutBanner?: ComponentType<CheckoutBannerProps>;
  InGameStore?: ComponentType<InGameStoreProps>;
}

export const SHELL_VIEWS: ShellViews = { PlayView, ShopView, AccountView, CheckoutBanner, InGameStore };
