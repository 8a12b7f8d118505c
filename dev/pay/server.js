// A local stand-in for the maker's pay service, for development runs and tests. It speaks the
// launcher's side of the service:
//   GET  /v1/shop/{game}        the game's products, what the player owns, the pilot's in-game store
//   POST /v1/checkout           {"game", "product_id"} -> {"checkout_session_id", "url"}
//   GET  /v1/checkout/{id}      the session's status: open, paid, delivered, failed, expired
//   GET  /v1/purchases          {"purchases": [...]}, newest first
//   GET  /v1/subscriptions      {"subscriptions": [...]}
//   POST /v1/billing-portal     {"url"}: a page of this server where renewal is turned off or on
// and the pages a checkout window shows: /checkout/pay/{id} (a form with "Pay" and "Cancel"),
// which leads to /checkout/complete or /checkout/cancelled.
//
// Every /v1/ request needs "Authorization: Bearer {access token}"; the token is checked at the
// local identity provider's introspection endpoint (RFC 7662) and names the player by its `sub`.
//
//   node server.js --issuer URL [--port N] [--host 127.0.0.1] [--data-dir DIR]
//
// Listens on 127.0.0.1 (port 0, the default, lets the system choose) and prints one JSON line on
// standard output once it is ready: {"base": "http://127.0.0.1:N", "port": N}. Without
// --data-dir everything lives in memory (tests); with it the players' purchases are kept there.
// Settings (environment, with these defaults): NUVREK_IDP_PAY_CLIENT_ID nuvrek-pay,
// NUVREK_IDP_PAY_CLIENT_SECRET pay-service-secret (the provider's client for introspection).
//
// For tests, below /_dev/ (no token needed):
//   GET    /_dev/log      every request to /v1/ and /checkout/ as received: method, target, the
//                         header lines as sent (names and values unchanged, in order), the body
//                         as base64, and the player when the token was good
//   DELETE /_dev/log      empties the log
//   POST   /_dev/faults   {"faults": [fault...]} replaces the fault switches; a fault is
//                         {"method"?, "path", "status", "body"?, "content_type"?, "times"?,
//                          "truncate"?, "hang"?, "delay_ms"?, "deliver"?}: the next `times`
//                         (default: every) requests whose path (before "?") equals `path` get
//                         `status` with `body` (text, sent as it is) before any token check;
//                         "truncate": true announces more bytes than it sends and breaks the
//                         connection; "hang": true never answers; "delay_ms": N holds the request
//                         N milliseconds before it is answered (by `status` when given, else as
//                         usual). A fault with "deliver": "failed" (and no status) makes the next
//                         paid checkouts fail instead of being delivered.
//   POST   /_dev/state    {"sub", "owned": {product_id: Owned}, "subscriptions": [...],
//                         "purchases": [...], "marks_balance"?} sets what a player holds
//   GET    /_dev/sessions the checkout sessions, for tests that pay without a window
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { STOREFRONT, publicProduct, shopProducts } from './catalog.js';

const { values: args } = parseArgs({
  options: {
    port: { type: 'string', default: '0' },
    host: { type: 'string', default: '127.0.0.1' },
    issuer: { type: 'string' },
    'data-dir': { type: 'string' },
  },
});
if (!args.issuer) {
  console.error('[pay] --issuer is required (the local identity provider, dev/idp)');
  process.exit(2);
}
const env = (name, fallback) => process.env[name] || fallback;
const INTROSPECT = {
  url: `${args.issuer.replace(/\/+$/, '')}/protocol/openid-connect/token/introspect`,
  client_id: env('NUVREK_IDP_PAY_CLIENT_ID', 'nuvrek-pay'),
  client_secret: env('NUVREK_IDP_PAY_CLIENT_SECRET', 'pay-service-secret'),
};
const SESSION_TTL = 30 * 60; // seconds an unpaid checkout session stays open
const DELIVERY_DELAY_MS = 1500; // a paid session is delivered this long after payment
const MONTH = 30 * 24 * 3600;
const MAX_BODY = 64 * 1024;

