// Signs the test account in at a running local provider as the launcher would (authorization
// code with PKCE, a loopback redirect), with browser.js as the person's browser, and prints the
// token endpoint's JSON reply on standard output. Tests use it to get real access tokens for
// the services that check them (dev/pay).
//
//   node token.js ISSUER [CLIENT_ID]
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [issuer, clientId = 'nuvrek-games-desktop'] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));

async function main() {
  if (!issuer) throw new Error('usage: node token.js ISSUER [CLIENT_ID]');
  const verifier = randomBytes(32).toString('base64url');
  const state = randomBytes(16).toString('base64url');

  const server = http.createServer();
  const code = new Promise((resolve, reject) => {
    server.on('request', (req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      res.writeHead(200, { 'Content-Type': 'text/plain' }).end('Signed in');
      if (url.pathname !== '/callback') return;
      if (url.searchParams.get('state') !== state) reject(new Error('state mismatch'));
      else if (!url.searchParams.get('code')) reject(new Error(`no code: ${url.searchParams.get('error')}`));
      else resolve(url.searchParams.get('code'));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const redirectUri = `http://127.0.0.1:${server.address().port}/callback`;

  const auth = new URL(`${issuer}/protocol/openid-connect/auth`);
  auth.search = new URLSearchParams({
    response_type: 'code',
    client_id: clientId,
    redirect_uri: redirectUri,
    scope: 'openid profile email offline_access',
    state,
    nonce: randomBytes(16).toString('base64url'),
    code_challenge: createHash('sha256').update(verifier).digest('base64url'),
    code_challenge_method: 'S256',
  }).toString();

  const browser = spawn(process.execPath, [path.join(here, 'browser.js'), auth.href], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, NUVREK_TEST_BROWSER_ACTION: 'login' },
  });
  const browserFailed = new Promise((_, reject) => {
    browser.on('exit', (status) => { if (status !== 0) reject(new Error(`browser exited with ${status}`)); });
  });
  const got = await Promise.race([code, browserFailed]);
  server.close();

  const reply = await fetch(`${issuer}/protocol/openid-connect/token`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({
      grant_type: 'authorization_code', client_id: clientId, code: got, code_verifier: verifier, redirect_uri: redirectUri,
    }).toString(),
  });
  const text = await reply.text();
  if (!reply.ok) throw new Error(`token endpoint returned ${reply.status}`);
  process.stdout.write(`${JSON.stringify(JSON.parse(text))}\n`);
}

main().then(() => process.exit(0), (err) => {
  process.stderr.write(`[token] ${err.message}\n`);
  process.exit(1);
});
