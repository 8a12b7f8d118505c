import { act, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode, useCallback, useState } from "react";
import { describe, expect, it } from "vitest";
import type { AvailableBuild, LibraryEntry } from "../api/api";
import { useInstalls } from "./useInstalls";
import { buildLine, buildStatus, installPercent, PlayView } from "./PlayView";
import { FakeApi, flush } from "../test/fakeApi";
import { entry } from "../test/render";

const notInstalled = entry({ installed: false, install_dir: null, installed_version: null, installed_build: null });
const progress = (done: number, total: number, game = "quenthara") => ({ game, done_bytes: done, total_bytes: total });

// The view as the shell hosts it: the library reload stores the new entry, the installs
// outlive the view, and "switch tab" unmounts and remounts it.
function Host({ fake, initial }: { fake: FakeApi; initial: LibraryEntry }) {
  const [game, setGame] = useState(initial);
  const [shown, setShown] = useState(true);
  const refresh = useCallback(
    () =>
      fake.api.library().then((list) => {
        setGame(list[0]);
        return list;
      }),
    [fake],
  );
  const installs = useInstalls(fake.api, refresh);
  return (
    <>
      <button type="button" onClick={() => setShown((s) => !s)}>
        switch tab
      </button>
      {shown && <PlayView api={fake.api} game={game} refresh={refresh} installs={installs} />}
    </>
  );
}

async function mount(game: LibraryEntry, available: AvailableBuild | null = null) {
  const fake = new FakeApi();
  const view = render(
    <StrictMode>
      <Host fake={fake} initial={game} />
    </StrictMode>,
  );
  await fake.registerAll();
  // Strict mode checks twice on mount; the answers are the same.
  while (fake.pending.some((c) => c.op === "gameAvailable")) await fake.next("gameAvailable").resolve(available);
  return { fake, view };
}

const row = (view: { container: HTMLElement }) =>
  Array.from(view.container.querySelectorAll(".play-row button, .play-row [role=progressbar]")).map((el) =>
    el.getAttribute("role") === "progressbar"
      ? `bar ${el.getAttribute("aria-valuenow")}`
      : `${el.textContent}${(el as HTMLButtonElement).disabled ? " (disabled)" : ""}`,
  );
const buildText = (view: { container: HTMLElement }) =>
  view.container.querySelector(".build-line")?.textContent ?? null;
const barText = (view: { container: HTMLElement }) => view.container.querySelector(".install-progress p")?.textContent;
const alertText = () => screen.queryByRole("alert")?.textContent ?? null;
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
// The folder shown by Change folder's tooltip, which the button names as its description.
const folderTip = () => {
  const button = screen.getByRole("button", { name: "Change folder" });
  expect(button.getAttribute("title")).toBeNull();
  const tip = document.getElementById(button.getAttribute("aria-describedby") ?? "");
  expect(tip?.getAttribute("role")).toBe("tooltip");
  return tip?.textContent ?? null;
};
const switchTab = () => act(async () => click("switch tab"));

