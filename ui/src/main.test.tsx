import { act } from "@testing-library/react";
import { expect, it, vi } from "vitest";

const gate = vi.hoisted(() => {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  const calls: string[] = [];
  return { open, opened, calls };
});

// The shell's modules, held back until the test lets them load.
vi.mock("./api/shellModules", () => ({
  SHELL_MODULES: {
    loadCore: async () => {
      await gate.opened;
      return {
        invoke: (cmd: string) => {
          gate.calls.push(cmd);
          return new Promise(() => {});
        },
      };
    },
    loadEvent: async () => ({ listen: () => new Promise(() => {}) }),
    loadDialog: async () => ({ open: async () => null }),
  },
}));

it("draws nothing until the launcher API exists, then the app once into #root", async () => {
  document.body.innerHTML = '<div id="root"></div><div id="other"></div>';
  await import("./main");
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
  expect(document.getElementById("root")!.childElementCount).toBe(0);
  expect(gate.calls).toEqual([]);
  await act(async () => {
    gate.open();
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
  expect(document.querySelectorAll("#root .boot")).toHaveLength(1);
  expect(document.getElementById("other")!.childElementCount).toBe(0);
  expect(gate.calls.filter((c) => c === "restore_session")).toHaveLength(1);
});
