// Keyboard focus cycles within the page, as in any application window: Tab on the page's last
// control goes to its first, Shift+Tab on the first to the last. Left to the web view, focus
// would leave the page for the window around it, where no key reaches the page again.
import { useEffect } from "react";
import { tabbable, type CheckOptions } from "tabbable";

export function wrapFocus(event: KeyboardEvent, root: Element, options: CheckOptions = {}) {
  // WebKitGTK gives Shift+Tab (GDK's ISO_Left_Tab) the key "Unidentified"; its code is "Tab".
  const tab = event.key === "Tab" || event.code === "Tab";
  if (!tab || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  // Controls that are hidden, disabled or inert (behind the update cover) take no focus.
  const order = tabbable(root, options);
  if (order.length === 0) return;
  const first = order[0];
  const last = order[order.length - 1];
  const active = document.activeElement;
  const inOrder = active !== null && order.includes(active as HTMLElement);
  if (event.shiftKey && (active === first || !inOrder)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !inOrder)) {
    event.preventDefault();
    first.focus();
  }
}

// Wraps focus within the whole document for as long as the calling component is mounted.
export function useFocusWrap() {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => wrapFocus(event, document.body);
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
}