describe("build status and build line", () => {
  const live = (over: Partial<LibraryEntry>) => entry({ channel: "live", ...over });
  it.each([
    [
      "both builds unknown",
      live({ installed_build: null }),
      { version: "1.5", build: null },
      "unknown",
      "Installed: 1.4.0 · Live channel: 1.5",
    ],
    [
      "installed build unknown",
      live({ installed_build: null }),
      { version: "1.5", build: 3 },
      "newer",
      "Installed: 1.4.0 · Live channel: 1.5 (build 3) · update available",
    ],
    [
      "offered build unknown",
      live({}),
      { version: "1.5", build: null },
      "unknown",
      "Installed: 1.4.0 (build 140) · Live channel: 1.5",
    ],
    [
      "newer",
      live({ installed_version: "1.4.2", installed_build: 118 }),
      { version: "1.4.3", build: 121 },
      "newer",
      "Installed: 1.4.2 (build 118) · Live channel: 1.4.3 (build 121) · update available",
    ],
    [
      "equal",
      live({}),
      { version: "1.4.0", build: 140 },
      "current",
      "Installed: 1.4.0 (build 140) · Live channel: 1.4.0 (build 140) · up to date",
    ],
    [
      "older offered",
      live({}),
      { version: "1.3", build: 120 },
      "current",
      "Installed: 1.4.0 (build 140) · Live channel: 1.3 (build 120) · up to date",
    ],
    [
      "no version, no build",
      live({ installed_version: null, installed_build: null }),
      null,
      null,
      "Installed: version unknown",
    ],
    [
      "empty version, no build",
      live({ installed_version: "", installed_build: null }),
      null,
      null,
      "Installed: version unknown",
    ],
    [
      "no version, build 7",
      live({ installed_version: null, installed_build: 7 }),
      null,
      null,
      "Installed: unknown version (build 7)",
    ],
    // An empty version reads like a missing one: no double space.
    [
      "empty version, build 7",
      live({ installed_version: "", installed_build: 7 }),
      null,
      null,
      "Installed: unknown version (build 7)",
    ],
    [
      "empty channel",
      live({ channel: "" }),
      { version: "2", build: 141 },
      "newer",
      "Installed: 1.4.0 (build 140) · Channel: 2 (build 141) · update available",
    ],
    [
      "other channel",
      live({ channel: "ptr" }),
      { version: "2", build: 140 },
      "current",
      "Installed: 1.4.0 (build 140) · Ptr channel: 2 (build 140) · up to date",
    ],
  ] as const)("%s", (_, game, available, status, line) => {
    if (available !== null) expect(buildStatus(game, available)).toBe(status);
    expect(buildLine(game, available)).toBe(line);
  });
});

describe("install percentage", () => {
  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [1, 8, 13],
    // Exact halves round up; done / total × 100 would give 14.499… here.
    [29, 200, 15],
    [57, 200, 29],
    [1_234_567_890, 2_500_000_000, 49],
    [9, 8, 100],
    [8, 8, 100],
  ])("%d of %d is %d%%", (done, total, pct) => {
    expect(installPercent(done, total)).toBe(pct);
  });
});

