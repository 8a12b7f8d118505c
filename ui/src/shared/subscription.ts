import type { Unsubscribe } from "../api/api";

// Ends a launcher subscription once its registration settles; one that failed to register has
// nothing to end.
export function endWhenRegistered(subscription: Promise<Unsubscribe>) {
  subscription.then(
    (end) => end(),
    () => {},
  );
}
