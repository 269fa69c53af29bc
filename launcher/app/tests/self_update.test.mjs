// The launcher updates itself: an installed launcher 1.0.0 finds 1.0.1 on its update feed (a
// loopback HTTPS server with a test certificate authority), downloads it with its progress shown
// to the page, installs it, quits (its threads stopping well within the quit's bound) and comes
// back as 1.0.1 in the same process; also when one of its threads never stops and the quit's
// bound ends the old launcher.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import { once } from 'node:events';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, test } from 'node:test';

import {
  EVENT_TIMEOUT_MS, HOLDS, NO_HOLDS, publishDemo, startLauncher, tempDir, useVirtualDisplay,
} from './harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const target = process.arch === 'arm64' ? 'linux-aarch64' : 'linux-x86_64';

before(useVirtualDisplay);

function run(program, args, cwd) {
  const r = spawnSync(program, args, { cwd, encoding: 'utf8' });
  assert.equal(r.status, 0, `${program} ${args.join(' ')}:\n${r.stdout}${r.stderr}`);
  return r.stdout;
}

// A certificate authority and a certificate for 127.0.0.1 signed by it.
function makeTestCa(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run('openssl', ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '3',
    '-subj', '/CN=Orvel test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
  run('openssl', ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr',
    '-subj', '/CN=127.0.0.1'], dir);
  fs.writeFileSync(path.join(dir, 'ext.cnf'),
    'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
    '-CAcreateserial', '-out', 'server.pem', '-days', '3', '-extfile', 'ext.cnf'], dir);
  return { ca: path.join(dir, 'ca.pem'), cert: path.join(dir, 'server.pem'),
    key: path.join(dir, 'server.key') };
}

// Serves the files under `root`, the query ignored; answers its address and the paths asked for.
// An update archive trickles out (fast enough for the launcher's minimum speed) until
// `release()`, so the test sees the download's progress before the launcher restarts. After
// `withhold()` the feed offers nothing (latest.json is missing) and the archive trickles again,
// until `offer()`.
async function serveFeed(tls, root) {
  const requests = [];
  let released = false;
  let offering = true;
  const server = https.createServer({ cert: fs.readFileSync(tls.cert),
    key: fs.readFileSync(tls.key) }, async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'https://127.0.0.1').pathname);
    requests.push(urlPath);
    const file = path.join(root, urlPath);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file)
      || (!offering && file.endsWith('latest.json'))) {
      res.writeHead(404).end();
      return;
    }
    const body = fs.readFileSync(file);
    res.writeHead(200, { 'Content-Length': body.length });
    let sent = 0;
    if (file.endsWith('.tar.gz')) {
      while (!released && !res.destroyed && sent < body.length - 1) {
        const next = Math.min(sent + 4096, body.length - 1);
        res.write(body.subarray(sent, next));
        sent = next;
        await new Promise((resolve) => setTimeout(resolve, 250));
      }
    }
    res.end(body.subarray(sent));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { base: `https://127.0.0.1:${server.address().port}`, requests,
    release: () => { released = true; },
    withhold: () => { offering = false; released = false; },
    offer: () => { offering = true; },
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }) };
}

// An installed launcher folder: the built executable (without its debug sections, to keep the
// update small) and its app.json.
function layOutLauncher(folder, version, updater) {
  fs.mkdirSync(folder, { recursive: true });
  const built = process.env.ORVEL_APP;
  run('objcopy', ['--strip-debug', built, path.join(folder, 'OrvelLauncher')]);
  const config = JSON.parse(fs.readFileSync(path.join(path.dirname(built), 'app.json'), 'utf8'));
  Object.assign(config, { version, installed: true, plugins: { updater } });
  fs.writeFileSync(path.join(folder, 'app.json'), `${JSON.stringify(config, null, 2)}\n`);
  return folder;
}

