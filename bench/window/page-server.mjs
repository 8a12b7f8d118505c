// Serves the launcher's built page (ui/dist) on 127.0.0.1 for a browser, as the launcher serves
// it on app://localhost: the same files, with one script of its own first, /bench-shell.js,
// that stands in for the launcher's command channel (every command answers
// null, so the page shows the sign-in screen). Prints the port.
//
//   node bench/window/page-server.mjs DIST_DIR
import { createServer } from "node:http";
import { existsSync, readFileSync } from "node:fs";
import { extname, join, normalize } from "node:path";

const [dist] = process.argv.slice(2);
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".jpg": "image/jpeg", ".webp": "image/webp", ".svg": "image/svg+xml", ".woff2": "font/woff2" };
// Every command answers null (nobody signed in), but the issuer, which is the launcher's built-in one.
const SHELL = `window.webkit = { messageHandlers: { ipc: { postMessage: async (m) => ({ ok: m.cmd === "issuer" ? "https://id.nuvrek.com/realms/nuvrek" : null }) } } };\n`;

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
