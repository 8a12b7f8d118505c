// The shell's page-side modules, bundled for the shell tests' stand-in page.
import { invoke } from "../../../../ui/src/shell/core";
import { open } from "../../../../ui/src/shell/dialog";
import { listen } from "../../../../ui/src/shell/event";

Object.assign(window, { shell: { invoke, listen, open } });
document.body.dataset.ready = "yes";
