// The launcher's native file dialog, used by the page as a folder picker.
import { invoke } from "./core";

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
}

// The chosen path (a list of paths with `multiple`), or null when the player cancels.
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}
