// The views that the launcher shell hosts in its content area and above it. The shell draws them
// from this table so that its tests can put probes in their places (test/shellProbes.tsx); a
// view missing from the table leaves its place empty. Each view declares its own props.
import type { ComponentType } from "react";
import { AccountView, type AccountViewProps } from "../account/AccountView";
import { CheckoutBanner, type CheckoutBannerProps } from "../checkout/CheckoutBanner";
import { PlayView, type PlayViewProps } from "../play/PlayView";
import { ShopView, type ShopViewProps } from "../shop/ShopView";

export interface ShellViews {
  PlayView?: ComponentType<PlayViewProps>;
  ShopView?: ComponentType<ShopViewProps>;
  AccountView?: ComponentType<AccountViewProps>;
  CheckoutBanner?: ComponentType<CheckoutBannerProps>;
}

export const SHELL_VIEWS: ShellViews = { PlayView, ShopView, AccountView, CheckoutBanner };