const now = () => Math.floor(Date.now() / 1000);
const newId = (prefix) => `${prefix}_${randomBytes(12).toString('base64url').replace(/[-_]/g, 'x')}`;
const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
const usd = (cents) => `$${Math.floor(cents / 100)}.${String(cents % 100).padStart(2, '0')}`;

// ---- State ------------------------------------------------------------------------------------

const dataFile = args['data-dir'] && path.join(path.resolve(args['data-dir']), 'players.json');
// sub -> { owned: {product_id: Owned}, subscriptions: [...], purchases: [...], marks_balance }
const players = new Map();
if (dataFile && fs.existsSync(dataFile)) {
  for (const [sub, p] of Object.entries(JSON.parse(fs.readFileSync(dataFile, 'utf8')))) players.set(sub, p);
}
function save() {
  if (!dataFile) return;
  fs.mkdirSync(path.dirname(dataFile), { recursive: true, mode: 0o700 });
  const tmp = `${dataFile}.tmp`;
  const fd = fs.openSync(tmp, 'w', 0o600);
  try {
    fs.writeSync(fd, JSON.stringify(Object.fromEntries(players)));
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(tmp, dataFile);
}
function player(sub) {
  if (!players.has(sub)) players.set(sub, { owned: {}, subscriptions: [], purchases: [], marks_balance: 2450 });
  return players.get(sub);
}

const sessions = new Map(); // id -> { id, sub, game, product_id, status, created_at, purchase_id }
let faults = [];
const requestLog = [];

// ---- Replies ----------------------------------------------------------------------------------

function send(res, status, body, type = 'application/json') {
  const bytes = Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': bytes.length, 'Cache-Control': 'no-store' });
  res.end(bytes);
}
const error = (res, status, code) => send(res, status, { error: code });

function page(res, status, title, body) {
  const html = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<style>body{font:16px system-ui,sans-serif;background:#111;color:#f2f2f2;display:grid;place-items:center;min-height:100vh;margin:0}
main{background:#1c1c1e;border:1px solid #38383a;padding:2rem;border-radius:4px;min-width:20rem;max-width:28rem}
h1{margin-top:0;font-size:1.3rem}.price{font-size:1.6rem;font-weight:800}.muted{color:#a1a1a6}
button{margin:1rem .5rem 0 0;padding:.6rem 1.2rem;font:inherit;font-weight:700;border-radius:4px;border:1px solid #38383a;background:#1c1c1e;color:inherit;cursor:pointer}
button.primary{background:#4a92ff;border-color:#4a92ff;color:#fff}li{margin:.5rem 0}</style></head><body><main>${body}</main></body></html>`;
  send(res, status, html, 'text/html; charset=utf-8');
}

// ---- The player's shop ------------------------------------------------------------------------

function shopFor(sub, game) {
  const p = player(sub);
  const products = shopProducts(game).map((product) => {
    const owned = p.owned[product.product_id];
    return owned ? { ...publicProduct(product), owned } : publicProduct(product);
  });
  return {
    game,
    ownership_known: true,
    products,
    store: game === 'quenthara' ? { ...STOREFRONT, marks_balance: p.marks_balance } : null,
  };
}

function deliver(session) {
  const p = player(session.sub);
  const product = shopProducts(session.game).find((x) => x.product_id === session.product_id);
  const purchase = p.purchases.find((x) => x.id === session.purchase_id);
  const failing = faults.find((f) => f.deliver === 'failed' && (f.times ?? Infinity) > 0);
  if (failing) {
    failing.times = (failing.times ?? Infinity) - 1;
    session.status = 'failed';
    if (purchase) purchase.status = 'failed';
    save();
    return;
  }
  if (product.kind === 'subscription') {
    const end = now() + MONTH;
    p.subscriptions.push({
      id: newId('sub'), product_id: product.product_id, status: 'active',
      current_period_end: end, cancel_at_period_end: false,
    });
    p.owned[product.product_id] = { until: end, rail: 'direct', renews: true };
  } else if (product.ownable) {
    p.owned[product.product_id] = { until: null, rail: null, renews: false };
  } else if (product.marks) {
    p.marks_balance += product.marks;
  }
  session.status = 'delivered';
  if (purchase) purchase.status = 'delivered';
  save();
}

// ---- Tokens -----------------------------------------------------------------------------------

// The player's subject for an access token, or undefined when the provider does not know it.
async function subjectOf(token) {
  const basic = Buffer.from(`${encodeURIComponent(INTROSPECT.client_id)}:${encodeURIComponent(INTROSPECT.client_secret)}`)
    .toString('base64');
  const reply = await fetch(INTROSPECT.url, {
    method: 'POST',
    headers: { Authorization: `Basic ${basic}`, 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ token }).toString(),
  });
  if (!reply.ok) throw new Error(`introspection returned ${reply.status}`);
  const info = await reply.json();
  return info.active === true && typeof info.sub === 'string' ? info.sub : undefined;
}

// ---- Request handling -------------------------------------------------------------------------

async function readBody(req) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > MAX_BODY) throw Object.assign(new Error('body too large'), { status: 413 });
    chunks.push(chunk);
  }
  return Buffer.concat(chunks);
}

function headerLines(req) {
  const out = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) out.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  return out;
}

// A fault switch for this request, used up by one.
function takeFault(method, pathname) {
  const f = faults.find((x) => (x.status !== undefined || x.delay_ms !== undefined) && x.path === pathname
    && (x.method === undefined || x.method === method) && (x.times ?? Infinity) > 0);
  if (f) f.times = (f.times ?? Infinity) - 1;
  return f;
}

function playFault(res, f) {
  if (f.hang) return; // the connection stays open, unanswered
  const body = Buffer.from(f.body ?? '');
  const headers = { 'Content-Type': f.content_type ?? 'application/json' };
  if (f.truncate) {
    res.writeHead(f.status, { ...headers, 'Content-Length': body.length + 100 });
    res.write(body);
    res.socket.destroy();
    return;
  }
  res.writeHead(f.status, { ...headers, 'Content-Length': body.length });
  res.end(body);
}

async function api(req, res, url, body, entry) {
  const auth = req.headers.authorization ?? '';
  const m = /^Bearer ([\x21-\x7e]+)$/.exec(auth);
  const sub = m ? await subjectOf(m[1]) : undefined;
  if (!sub) return error(res, 401, 'unauthorized');
  entry.sub = sub;
  const p = player(sub);
  const route = url.pathname;

  let match;
  if (req.method === 'GET' && (match = /^\/v1\/shop\/([^/]*)$/.exec(route))) {
    const game = decodeURIComponent(match[1]);
    if (shopProducts(game).length === 0) return error(res, 404, 'unknown_game');
    return send(res, 200, shopFor(sub, game));
  }
  if (req.method === 'POST' && route === '/v1/checkout') {
    let order;
    try {
      order = JSON.parse(body.toString('utf8'));
    } catch {
      return error(res, 400, 'invalid_body');
    }
    if (typeof order?.game !== 'string' || typeof order?.product_id !== 'string') return error(res, 400, 'invalid_body');
    const product = shopProducts(order.game).find((x) => x.product_id === order.product_id);
    if (!product) return error(res, 404, 'unknown_product');
    if (product.kind === 'subscription' && p.owned[product.product_id]) return error(res, 409, 'already_subscribed');
    if (product.kind !== 'subscription' && product.ownable && p.owned[product.product_id]) return error(res, 409, 'already_owned');
    const session = {
      id: newId('cs'), sub, game: order.game, product_id: product.product_id, status: 'open', created_at: now(),
    };
    sessions.set(session.id, session);
    return send(res, 200, { checkout_session_id: session.id, url: `${base}/checkout/pay/${session.id}` });
  }
  if (req.method === 'GET' && (match = /^\/v1\/checkout\/([^/]*)$/.exec(route))) {
    const session = sessions.get(decodeURIComponent(match[1]));
    if (!session || session.sub !== sub) return error(res, 404, 'unknown_checkout');
    if (session.status === 'open' && now() - session.created_at > SESSION_TTL) session.status = 'expired';
    return send(res, 200, {
      id: session.id, status: session.status, game: session.game, product_id: session.product_id,
      created_at: session.created_at,
    });
  }
  if (req.method === 'GET' && route === '/v1/purchases') {
    return send(res, 200, { purchases: [...p.purchases].reverse(), next: null });
  }
  if (req.method === 'GET' && route === '/v1/subscriptions') {
    return send(res, 200, { subscriptions: p.subscriptions.filter((s) => s.status === 'active') });
  }
  if (req.method === 'POST' && route === '/v1/billing-portal') {
    const id = newId('bps');
    portals.set(id, sub);
    return send(res, 200, { url: `${base}/billing/${id}` });
  }
  return error(res, 404, 'not_found');
}

const portals = new Map(); // billing-portal session id -> sub

async function checkoutPages(req, res, url, body) {
  let match;
  if ((match = /^\/checkout\/pay\/([^/]+)$/.exec(url.pathname))) {
    const session = sessions.get(match[1]);
    if (!session) return page(res, 404, 'Checkout', '<h1>This checkout does not exist.</h1>');
    const product = shopProducts(session.game).find((x) => x.product_id === session.product_id);
    if (req.method === 'GET') {
      if (session.status !== 'open') {
        return page(res, 200, 'Checkout', `<h1>${escapeHtml(product.name)}</h1><p class="muted">This checkout is ${escapeHtml(session.status)}.</p>`);
      }
      const per = product.kind === 'subscription' ? ` <span class="muted">per ${escapeHtml(product.interval ?? 'month')}</span>` : '';
      return page(res, 200, 'Checkout', `<form method="post" action="/checkout/pay/${escapeHtml(session.id)}">
<p class="muted">NUVREK Games · test checkout</p><h1>${escapeHtml(product.name)}</h1>
<p class="price">${usd(product.unit_amount)}${per}</p><p class="muted">No card is charged: this is the local pay service.</p>
<button class="primary" type="submit" name="action" value="pay" autofocus>Pay</button><button type="submit" name="action" value="cancel">Cancel</button>
</form>`);
    }
    if (req.method !== 'POST') return send(res, 405, '', 'text/plain');
    const action = new URLSearchParams(body.toString('utf8')).get('action');
    const query = `?session_id=${encodeURIComponent(session.id)}`;
    if (action === 'pay' && session.status === 'open') {
      session.status = 'paid';
      session.purchase_id = newId('pur');
      player(session.sub).purchases.push({
        id: session.purchase_id, product_id: session.product_id, created_at: now(), status: 'paid',
      });
      save();
      setTimeout(() => deliver(session), DELIVERY_DELAY_MS);
      res.writeHead(303, { Location: `${base}/checkout/complete${query}` }).end();
      return undefined;
    }
    res.writeHead(303, { Location: `${base}/checkout/cancelled${query}` }).end();
    return undefined;
  }
  if (url.pathname === '/checkout/complete') {
    return page(res, 200, 'Payment complete', '<h1>Payment complete</h1><p class="muted">You can close this window and return to the launcher.</p>');
  }
  if (url.pathname === '/checkout/cancelled') {
    return page(res, 200, 'Checkout cancelled', '<h1>Checkout cancelled</h1><p class="muted">Nothing was charged. You can close this window.</p>');
  }
  return page(res, 404, 'Not found', '<h1>Not found</h1>');
}

function billingPage(req, res, url, body) {
  const match = /^\/billing\/([^/]+)$/.exec(url.pathname);
  const sub = match && portals.get(match[1]);
  if (!sub) return page(res, 404, 'Billing', '<h1>This billing link has ended.</h1>');
  const p = player(sub);
  if (req.method === 'POST') {
    const form = new URLSearchParams(body.toString('utf8'));
    const s = p.subscriptions.find((x) => x.id === form.get('subscription'));
    if (s) {
      s.cancel_at_period_end = form.get('action') === 'cancel';
      const owned = p.owned[s.product_id];
      if (owned) owned.renews = !s.cancel_at_period_end;
      save();
    }
    res.writeHead(303, { Location: url.pathname }).end();
    return undefined;
  }
  const rows = p.subscriptions.filter((s) => s.status === 'active').map((s) => {
    const name = shopProducts('quenthara').find((x) => x.product_id === s.product_id)?.name ?? s.product_id;
    const next = s.cancel_at_period_end ? 'resume' : 'cancel';
    return `<li><form method="post"><input type="hidden" name="subscription" value="${escapeHtml(s.id)}">
<b>${escapeHtml(name)}</b> — ${s.cancel_at_period_end ? 'ends' : 'renews'} ${new Date(s.current_period_end * 1000).toDateString()}
<button type="submit" name="action" value="${next}">${next === 'cancel' ? 'Cancel renewal' : 'Resume renewal'}</button></form></li>`;
  }).join('');
  return page(res, 200, 'Billing', `<h1>Billing</h1>${rows ? `<ul>${rows}</ul>` : '<p class="muted">No subscriptions.</p>'}`);
}

function dev(req, res, url, body) {
  if (url.pathname === '/_dev/log') {
    if (req.method === 'DELETE') {
      requestLog.length = 0;
      return send(res, 204, '');
    }
    return send(res, 200, { requests: requestLog });
  }
  if (url.pathname === '/_dev/sessions') return send(res, 200, { sessions: [...sessions.values()] });
  if (req.method !== 'POST') return error(res, 405, 'method_not_allowed');
  const value = JSON.parse(body.toString('utf8'));
  if (url.pathname === '/_dev/faults') {
    faults = Array.isArray(value.faults) ? value.faults : [];
    return send(res, 204, '');
  }
  if (url.pathname === '/_dev/state') {
    const p = player(value.sub);
    for (const key of ['owned', 'subscriptions', 'purchases', 'marks_balance']) if (key in value) p[key] = value[key];
    save();
    return send(res, 204, '');
  }
  return error(res, 404, 'not_found');
}

let base = '';

async function main() {
  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, base);
      const body = await readBody(req);
      if (url.pathname.startsWith('/_dev/')) return dev(req, res, url, body);
      const entry = {
        method: req.method, target: req.url, headers: headerLines(req), body: body.toString('base64'), sub: null,
      };
      requestLog.push(entry);
      const fault = takeFault(req.method, url.pathname);
      if (fault?.delay_ms) await new Promise((resolve) => setTimeout(resolve, fault.delay_ms));
      if (fault?.status !== undefined) return playFault(res, fault);
      if (url.pathname.startsWith('/v1/')) return await api(req, res, url, body, entry);
      if (url.pathname.startsWith('/checkout/')) return await checkoutPages(req, res, url, body);
      if (url.pathname.startsWith('/billing/')) return billingPage(req, res, url, body);
      return error(res, 404, 'not_found');
    } catch (err) {
      console.error(`[pay] ${err.message}`);
      if (!res.headersSent) error(res, err.status ?? 500, 'internal');
      else res.end();
      return undefined;
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(args.port), args.host, resolve);
  });
  const { port } = server.address();
  base = `http://${args.host}:${port}`;
  const stop = () => {
    server.closeAllConnections();
    server.close(() => process.exit(0));
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdout.write(`${JSON.stringify({ base, port })}\n`);
}

main().catch((err) => {
  // A port already taken is the caller's to explain (scripts/run names the variable that moves it).
  if (err?.code === 'EADDRINUSE') {
    console.error(`[pay] ${args.host}:${args.port} is in use`);
    process.exit(1);
  }
  console.error(`[pay] ${err.stack ?? err}`);
  process.exit(1);
});
