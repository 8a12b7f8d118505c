// Launcher events. The launcher delivers each event it emits by calling
// window.__nuvrek_event(name, payload); this module installs that function and hands the payload
// to every handler subscribed to the name.
import { invoke } from "./core";

export interface LauncherEvent<T> {
  event: string;
  id: number;
  payload: T;
}

type Handler = (event: LauncherEvent<unknown>) => void;

declare global {
  interface Window {
    __nuvrek_event?: (name: string, payload: unknown) => void;
  }
}

const handlers = new Map<number, { event: string; handler: Handler }>();

function deliver(name: string, payload: unknown): void {
  for (const [id, entry] of [...handlers]) {
    if (entry.event !== name) continue;
    try {
      entry.handler({ event: name, id, payload });
    } catch (failure) {
      console.error(failure);
    }
  }
}

// Subscribes to an event from every source. Resolves once the launcher has registered the
// subscription, to a function that ends it (locally at once, in the launcher when it gets there).
export async function listen<T>(event: string, handler: (event: LauncherEvent<T>) => void): Promise<() => void> {
  window.__nuvrek_event ??= deliver;
  const id = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" } });
  handlers.set(id, { event, handler: handler as Handler });
  return () => {
    if (!handlers.delete(id)) return;
    invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
  };
}
