// The style sheets as the launcher serves them must hold nothing the shell's engine, Chromium
// 102, cannot read: checked against the Can I Use data, plus the few newer forms that data does
// not know by name.
import doiuse from 'doiuse';
import postcss from 'postcss';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startPagesServer, type PagesServer } from '../harness';

let server: PagesServer;
beforeAll(async () => {
  server = await startPagesServer();
});
afterAll(() => server?.stop());

async function sheets(page: string): Promise<{ href: string; css: string }[]> {
  const html = await (await fetch(new URL(page, server.url))).text();
  const hrefs = [...html.matchAll(/<link rel="stylesheet"[^>]*href="([^"]+)"/g)].map((m) => m[1]);
  return Promise.all(
    hrefs.map(async (href) => ({ href, css: await (await fetch(new URL(href, server.url))).text() })),
  );
}

// Newer than Chromium 102 and not (or not reliably) named by the Can I Use data.
const newer: [string, (prop: string, value: string) => boolean][] = [
  ['color-mix()', (_p, v) => /color-mix\(/i.test(v)],
  ['relative colours', (_p, v) => /\b(rgb|hsl|oklch|lab)\(\s*from\b/i.test(v)],
  ['individual transforms', (p) => p === 'translate' || p === 'scale' || p === 'rotate'],
  ['dynamic viewport units', (_p, v) => /\d(dvh|svh|lvh|dvw|svw|lvw)\b/.test(v)],
  ['text-wrap other than balance', (p, v) => p === 'text-wrap' && v !== 'balance'],
];

describe('style sheets for Chromium 102', () => {
  it.each(['/', '/pet'])('%s', async (page) => {
    const found = await sheets(page);
    expect(found.length).toBeGreaterThan(0);
    const problems: string[] = [];
    for (const { href, css } of found) {
      const root = postcss.parse(css, { from: href });
      await postcss([
        doiuse({ browsers: ['chrome 102'], onFeatureUsage: (usage) => problems.push(usage.message) }),
      ]).process(root, { from: href });
      root.walkDecls((decl) => {
        for (const [name, test] of newer)
          if (test(decl.prop.toLowerCase(), decl.value.trim())) problems.push(`${href}: ${name}: ${decl.toString()}`);
      });
      root.walkRules((rule) => {
        if (rule.parent?.type === 'rule') problems.push(`${href}: nesting: ${rule.selector}`);
        if (/:has\(/.test(rule.selector)) problems.push(`${href}: :has(): ${rule.selector}`);
      });
      root.walkAtRules((at) => {
        if (at.name === 'container' || at.name === 'layer' || at.name === 'scope')
          problems.push(`${href}: @${at.name}`);
      });
    }
    expect(problems).toEqual([]);
  });
});
