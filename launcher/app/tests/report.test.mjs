// A problem report from the real launcher to a report service on loopback, and the service's
// answer read and answered in the report's thread.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { before, test } from 'node:test';

import {
  clickOn, publishDemo, startLauncher, STEP_TIMEOUT_MS, tempDir, useVirtualDisplay, waitForText,
} from './harness.mjs';

before(useVirtualDisplay);

// The parts of a multipart/form-data body, in order: { name, filename, data }.
function formParts(body, contentType) {
  const boundary = /boundary=([^;]+)$/.exec(contentType)?.[1];
  assert.ok(boundary, `no boundary in ${contentType}`);
  const delimiter = Buffer.from(`--${boundary}`);
  const parts = [];
  let at = body.indexOf(delimiter);
  for (;;) {
    const start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === '--') break;
    const next = body.indexOf(delimiter, start);
    assert.ok(next > start, 'the form has no closing line');
    const part = body.subarray(start + 2, next - 2);
    const split = part.indexOf('\r\n\r\n');
    const head = part.subarray(0, split).toString();
    parts.push({
      name: /name="([^"]*)"/.exec(head)[1],
      filename: /filename="([^"]*)"/.exec(head)?.[1],
      data: part.subarray(split + 4),
    });
    at = next;
  }
  return parts;
}

// The names in a zip's central directory.
function zipNames(zip) {
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.ok(end >= 0, 'not a zip: no end of central directory');
  const count = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  const names = [];
  for (let i = 0; i < count; i++) {
    assert.equal(zip.readUInt32LE(at), 0x02014b50, 'a broken central directory');
    const nameLength = zip.readUInt16LE(at + 28);
    const skip = nameLength + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
    names.push(zip.subarray(at + 46, at + 46 + nameLength).toString());
    at += 46 + skip;
  }
  return names;
}

// A report service: takes reports, asks one question about each, and records the answers.
async function startReportService() {
  const service = { reports: new Map(), answers: [] };
  const server = http.createServer(async (request, response) => {
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const parts = formParts(Buffer.concat(chunks), request.headers['content-type'] ?? '');
    const field = (name) => parts.find((p) => p.name === name && p.filename === undefined)?.data.toString();
    const reply = (status, value) => {
      response.writeHead(status, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(value));
    };
    const id = field('reportId');
    const report = service.reports.get(id);
    if (request.url.endsWith('/upload.cfm')) {
      const file = parts.find((p) => p.name === 'file');
      service.reports.set(id, {
        key: field('key'),
        fields: Object.fromEntries(parts.filter((p) => !p.filename).map((p) => [p.name, p.data.toString()])),
        filename: file?.filename,
        entries: file ? zipNames(file.data) : [],
        messages: [{ from: 'team', name: 'Mia', text: 'Thanks! Which map were you on?', at: '2026-12-16T12:00:00Z' }],
      });
      return reply(200, { error: false, reportId: id });
    }
    if (!report || report.key !== field('key')) return reply(404, { error: true, message: 'unknown report' });
    if (request.url.endsWith('/status.cfm'))
      return reply(200, { error: false, status: 'need-info', updatedAt: '2026-12-16T12:00:00Z', messages: report.messages });
    if (request.url.endsWith('/answer.cfm')) {
      const file = parts.find((p) => p.name === 'file');
      service.answers.push({ id, text: field('text'), filename: file?.filename, entries: file ? zipNames(file.data) : [] });
      report.messages.push({ from: 'player', text: field('text'), at: new Date().toISOString() });
      return reply(200, { error: false });
    }
    reply(404, { error: true });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const base = `http://127.0.0.1:${server.address().port}/v2/problemreports`;
  service.api = { upload: `${base}/upload.cfm`, status: `${base}/status.cfm`, answer: `${base}/answer.cfm` };
  // The launcher's client may keep its connection open: end it too, or the test would not end.
  service.stop = () => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  });
  return service;
}

test('a report reaches the service, and its answer comes back to the report’s thread', async (t) => {
  const service = await startReportService();
  t.after(service.stop);
  const dir = tempDir();
  const demo = publishDemo(dir);
  const config = JSON.parse(fs.readFileSync(demo.config, 'utf8'));
  fs.writeFileSync(demo.config, JSON.stringify({ ...config, reportApi: service.api }, null, 2));
  // A launcher that was set up before: it opens on the home screen.
  const home = tempDir();
  fs.mkdirSync(path.join(home, 'data'), { recursive: true });
  fs.writeFileSync(path.join(home, 'data', 'settings.json'), JSON.stringify({ setupDone: true }));

  const app = await startLauncher({ config: demo.config, home, name: 'report' });
  t.after(() => app.kill());
  const main = await app.page('index.html');
  await main.waitForSelector('.ov-home', { timeout: STEP_TIMEOUT_MS });

  // More › Report a problem… opens the form: the player picks what happened and writes.
  await clickOn(main, 'button[aria-label="More options"]');
  await clickOn(main, '.ov-menu-item', 'Report a problem…');
  await clickOn(main, '.ov-report-cat b', 'The game crashed or froze');
  await main.type('#ov-report-desc', 'It froze on the bridge');
  await main.type('#ov-report-contact', 'ana@example.org');
  await app.screenshot(main, 'report-app-form');
  await clickOn(main, '.ov-dialog-btns button', 'Send report');
  await waitForText(main, '#ov-report-title', 'Thanks, we got it');
  await app.screenshot(main, 'report-app-sent');

  // The service got the form and the archive.
  assert.equal(service.reports.size, 1);
  const [[id, report]] = [...service.reports];
  assert.match(report.key, /^[0-9a-f]{32}$/);
  assert.deepEqual(
    [report.fields.category, report.fields.description, report.fields.contact, report.fields.game, report.fields.os],
    ['crash', 'It froze on the bridge', 'ana@example.org', demo.gameId, 'macos'],
  );
  assert.equal(report.filename, `${id}.zip`);
  assert.ok(report.entries.includes('report.json') && report.entries.includes('system.txt'), report.entries.join());
  assert.equal(await main.$eval('.ov-report-id', (e) => e.textContent), id);

  // Your reports: the list asks the service, which has a question; the thread shows it.
  await clickOn(main, '.ov-dialog-btns button', 'Your reports');
  await waitForText(main, '.ov-ticket .ov-tpill', 'Needs your answer');
  await app.screenshot(main, 'report-app-list');
  await clickOn(main, '.ov-ticket');
  await waitForText(main, '.ov-msg.team', 'Thanks! Which map were you on?');
  assert.equal(await main.$eval('[role="checkbox"]', (e) => e.getAttribute('aria-checked')), 'true');

  // The answer goes with fresh logs.
  await main.type('#ov-ticket-answer', 'The harbour map');
  await clickOn(main, '.ov-dialog-btns button', 'Send answer');
  await waitForText(main, '.ov-msg.player', 'The harbour map');
  await app.screenshot(main, 'report-app-answered');
  assert.equal(service.answers.length, 1);
  assert.deepEqual(
    { ...service.answers[0], entries: service.answers[0].entries.includes('report.json') },
    { id, text: 'The harbour map', filename: `${id}-answer.zip`, entries: true },
  );
  assert.deepEqual(await app.quit(), { code: 0, signal: null });
});
