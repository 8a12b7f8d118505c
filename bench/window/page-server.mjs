// Serves the launcher's built page (ui/dist) on 127.0.0.1 for a browser, as the launcher serves
// it on app://localhost: the same files, with one script of its own first, /bench-shell.js,
// that stands in for the launcher's command channel. VIEW=signin (the default): every command
// answers null, so the page shows the sign-in screen; VIEW=play or shop: the local provider's
// test account is signed in and the library holds the one game, not installed, as the launcher
// answers with the local provider and pay service (their replies in the file REPLIES) and no game service. Prints the port.
//
//   VIEW=play node bench/window/page-server.mjs DIST_DIR
import { createServer } from "node:http";
import { existsSync, readFileSync } from "node:fs";
import { extname, join, normalize } from "node:path";

const [dist] = process.argv.slice(2);
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".jpg": "image/jpeg", ".webp": "image/webp", ".svg": "image/svg+xml", ".woff2": "font/woff2" };
const signedIn = (process.env.VIEW ?? "signin") !== "signin";
const REPLIES = {
  issuer: "https://id.nuvrek.com/realms/nuvrek",
  ...(signedIn && {
    restore_session: { subject: "pilot", display_name: "Ada Pilot", email: null },
    library: [{ id: "quenthara", name: "Quenthara", installed: false, unfinished: false, install_dir: null,
      running: false, installed_version: null, installed_build: null, channel: "live" }],
  }),
  // Further replies (the pay service's, for the signed-in views) from the file REPLIES names.
  ...(process.env.REPLIES && JSON.parse(readFileSync(process.env.REPLIES, "utf8"))),
};
// Every other command answers null.
const SHELL = `const replies = ${JSON.stringify(REPLIES)};\n` +
  `window.webkit = { messageHandlers: { ipc: { postMessage: async (m) => ({ ok: replies[m.cmd] ?? null }) } } };\n`;

createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
  if (path === "/bench-shell.js") {
    res.writeHead(200, { "content-type": "text/javascript" }).end(SHELL);
    return;
  }
  const file = join(dist, path === "/" ? "index.html" : path);
  if (!file.startsWith(dist) || !existsSync(file)) {
    res.writeHead(404).end();
    return;
  }
  let body = readFileSync(file);
  if (extname(file) === ".html") body = body.toString().replace("<head>", '<head><script src="/bench-shell.js"></script>');
  res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
  res.end(body);
}).listen(0, "127.0.0.1", function () {
  console.log(this.address().port);
});
