// A local OpenID provider for development runs and tests, laid out like the maker's provider:
// the issuer has a path (/realms/nuvrek) and the endpoints sit below it under
// /protocol/openid-connect/. It serves one public client (PKCE required, loopback redirect URIs
// on any port, refresh tokens for offline_access, rotated on every use) and one test account.
//
//   node server.js [--port N] [--host 127.0.0.1] [--access-ttl SECONDS] [--data-dir DIR]
//
// Listens on 127.0.0.1 only (port 0, the default, lets the system choose) and prints one JSON
// line on standard output once it is ready: {"issuer": "...", "port": N, "client_id": "..."}.
// Without --data-dir everything lives in memory and ends with the process (tests); with it the
// signing key, cookie keys, sessions, grants and tokens are kept in DIR, so a restart keeps
// the launcher's stored refresh token working (development runs).
// Settings (environment, with these defaults):
//   NUVREK_IDP_CLIENT_ID  nuvrek-games-desktop
//   NUVREK_IDP_USERNAME   pilot
//   NUVREK_IDP_PASSWORD   pilot-password
//   NUVREK_IDP_NAME       Ada Pilot
//   NUVREK_IDP_EMAIL      pilot@nuvrek.test
//   NUVREK_IDP_PAY_CLIENT_ID      nuvrek-pay (the pay service, a confidential client that may
//   NUVREK_IDP_PAY_CLIENT_SECRET  pay-service-secret  only introspect tokens: see dev/pay)
import { createPrivateKey, generateKeyPairSync, randomBytes, timingSafeEqual } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { parseArgs } from 'node:util';

import Provider from 'oidc-provider';
import MemoryAdapter from 'oidc-provider/lib/adapters/memory_adapter.js';

const { values: args } = parseArgs({
  options: {
    port: { type: 'string', default: '0' },
    host: { type: 'string', default: '127.0.0.1' },
    'access-ttl': { type: 'string', default: '3600' },
    realm: { type: 'string', default: 'nuvrek' },
    'data-dir': { type: 'string' },
  },
});

const env = (name, fallback) => process.env[name] || fallback;
const CLIENT_ID = env('NUVREK_IDP_CLIENT_ID', 'nuvrek-games-desktop');
const ACCOUNT = {
  sub: 'f3b1c2d4-5e6f-4a7b-8c9d-0e1f2a3b4c5d',
  username: env('NUVREK_IDP_USERNAME', 'pilot'),
  password: env('NUVREK_IDP_PASSWORD', 'pilot-password'),
  name: env('NUVREK_IDP_NAME', 'Ada Pilot'),
  email: env('NUVREK_IDP_EMAIL', 'pilot@nuvrek.test'),
};
const PROTOCOL = '/protocol/openid-connect';
// The pay service checks the launcher's access tokens at the introspection endpoint (RFC 7662)
// with these client credentials; it signs nobody in.
const PAY_CLIENT = {
  client_id: env('NUVREK_IDP_PAY_CLIENT_ID', 'nuvrek-pay'),
  client_secret: env('NUVREK_IDP_PAY_CLIENT_SECRET', 'pay-service-secret'),
};

const sameText = (a, b) => {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && timingSafeEqual(x, y);
};