test('an installed launcher finds, installs and restarts into its update', async (t) => {
  const dir = tempDir('orvel-self-update-');
  const demo = publishDemo(dir);
  const tls = makeTestCa(path.join(dir, 'ca'));
  const keyDir = path.join(dir, 'key');
  fs.mkdirSync(keyDir);
  run('minisign', ['-G', '-W', '-p', 'minisign.pub', '-s', 'minisign.key'], keyDir);
  const feedRoot = path.join(dir, 'server');
  const feed = await serveFeed(tls, feedRoot);
  t.after(feed.close);

  const updater = {
    endpoints: [`${feed.base}/orvel-launcher/updates/{{target}}/latest.json`],
    pubkey: fs.readFileSync(path.join(keyDir, 'minisign.pub')).toString('base64'),
    caBundle: tls.ca,
  };
  // Launcher 1.0.1, published with the release script.
  const release = layOutLauncher(path.join(dir, 'release', 'orvel-launcher'), '1.0.1', updater);
  run('python3', [path.join(repo, 'scripts', 'release-update'), '--app-folder', release,
    '--key', path.join(keyDir, 'minisign.key'), '--out', feedRoot, '--base-url', feed.base,
    '--target', target, '--notes', 'Smoother updates'], dir);
  const latest = `/updates/live/${target}/latest.json`;

  const cases = [
    { name: 'every thread stops', stall: false },
    { name: 'a thread never stops, so the quit leaves it to the old launcher\'s end', stall: true },
  ];
  for (const c of cases) {
    if (c.stall && !HOLDS) {
      t.diagnostic(`skipped "${c.name}": ${NO_HOLDS}`);
      continue;
    }
    // The feed offers nothing yet, so the page's own check at start installs nothing.
    feed.withhold();
    const checksBefore = feed.requests.filter((p) => p.endsWith(latest)).length;
    const installed = layOutLauncher(path.join(dir, `prefix-${c.stall}`, 'orvel-launcher'), '1.0.0',
      updater);
    const app = await startLauncher({ config: demo.config, name: 'self-update',
      program: path.join(installed, 'OrvelLauncher') });
    t.after(() => app.kill());
    const pid = app.child.pid;
    let main = await app.page('index.html');
    await waitFor(() => feed.requests.filter((p) => p.endsWith(latest)).length > checksBefore, app);
    // The check says what went wrong and nothing is installed.
    const empty = await app.invoke(main, 'launcher_check_update');
    assert.equal(empty.ok, false);

    feed.offer();
    const offered = await app.invoke(main, 'launcher_check_update');
    assert.ok(offered.ok, `${c.name}: ${offered.error}`);
    assert.equal(offered.value.version, '1.0.1');
    assert.equal(offered.value.notes, 'Smoother updates');
    if (c.stall) await app.stallAThread(main, demo.gameId);

    // Installing it: the page hears the download's progress; the command never answers, as the
    // launcher quits and starts the new one.
    const progress = await app.nextEvent(main, 'launcher-update-progress',
      '(p) => p.downloaded > 0');
    void app.invoke(main, 'launcher_install_update').catch(() => undefined);
    const { payload } = await progress.next();
    feed.release();
    assert.ok(payload.total > payload.downloaded, JSON.stringify(payload));

    // The same process comes back as the new launcher, on a page of its own.
    app.disconnect();
    await waitFor(() => app.log().includes('Orvel Launcher 1.0.1 (live) started'), app);
    assert.equal(app.child.pid, pid);
    main = await app.page('index.html');
    const boot = await app.invoke(main, 'bootstrap');
    assert.ok(boot.ok, boot.error);
    assert.equal(boot.value.launcherVersion, '1.0.1');
    assert.equal(JSON.parse(fs.readFileSync(path.join(installed, 'app.json'), 'utf8')).version,
      '1.0.1');
    assert.deepEqual(fs.readdirSync(path.dirname(installed)), ['orvel-launcher'],
      'no temporary folder is left beside the launcher');
    const log = app.log();
    const restarted = log.indexOf('Orvel Launcher 1.0.1 (live) started');
    assert.ok(log.indexOf('restarting into the new launcher') < restarted, log);
    // Whether the quit left a thread behind, as the old launcher's log says: one that no stop
    // flag reaches (caught in the file system) is left at the quit's own deadline, and the
    // restart happens all the same; with none, the threads' own stop ended every thread, and
    // neither the leaving nor the quit's outer bound is logged.
    const left = log.indexOf('of the launcher\'s threads had not ended');
    assert.equal(left !== -1 && left < restarted, c.stall, `${c.name}:\n${log}`);
    if (!c.stall) assert.ok(!log.includes('did not end within'), `${c.name}:\n${log}`);

    // 1.0.1 is what the feed offers: nothing more to install.
    const check = await app.invoke(main, 'launcher_check_update');
    assert.deepEqual(check, { ok: true, value: null });
    assert.deepEqual(await app.quit(), { code: 0, signal: null });
  }
});

// Waits until `check()` holds while the launcher runs (its image may be replaced meanwhile).
async function waitFor(check, app) {
  const deadline = Date.now() + EVENT_TIMEOUT_MS;
  while (!check()) {
    if (app.child.exitCode !== null) {
      assert.fail(`the launcher ended (${app.child.exitCode}); its log:\n${app.log()}`);
    }
    if (Date.now() > deadline) assert.fail(`timed out; the launcher's log:\n${app.log()}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
