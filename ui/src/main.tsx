import "./base.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createLauncherApi } from "./api/api";
import { SHELL_MODULES } from "./api/shellModules";
import { App } from "./frame/App";
import { loadFontAfterFirstPaint } from "./shared/fonts";

// Nothing is drawn until the launcher API exists; if it cannot be built the window stays empty.
createLauncherApi(SHELL_MODULES).then((api) => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App api={api} />
    </StrictMode>,
  );
  loadFontAfterFirstPaint();
});