// Writes a file whole: a temporary file, flushed, then renamed over the old one.
function writeFileAtomic(file, text) {
  const tmp = `${file}.tmp`;
  const fd = fs.openSync(tmp, 'w', 0o600);
  try {
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(tmp, file);
}

// The key-value store under the library's memory adapter: entries with an optional lifetime,
// kept in a JSON file when a data folder is given.
class Store {
  constructor(file) {
    this.file = file;
    this.entries = new Map(); // key -> { value, expiresAt }
    if (file && fs.existsSync(file)) {
      const saved = JSON.parse(fs.readFileSync(file, 'utf8'), (k, v) => {
        if (v && typeof v === 'object' && Array.isArray(v.$map)) return new Map(v.$map);
        if (v === '$Infinity') return Infinity;
        return v;
      });
      for (const [key, entry] of saved) this.entries.set(key, entry);
    }
  }

  get(key) {
    const entry = this.entries.get(key);
    if (!entry) return undefined;
    if (entry.expiresAt !== null && entry.expiresAt <= Date.now()) {
      this.entries.delete(key);
      return undefined;
    }
    return entry.value;
  }

  set(key, value, options) {
    const expiresAt = options?.maxAge ? Date.now() + options.maxAge : null;
    this.entries.set(key, { value, expiresAt });
  }

  delete(key) {
    this.entries.delete(key);
  }

  save() {
    if (!this.file) return;
    const text = JSON.stringify([...this.entries], (k, v) => {
      if (v instanceof Map) return { $map: [...v] };
      if (v === Infinity) return '$Infinity';
      return v;
    });
    writeFileAtomic(this.file, text);
  }
}

const dataDir = args['data-dir'] ? path.resolve(args['data-dir']) : undefined;
if (dataDir) fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
const store = new Store(dataDir && path.join(dataDir, 'store.json'));

// The signing key and cookie keys: made once per data folder (or per process without one).
function loadKeys() {
  const file = dataDir && path.join(dataDir, 'keys.json');
  if (file && fs.existsSync(file)) return JSON.parse(fs.readFileSync(file, 'utf8'));
  const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  const keys = {
    signing: { ...privateKey.export({ format: 'jwk' }), use: 'sig', alg: 'RS256', kid: randomBytes(8).toString('hex') },
    cookies: [randomBytes(32).toString('base64url')],
  };
  if (file) writeFileAtomic(file, JSON.stringify(keys));
  createPrivateKey({ key: keys.signing, format: 'jwk' }); // fails early on a damaged key
  return keys;
}

// The memory adapter over that store, saving after every change, plus an index from grant to
// browser session so that a logout can end the session that the grant was made in.
const sessionOfGrant = (grantId) => store.get(`sessionOfGrant:${grantId}`);
class Adapter extends MemoryAdapter {
  constructor(model) {
    super(model, store);
  }

  async upsert(id, payload, expiresIn) {
    if (this.model === 'Session') {
      for (const { grantId } of Object.values(payload.authorizations ?? {})) {
        if (grantId) store.set(`sessionOfGrant:${grantId}`, id, expiresIn ? { maxAge: expiresIn * 1000 } : undefined);
      }
    }
    await super.upsert(id, payload, expiresIn);
    store.save();
  }

  async consume(id) {
    await super.consume(id);
    store.save();
  }

  async destroy(id) {
    await super.destroy(id);
    store.save();
  }

  async revokeByGrantId(grantId) {
    await super.revokeByGrantId(grantId);
    store.save();
  }
}

const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function page(res, status, title, body) {
  const html = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<style>body{font:16px system-ui,sans-serif;background:#111;color:#f2f2f2;display:grid;place-items:center;min-height:100vh;margin:0}
form,main{background:#1c1c1f;padding:2rem;border-radius:8px;min-width:20rem}label{display:block;margin:.75rem 0 .25rem}
input{width:100%;padding:.5rem;box-sizing:border-box}button{margin-top:1rem;margin-right:.5rem;padding:.5rem 1rem}
.error{color:#ff8f8f}</style></head><body>${body}</body></html>`;
  res.writeHead(status, {
    'Content-Type': 'text/html; charset=utf-8',
    'Content-Length': Buffer.byteLength(html),
    'Cache-Control': 'no-store',
  });
  res.end(html);
}

function loginForm(res, uid, base, error) {
  page(res, 200, 'Sign in to NUVREK', `<form method="post" action="${base}/interaction/${escapeHtml(uid)}/login">
<h1>Sign in to NUVREK</h1>${error ? `<p class="error">${escapeHtml(error)}</p>` : ''}
<label for="username">Username or email</label><input id="username" name="username" autocomplete="username" autofocus>
<label for="password">Password</label><input id="password" name="password" type="password" autocomplete="current-password">
<button type="submit" name="action" value="login">Sign in</button><button type="submit" name="action" value="cancel">Cancel</button>
</form>`);
}

async function readForm(req, limit = 64 * 1024) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > limit) throw new Error('form too large');
    chunks.push(chunk);
  }
  return new URLSearchParams(Buffer.concat(chunks).toString('utf8'));
}

async function main() {
  const server = http.createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(args.port), args.host, resolve);
  });
  const { port } = server.address();
  const base = `/realms/${args.realm}`;
  const issuer = `http://${args.host}:${port}${base}`;

  const keys = loadKeys();
  const provider = new Provider(issuer, {
    adapter: Adapter,
    clients: [{
      client_id: CLIENT_ID,
      application_type: 'native', // loopback redirect URIs match on any port
      token_endpoint_auth_method: 'none',
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      redirect_uris: ['http://127.0.0.1/callback'],
    }, {
      ...PAY_CLIENT,
      token_endpoint_auth_method: 'client_secret_basic',
      grant_types: [],
      response_types: [],
      redirect_uris: [],
    }],
    jwks: { keys: [keys.signing] },
    cookies: { keys: keys.cookies },
    routes: {
      authorization: `${PROTOCOL}/auth`,
      token: `${PROTOCOL}/token`,
      userinfo: `${PROTOCOL}/userinfo`,
      jwks: `${PROTOCOL}/certs`,
      revocation: `${PROTOCOL}/revoke`,
      introspection: `${PROTOCOL}/token/introspect`,
    },
    scopes: ['openid', 'profile', 'email', 'offline_access'],
    claims: {
      openid: ['sub'],
      profile: ['name', 'preferred_username'],
      email: ['email', 'email_verified'],
    },
    conformIdTokenClaims: false, // the ID token carries the profile and email claims itself
    pkce: { required: () => true },
    features: {
      devInteractions: { enabled: false },
      rpInitiatedLogout: { enabled: false },
      revocation: { enabled: true },
      introspection: {
        enabled: true,
        // Only the pay service may ask, and only about tokens of the launcher's client.
        allowedPolicy: async (ctx, client, token) =>
          client.clientId === PAY_CLIENT.client_id && token.clientId === CLIENT_ID,
      },
    },
    ttl: {
      AccessToken: Number(args['access-ttl']),
      Interaction: 3600,
      Session: 14 * 24 * 3600,
      Grant: 14 * 24 * 3600,
    },
    interactions: { url: (ctx, interaction) => `${base}/interaction/${interaction.uid}` },
    async findAccount(ctx, sub) {
      if (sub !== ACCOUNT.sub) return undefined;
      return {
        accountId: sub,
        claims: async () => ({
          sub,
          name: ACCOUNT.name,
          preferred_username: ACCOUNT.username,
          email: ACCOUNT.email,
          email_verified: true,
        }),
      };
    },
  });
  // For the tests that look for secrets in the launcher's output: with NUVREK_IDP_ISSUED_LOG
  // set, every authorization code, token and PKCE verifier this provider hands out or receives
  // is appended to that file, "{kind} {value}" a line.
  const issuedLog = process.env.NUVREK_IDP_ISSUED_LOG;
  if (issuedLog) {
    const note = (kind, value) => {
      if (typeof value === 'string' && value !== '') fs.appendFileSync(issuedLog, `${kind} ${value}\n`);
    };
    provider.use(async (ctx, next) => {
      await next();
      if (ctx.oidc?.route === 'token') {
        const params = ctx.oidc.params ?? {};
        note('authorization_code', params.code);
        note('code_verifier', params.code_verifier);
        note('refresh_token', params.refresh_token);
        if (ctx.body && typeof ctx.body === 'object') {
          note('access_token', ctx.body.access_token);
          note('refresh_token', ctx.body.refresh_token);
          note('id_token', ctx.body.id_token);
        }
      }
      const location = ctx.response.get('location');
      if (location) {
        try {
          note('authorization_code', new URL(location, issuer).searchParams.get('code'));
        } catch {
          // not an address: nothing issued in it
        }
      }
    });
  }
  const callback = provider.callback();

  // Ends the provider's side of a sign-in: the launcher posts client_id and its refresh token.
  async function logout(req, res) {
    const form = await readForm(req);
    const token = form.get('refresh_token');
    const clientId = form.get('client_id');
    const refreshToken = token ? await provider.RefreshToken.find(token) : undefined;
    if (refreshToken && clientId && sameText(refreshToken.clientId, clientId)) {
      const { grantId } = refreshToken;
      await Promise.all([
        provider.RefreshToken.adapter.revokeByGrantId(grantId),
        provider.AccessToken.adapter.revokeByGrantId(grantId),
        provider.Grant.adapter.destroy(grantId),
      ]);
      const sessionId = sessionOfGrant(grantId);
      if (sessionId) await provider.Session.adapter.destroy(sessionId);
      store.delete(`sessionOfGrant:${grantId}`);
      store.save();
      res.writeHead(204).end();
      return;
    }
    res.writeHead(400, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ error: 'invalid_grant' }));
  }

  async function interaction(req, res, uid, action) {
    const details = await provider.interactionDetails(req, res);
    if (details.uid !== uid) throw new Error('interaction mismatch');
    const { prompt, params, session } = details;

    if (prompt.name === 'login') {
      if (req.method === 'GET' && !action) return loginForm(res, uid, base);
      if (req.method !== 'POST' || action !== 'login') return page(res, 404, 'Not found', '<main>Not found</main>');
      const form = await readForm(req);
      if (form.get('action') === 'cancel') {
        return provider.interactionFinished(req, res, {
          error: 'access_denied', error_description: 'End-User aborted interaction',
        }, { mergeWithLastSubmission: false });
      }
      const user = form.get('username') ?? '';
      const known = sameText(user, ACCOUNT.username) || sameText(user, ACCOUNT.email);
      if (!known || !sameText(form.get('password') ?? '', ACCOUNT.password)) {
        return loginForm(res, uid, base, 'Invalid username or password.');
      }
      return provider.interactionFinished(req, res, { login: { accountId: ACCOUNT.sub } },
        { mergeWithLastSubmission: false });
    }

    if (prompt.name === 'consent') {
      // The launcher is the maker's own client: what it asks for is granted without a question.
      const grant = details.grantId
        ? await provider.Grant.find(details.grantId)
        : new provider.Grant({ accountId: session.accountId, clientId: params.client_id });
      if (prompt.details.missingOIDCScope) grant.addOIDCScope(prompt.details.missingOIDCScope.join(' '));
      if (prompt.details.missingOIDCClaims) grant.addOIDCClaims(prompt.details.missingOIDCClaims);
      for (const [indicator, scopes] of Object.entries(prompt.details.missingResourceScopes ?? {})) {
        grant.addResourceScope(indicator, scopes.join(' '));
      }
      const grantId = await grant.save();
      return provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
    }
    throw new Error(`unexpected prompt ${prompt.name}`);
  }

  server.on('request', async (req, res) => {
    try {
      const url = new URL(req.url, issuer);
      if (url.pathname !== base && !url.pathname.startsWith(`${base}/`)) {
        res.writeHead(404).end();
        return;
      }
      const rest = url.pathname.slice(base.length);
      if (rest === `${PROTOCOL}/logout`) {
        if (req.method !== 'POST') {
          res.writeHead(405, { Allow: 'POST' }).end();
          return;
        }
        await logout(req, res);
        return;
      }
      const m = /^\/interaction\/([\w-]+)(?:\/(login))?$/.exec(rest);
      if (m) {
        await interaction(req, res, m[1], m[2]);
        return;
      }
      if (rest === `${PROTOCOL}/auth` && url.searchParams.get('scope')?.split(' ').includes('offline_access')
          && !url.searchParams.has('prompt')) {
        // Like the maker's provider, hand out offline refresh tokens without an explicit
        // prompt=consent (this library drops offline_access otherwise); consent is automatic.
        url.searchParams.set('prompt', 'consent');
      }
      // Mount the provider below the issuer's path, as a framework's router would.
      req.originalUrl = url.pathname + url.search;
      req.url = (rest || '/') + url.search;
      callback(req, res);
    } catch (err) {
      console.error(`[idp] ${err.message}`);
      if (!res.headersSent) page(res, 500, 'Error', '<main>Something went wrong.</main>');
      else res.end();
    }
  });

  const stop = () => server.close(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdout.write(`${JSON.stringify({ issuer, port, client_id: CLIENT_ID })}\n`);
}

main().catch((err) => {
  // A port already taken is the caller's to explain (scripts/run names the variable that moves it).
  if (err?.code === 'EADDRINUSE') {
    console.error(`[idp] ${args.host}:${args.port} is in use`);
    process.exit(1);
  }
  console.error(`[idp] ${err.stack ?? err}`);
  process.exit(1);
});
