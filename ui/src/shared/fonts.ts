// The web font's stylesheet is asked for only after the first screen is painted, so that a slow
// or unreachable font service never holds that paint back: until the font arrives (or when it
// never does) the text uses the next fonts of the family stack in base.css.
export const FONT_STYLESHEET =
  "https://fonts.googleapis.com/css2?family=Archivo:wdth,wght@62..125,400..900&display=swap";

// Adds the stylesheet's link once the next frame has been painted: the first animation-frame
// callback runs before that paint, the one it asks for runs after it.
export function loadFontAfterFirstPaint(doc: Document = document): void {
  const win = doc.defaultView;
  if (!win) return;
  win.requestAnimationFrame(() =>
    win.requestAnimationFrame(() => {
      const links = Array.from(doc.querySelectorAll("link"));
      if (links.some((l) => l.getAttribute("href") === FONT_STYLESHEET)) return;
      const link = doc.createElement("link");
      link.rel = "stylesheet";
      link.href = FONT_STYLESHEET;
      doc.head.appendChild(link);
    }),
  );
}
