// Reference results for the URL case table, from the URL Standard's reference implementation
// (whatwg-url, pinned in tests/net/package.json; scripts/bootstrap installs it).
//   node tests/net/url_reference.mjs          prints the table with results computed now
//   node tests/net/url_reference.mjs --write  stores those results in tests/data/net/url_cases.json
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { URL, URLSearchParams } from "whatwg-url";

const tablePath = join(dirname(fileURLToPath(import.meta.url)), "..", "data", "net", "url_cases.json");
const table = JSON.parse(readFileSync(tablePath, "utf8"));

function parseUrl({ input, base }) {
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    const { href, origin, protocol, username, password, host, hostname, port, pathname, search, hash } = u;
    return { href, origin, protocol, username, password, host, hostname, port, pathname, search, hash };
  } catch {
    return { failure: true };
  }
}

// URLSearchParams drops one leading "?"; a leading "&" is an empty piece, which the parser skips.
const parseForm = (input) => [...new URLSearchParams("&" + input)];
const serializeForm = (pairs) => new URLSearchParams(pairs).toString();

const out = {
  urls: table.urls.map(({ input, base }) => ({ input, ...(base === undefined ? {} : { base }), expect: parseUrl({ input, base }) })),
  form_parse: table.form_parse.map(({ input }) => ({ input, expect: parseForm(input) })),
  form_serialize: table.form_serialize.map(({ pairs }) => ({ pairs, expect: serializeForm(pairs) })),
};

if (process.argv.includes("--write")) writeFileSync(tablePath, JSON.stringify(out, null, 1) + "\n");
else process.stdout.write(JSON.stringify(out));
