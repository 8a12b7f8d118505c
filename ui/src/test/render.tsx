import { render } from "@testing-library/react";
import { StrictMode } from "react";
import { App } from "../frame/App";
import type { Identity, LibraryEntry } from "../api/api";
import { FakeApi, flush } from "./fakeApi";

export const PILOT: Identity = { subject: "u-1", display_name: "Mira Okonkwo", email: "mira@example.com" };

export function entry(overrides: Partial<LibraryEntry> = {}): LibraryEntry {
  return {
    id: "quenthara",
    name: "Quenthara",
    installed: true,
    unfinished: false,
    install_dir: "/games/quenthara",
    running: false,
    installed_version: "1.4.0",
    installed_build: 140,
    channel: "live",
    ...overrides,
  };
}

// The page renders App in strict mode; the tests do the same.
export async function mountApp(fake = new FakeApi()) {
  fake.auto.set("launcherUpdate", null);
  const view = render(
    <StrictMode>
      <App api={fake.api} />
    </StrictMode>,
  );
  await flush();
  return { fake, view };
}

// An App that has restored `account` and shows the launcher shell.
export async function mountShell(account: Identity = PILOT) {
  const { fake, view } = await mountApp();
  await fake.next("restoreSession").resolve(account);
  await fake.registerAll();
  return { fake, view };
}
