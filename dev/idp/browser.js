// The test "browser": the desktop's handler for http(s) addresses in test sessions (see
// register-test-browser). It is handed the address the launcher opens, follows redirects with
// its own cookie jar, fills in the local provider's sign-in form with the test account, and
// follows the provider's redirect to wherever it leads (the launcher's loopback listener), as
// a person's browser would.
//
//   node browser.js URL
//
// NUVREK_TEST_BROWSER_ACTION picks what the "person" does on the sign-in form: "login"
// (default), "cancel", or "close" (opens the address and walks away). The account comes from
// NUVREK_IDP_USERNAME / NUVREK_IDP_PASSWORD with the provider's defaults. Each step is logged
// to standard error as "[browser] ...".
const target = process.argv[2];
const action = process.env.NUVREK_TEST_BROWSER_ACTION || 'login';
const username = process.env.NUVREK_IDP_USERNAME || 'pilot';
const password = process.env.NUVREK_IDP_PASSWORD || 'pilot-password';

const log = (line) => process.stderr.write(`[browser] ${line}\n`);

// Cookies by name and path; every cookie on the host is sent where its path matches.
const jar = new Map();
function remember(url, response) {
  for (const line of response.headers.getSetCookie()) {
    const [pair, ...attrs] = line.split(';');
    const eq = pair.indexOf('=');
    if (eq < 1) continue;
    const name = pair.slice(0, eq).trim();
    const value = pair.slice(eq + 1).trim();
    let path = '/';
    let expired = false;
    for (const attr of attrs) {
      const [k, v = ''] = attr.split('=');
      const key = k.trim().toLowerCase();
      if (key === 'path') path = v.trim() || '/';
      if (key === 'max-age' && Number(v) <= 0) expired = true;
      if (key === 'expires' && Date.parse(v) <= Date.now()) expired = true;
    }
    const key = `${url.hostname} ${path} ${name}`;
    if (expired) jar.delete(key);
    else jar.set(key, { host: url.hostname, path, name, value });
  }
}
function cookieHeader(url) {
  const out = [];
  for (const c of jar.values()) {
    const inPath = url.pathname === c.path || url.pathname.startsWith(c.path.endsWith('/') ? c.path : `${c.path}/`);
    if (c.host === url.hostname && inPath) out.push(`${c.name}=${c.value}`);
  }
  return out.join('; ');
}

const unescapeHtml = (s) => s
  .replace(/&#(\d+);/g, (_, n) => String.fromCharCode(Number(n)))
  .replace(/&amp;/g, '&').replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>');
const attr = (tag, name) => {
  const m = new RegExp(`\\s${name}="([^"]*)"`, 'i').exec(tag);
  return m ? unescapeHtml(m[1]) : undefined;
};

// The page's first form, filled in as the person would: the password field gets the password,
// the first other visible field the username, hidden fields keep their values, and the button
// whose value is the chosen action is the one pressed.
function fillForm(html, pageUrl) {
  const form = /<form\b[^>]*>/i.exec(html);
  if (!form) return undefined;
  const fields = new URLSearchParams();
  let userDone = false;
  for (const [tag] of html.matchAll(/<input\b[^>]*>/gi)) {
    const name = attr(tag, 'name');
    if (!name) continue;
    const type = (attr(tag, 'type') || 'text').toLowerCase();
    if (type === 'password') fields.set(name, password);
    else if (type === 'hidden') fields.set(name, attr(tag, 'value') ?? '');
    else if (!userDone) { fields.set(name, username); userDone = true; }
  }
  for (const [tag] of html.matchAll(/<button\b[^>]*>/gi)) {
    if (attr(tag, 'value') === action && attr(tag, 'name')) fields.set(attr(tag, 'name'), action);
  }
  const method = (attr(form[0], 'method') || 'get').toUpperCase();
  return { url: new URL(attr(form[0], 'action') || pageUrl.href, pageUrl), method, body: fields };
}

async function main() {
  if (!target) throw new Error('no address given');
  let request = { url: new URL(target), method: 'GET', body: undefined };
  let submitted = false;
  for (let hop = 0; hop < 30; hop += 1) {
    const headers = { 'User-Agent': 'nuvrek-test-browser', Accept: 'text/html' };
    const cookies = cookieHeader(request.url);
    if (cookies) headers.Cookie = cookies;
    if (request.body) headers['Content-Type'] = 'application/x-www-form-urlencoded';
    const response = await fetch(request.url, {
      method: request.method, headers, body: request.body?.toString(), redirect: 'manual',
    });
    log(`${request.method} ${request.url.origin}${request.url.pathname} -> ${response.status}`);
    remember(request.url, response);
    const location = response.headers.get('location');
    if (response.status >= 300 && response.status < 400 && location) {
      request = { url: new URL(location, request.url), method: 'GET', body: undefined };
      continue;
    }
    const html = await response.text();
    const form = !submitted && response.ok ? fillForm(html, request.url) : undefined;
    if (!form) return; // the page the flow ends on
    if (action === 'close') {
      log('closed the tab');
      return;
    }
    submitted = true;
    request = form.method === 'POST' ? form : { url: new URL(`?${form.body}`, form.url), method: 'GET' };
  }
  throw new Error('too many redirects');
}

main().catch((err) => {
  log(`failed: ${err.message}`);
  process.exit(1);
});