describe("play view", () => {
  it("lays out the hero: eyebrow, hidden heading, pitch, row", async () => {
    const { view } = await mount(entry());
    const hero = view.container.querySelector(".hero.hero-quenthara > .hero-copy")!;
    expect(Array.from(hero.children).map((c) => `${c.tagName} ${c.className}`)).toEqual([
      "P eyebrow",
      "H1 sr-only",
      "P muted",
      "DIV play-row",
      "P muted small build-line",
    ]);
    expect(hero.children[0].textContent).toBe("Space sandbox MMO");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Quenthara");
    expect(hero.children[2].textContent).toBe("You'll be signed in automatically and dropped into your last pilot.");
  });

  it.each([
    ["not installed, no folder", notInstalled, null, ["Install", "or locate game on your disk"], null],
    // A remembered folder that does not hold the game offers no "Change folder".
    [
      "not installed, folder remembered",
      { ...notInstalled, install_dir: "/games/empty" },
      { version: "1.5", build: 150 },
      ["Install", "or locate game on your disk"],
      null,
    ],
    [
      "installed, up to date",
      entry(),
      { version: "1.4.0", build: 140 },
      ["Play", "Change folder"],
      "Installed: 1.4.0 (build 140) · Live channel: 1.4.0 (build 140) · up to date",
    ],
    [
      "installed, newer build",
      entry(),
      { version: "1.5", build: 150 },
      ["Play", "Update", "Change folder"],
      "Installed: 1.4.0 (build 140) · Live channel: 1.5 (build 150) · update available",
    ],
    ["installed, nothing offered", entry(), null, ["Play", "Change folder"], "Installed: 1.4.0 (build 140)"],
    ["installed, empty folder text", entry({ install_dir: "" }), null, ["Play"], "Installed: 1.4.0 (build 140)"],
    // An install that did not finish is finished first, whatever the channel offers.
    [
      "unfinished install, newer build",
      entry({ unfinished: true, installed_version: null, installed_build: null }),
      { version: "1.5", build: 150 },
      ["Update", "Change folder"],
      "Installed: version unknown · Live channel: 1.5 (build 150) · update available",
    ],
    [
      "unfinished install, nothing offered",
      entry({ unfinished: true, installed_version: null, installed_build: null }),
      null,
      ["Update", "Change folder"],
      "Installed: version unknown",
    ],
    [
      "running, newer build",
      entry({ running: true }),
      { version: "1.5", build: 150 },
      ["Running (disabled)", "Change folder (disabled)"],
      "Installed: 1.4.0 (build 140) · Live channel: 1.5 (build 150) · update available",
    ],
  ] as const)("%s", async (_, game, available, buttons, line) => {
    const { view } = await mount(game, available);
    expect(row(view)).toEqual(buttons);
    expect(buildText(view)).toBe(line);
    if (game.installed && game.install_dir) expect(folderTip()).toBe(game.install_dir);
    else expect(screen.queryByRole("tooltip", { hidden: true })).toBeNull();
    const primary = view.container.querySelector(".play-row .btn.primary.play");
    expect(primary?.textContent).toBe(buttons[0].replace(" (disabled)", ""));
  });

  it("asks for the offered build again when the installed build changes and drops stale answers", async () => {
    const { fake, view } = await mount(entry({ installed_build: null }));
    click("Change folder");
    await flush();
    await fake.next("chooseDirectory").resolve("/games/q2");
    await fake.next("setInstallDir").resolve(true);
    await fake.next("library").resolve([entry({ installed_build: 150, installed_version: "1.5" })]);
    // The newer check is still open: an answer to an older one would change nothing.
    expect(fake.pending.filter((c) => c.op === "gameAvailable").length).toBeGreaterThan(0);
    expect(buildText(view)).toBe("Installed: 1.5 (build 150)");
    while (fake.pending.some((c) => c.op === "gameAvailable"))
      await fake.next("gameAvailable").resolve({ version: "1.5", build: 150 });
    expect(buildText(view)).toBe("Installed: 1.5 (build 150) · Live channel: 1.5 (build 150) · up to date");
    expect(fake.all.filter((c) => c.op === "gameAvailable").every((c) => c.args[0] === "quenthara")).toBe(true);
  });

  it("a rejected check counts as nothing offered", async () => {
    const fake = new FakeApi();
    const view = render(<Host fake={fake} initial={entry()} />);
    await fake.registerAll();
    await fake.next("gameAvailable").reject("no");
    expect(row(view)).toEqual(["Play", "Change folder"]);
    expect(buildText(view)).toBe("Installed: 1.4.0 (build 140)");
  });

  it("installs: preparing, the payloads' progress, reload, then Play with the new build line", async () => {
    const { fake, view } = await mount(notInstalled, { version: "1.5", build: 150 });
    click("Install");
    await flush();
    expect(fake.next("installGame").args).toEqual(["quenthara"]);
    expect(row(view)).toEqual(["bar 0"]);
    expect(barText(view)).toBe("Preparing the download…");
    await fake.emit("onInstall", progress(0, 2_500_000_000));
    expect(barText(view)).toBe("Installing… 0% · 0.0 GB of 2.5 GB");
    await fake.emit("onInstall", progress(1_234_567_890, 2_500_000_000, "other"));
    expect(row(view)).toEqual(["bar 0"]);
    await fake.emit("onInstall", progress(1_234_567_890, 2_500_000_000));
    expect(row(view)).toEqual(["bar 49"]);
    expect(barText(view)).toBe("Installing… 49% · 1.2 GB of 2.5 GB");
    const fill = view.container.querySelector<HTMLElement>(".install-progress .bar > span")!;
    expect(fill.style.width).toBe("49%");
    expect(screen.getByRole("progressbar").getAttribute("aria-label")).toBe("Installing Quenthara");
    await fake.emit("onInstall", progress(2_500_000_000, 2_500_000_000));
    await fake.next("installGame").resolve(null);
    // The bar stays until the library has been reloaded, then the row shows Play at once.
    expect(row(view)).toEqual(["bar 100"]);
    await fake
      .next("library")
      .resolve([entry({ installed_version: "1.5", installed_build: 150, install_dir: "/games/q" })]);
    expect(row(view)).toEqual(["Play", "Change folder"]);
    expect(alertText()).toBeNull();
  });

  it.each([
    ["the install", "installGame", "Quenthara is already installing.", 0],
    ["the reload", "library", "You're signed out. Sign in to continue.", 1],
  ] as const)("a failure of %s shows its text and the row as the library last was", async (_, op, text, reloads) => {
    const { fake, view } = await mount(notInstalled);
    click("Install");
    await flush();
    if (op === "library") await fake.next("installGame").resolve(null);
    await fake.next(op).reject(text);
    expect(fake.count("library")).toBe(reloads);
    expect(row(view)).toEqual(["Install", "or locate game on your disk"]);
    expect(alertText()).toBe(text);
    // The next action clears the line.
    click("Install");
    expect(alertText()).toBeNull();
  });

  it("a view made during an install shows its bar, learns its end and its failure", async () => {
    const { fake, view } = await mount(entry(), { version: "1.5", build: 150 });
    click("Update");
    await flush();
    await fake.emit("onInstall", progress(0, 800));
    await fake.emit("onInstall", progress(200, 800));
    await switchTab();
    expect(view.container.querySelector(".hero")).toBeNull();
    await fake.emit("onInstall", progress(400, 800));
    await switchTab();
    while (fake.pending.some((c) => c.op === "gameAvailable"))
      await fake.next("gameAvailable").resolve({ version: "1.5", build: 150 });
    expect(row(view)).toEqual(["bar 50", "Change folder (disabled)"]);
    await fake.emit("onInstall", progress(600, 800));
    expect(row(view)).toEqual(["bar 75", "Change folder (disabled)"]);
    await fake
      .next("installGame")
      .reject("Couldn't write to the install folder: No space left on device (os error 28)");
    expect(row(view)).toEqual(["Play", "Update", "Change folder"]);
    expect(alertText()).toBe("Couldn't write to the install folder: No space left on device (os error 28)");
  });

  it("after an install ends, payloads count again only from the next install's first", async () => {
    const { fake, view } = await mount(notInstalled);
    click("Install");
    await flush();
    await fake.emit("onInstall", progress(0, 10));
    await fake.emit("onInstall", progress(10, 10));
    await fake.next("installGame").resolve(null);
    await fake.next("library").resolve([entry()]);
    expect(row(view)).toEqual(["Play", "Change folder"]);
    await fake.emit("onInstall", progress(10, 10));
    expect(row(view)).toEqual(["Play", "Change folder"]);
    // An install this page did not start (another page's) shows from its first payload and
    // ends with its last, after a reload.
    await fake.emit("onInstall", progress(0, 10));
    expect(row(view)).toEqual(["bar 0", "Change folder (disabled)"]);
    await fake.emit("onInstall", progress(10, 10));
    expect(row(view)).toEqual(["bar 100", "Change folder (disabled)"]);
    await fake.next("library").resolve([entry()]);
    expect(row(view)).toEqual(["Play", "Change folder"]);
  });

  it("locating: a cancelled or empty choice calls nothing else and clears the line", async () => {
    const { fake } = await mount(notInstalled);
    click("Install");
    await flush();
    await fake.next("installGame").reject("Couldn't reach the download server. Check your connection and try again.");
    for (const answer of [null, ""]) {
      click("or locate game on your disk");
      expect(alertText()).toBeNull();
      await flush();
      expect(fake.next("chooseDirectory").args).toEqual(["Where is Quenthara installed?"]);
      await fake.next("chooseDirectory").resolve(answer);
    }
    expect(fake.count("setInstallDir")).toBe(0);
    expect(fake.count("library")).toBe(0);
  });

  it("a folder the picker refuses, or a failing picker, shows the picker's text and stores nothing", async () => {
    const { fake } = await mount(notInstalled);
    for (const text of [
      "The launcher can't use that folder: its name isn't valid UTF-8 text. Rename it or choose another folder.",
      "the picker failed",
    ]) {
      click("or locate game on your disk");
      expect(alertText()).toBeNull();
      await flush();
      await fake.next("chooseDirectory").reject(text);
      expect(alertText()).toBe(text);
    }
    expect(fake.count("setInstallDir")).toBe(0);
    expect(fake.count("library")).toBe(0);
  });

  it.each([
    ["holds the game", true, ["Play", "Change folder"], null],
    ["lacks the game", false, ["Install", "or locate game on your disk"], "That folder doesn't contain Quenthara."],
  ])("locating a folder that %s stores it and reloads", async (_, found, buttons, line) => {
    const { fake, view } = await mount(notInstalled);
    click("or locate game on your disk");
    await flush();
    await fake.next("chooseDirectory").resolve("/mnt/games/Quenthara");
    expect(fake.next("setInstallDir").args).toEqual(["quenthara", "/mnt/games/Quenthara"]);
    await fake.next("setInstallDir").resolve(found);
    expect(alertText()).toBeNull();
    const reloaded = found
      ? entry({ install_dir: "/mnt/games/Quenthara" })
      : { ...notInstalled, install_dir: "/mnt/games/Quenthara" };
    await fake.next("library").resolve([reloaded]);
    expect(row(view)).toEqual(buttons);
    expect(alertText()).toBe(line);
  });

  it("Change folder's tooltip follows the row: the new folder after a change, gone with the button", async () => {
    const { fake } = await mount(entry({ install_dir: "/games/old" }));
    expect(folderTip()).toBe("/games/old");
    click("Change folder");
    await flush();
    await fake.next("chooseDirectory").resolve("/mnt/games/Quenthara");
    await fake.next("setInstallDir").resolve(true);
    await fake.next("library").resolve([entry({ install_dir: "/mnt/games/Quenthara" })]);
    expect(folderTip()).toBe("/mnt/games/Quenthara");
    click("Change folder");
    await flush();
    await fake.next("chooseDirectory").resolve("/games/empty");
    await fake.next("setInstallDir").resolve(false);
    await fake.next("library").resolve([{ ...notInstalled, install_dir: "/games/empty" }]);
    expect(screen.queryByRole("tooltip", { hidden: true })).toBeNull();
    expect(screen.queryByText("/mnt/games/Quenthara")).toBeNull();
  });

  it("a failed save of the folder shows its text and reloads nothing", async () => {
    const { fake } = await mount(entry());
    click("Change folder");
    await flush();
    await fake.next("chooseDirectory").resolve("/ro/games");
    await fake.next("setInstallDir").reject("Permission denied (os error 13)");
    expect(alertText()).toBe("Permission denied (os error 13)");
    expect(fake.count("library")).toBe(0);
  });

  it("play: disabled while pending, the launcher's text on failure, enabled again", async () => {
    const { fake, view } = await mount(entry());
    click("Play");
    await flush();
    expect(fake.next("launch").args).toEqual(["quenthara"]);
    expect(row(view)).toEqual(["Play (disabled)", "Change folder"]);
    await fake.next("launch").reject("Quenthara is not where it was installed: /games/quenthara/Quenthara.x86_64");
    expect(row(view)).toEqual(["Play", "Change folder"]);
    expect(alertText()).toBe("Quenthara is not where it was installed: /games/quenthara/Quenthara.x86_64");
    await fake.next("library").reject("The launcher is busy");
    // A failed reload keeps the launch's text.
    expect(alertText()).toBe("Quenthara is not where it was installed: /games/quenthara/Quenthara.x86_64");
    click("Play");
    expect(alertText()).toBeNull();
    await flush();
    await fake.next("launch").resolve(null);
    expect(row(view)).toEqual(["Play", "Change folder"]);
    // A launch that succeeded reloads nothing: the game's events move the row.
    expect(fake.count("library")).toBe(1);
  });

  it("a failed launch reloads the library, so the row shows what the folder holds now", async () => {
    const { fake, view } = await mount(entry(), { version: "1.4.0", build: 140 });
    expect(buildText(view)).toBe("Installed: 1.4.0 (build 140) · Live channel: 1.4.0 (build 140) · up to date");
    click("Play");
    await flush();
    await fake.next("launch").reject("Quenthara is not where it was installed: /games/quenthara/Quenthara.x86_64");
    // The executable is gone; the folder stays remembered.
    await fake.next("library").resolve([{ ...notInstalled, install_dir: "/games/quenthara" }]);
    expect(row(view)).toEqual(["Install", "or locate game on your disk"]);
    expect(buildText(view)).toBeNull();
    expect(alertText()).toBe("Quenthara is not where it was installed: /games/quenthara/Quenthara.x86_64");
  });
});
