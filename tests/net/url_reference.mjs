// Reference results for the URL case table, from Node's built-in URL and URLSearchParams, with the
// entries where the URL Standard has since changed pinned by hand (PINNED below).
//   node tests/net/url_reference.mjs          prints the table with results computed now
//   node tests/net/url_reference.mjs --write  stores those results in tests/data/net/url_cases.json
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

const tablePath = join(dirname(fileURLToPath(import.meta.url)), "..", "data", "net", "url_cases.json");
const table = JSON.parse(readFileSync(tablePath, "utf8"));

// Node 20's URL predates two changes of 2025 to the URL Standard: "^" (U+005E) is in the path
// percent-encode set, and in an opaque path a space right before "?" or "#" is written "%20" (so that
// opaque paths read back the same). For the inputs they touch, the fields that change are worked out
// here from the standard's text; the other fields still come from Node. A Node that has the changes
// gives the same results.
const PINNED = [
  { input: 'http://a/ a"b<c>d`e{f}g|h^i', href: "http://a/%20a%22b%3Cc%3Ed%60e%7Bf%7Dg|h%5Ei", pathname: "/%20a%22b%3Cc%3Ed%60e%7Bf%7Dg|h%5Ei" },
  { input: "sc://h/a^b", href: "sc://h/a%5Eb", pathname: "/a%5Eb" },
  { input: "sc:/a^b", href: "sc:/a%5Eb", pathname: "/a%5Eb" },
  { input: "^x", base: "http://h/a/b", href: "http://h/a/%5Ex", pathname: "/a/%5Ex" },
  { input: "file:///C:/a^b", href: "file:///C:/a%5Eb", pathname: "/C:/a%5Eb" },
  { input: "http://h/%5E^", href: "http://h/%5E%5E", pathname: "/%5E%5E" },
  { input: "non-special:opaque  ?hi", href: "non-special:opaque %20?hi", pathname: "opaque %20" },
  { input: "sc:a #f", href: "sc:a%20#f", pathname: "a%20" },
  { input: "sc:a \t?x", href: "sc:a%20?x", pathname: "a%20" },
  { input: "sc:a ?b c#d e", href: "sc:a%20?b%20c#d%20e", pathname: "a%20" },
  { input: "sc:a  #", href: "sc:a %20#", pathname: "a %20" },
  { input: "sc: ?x", href: "sc:%20?x", pathname: "%20" },
  { input: "javascript:x ?y", href: "javascript:x%20?y", pathname: "x%20" },
  { input: "mailto:a ?subject=x", href: "mailto:a%20?subject=x", pathname: "a%20" },
  { input: "data:text/plain,a #b", href: "data:text/plain,a%20#b", pathname: "text/plain,a%20" },
];
const pinKey = ({ input, base }) => JSON.stringify([input, base ?? null]);
const pins = new Map(PINNED.map(({ input, base, ...fields }) => [pinKey({ input, base }), fields]));

const expected = (c) => {
  const result = parseUrl(c);
  const pin = pins.get(pinKey(c));
  return pin && !result.failure ? { ...result, ...pin } : result;
};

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
  urls: table.urls.map(({ input, base }) => ({ input, ...(base === undefined ? {} : { base }), expect: expected({ input, base }) })),
  form_parse: table.form_parse.map(({ input }) => ({ input, expect: parseForm(input) })),
  form_serialize: table.form_serialize.map(({ pairs }) => ({ pairs, expect: serializeForm(pairs) })),
};

if (process.argv.includes("--write")) writeFileSync(tablePath, JSON.stringify(out, null, 1) + "\n");
else process.stdout.write(JSON.stringify(out));
