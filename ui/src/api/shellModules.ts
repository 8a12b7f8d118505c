// The shell's page-side modules, each its own file, fetched only when the page starts.
import type { Invoke, Listen, Open, ShellModules } from "./api";

export const SHELL_MODULES: ShellModules = {
  loadCore: () => import("../shell/core") as Promise<{ invoke: Invoke }>,
  loadEvent: () => import("../shell/event") as Promise<{ listen: Listen }>,
  loadDialog: () => import("../shell/dialog") as Promise<{ open: Open }>,
};
