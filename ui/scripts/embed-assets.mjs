// Turns the built pages into a C++ source file: the asset table that the page serving reads, the
// SHA-256 source expressions of the three packaged scripts (main page, pet page, shared module, in
// that order) and the raw window icon. Run by the CMake build after the page build.
//
//   node scripts/embed-assets.mjs DIST_DIR WINDOW_ICON OUT.cpp
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const [dist, windowIcon, out] = process.argv.slice(2);
if (!out) {
  console.error('usage: embed-assets.mjs DIST_DIR WINDOW_ICON OUT.cpp');
  process.exit(2);
}

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? walk(path) : [path];
  });
}

const files = walk(dist)
  .map((path) => ({ key: '/' + relative(dist, path).split(sep).join('/'), path }))
  .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));

function scriptHash(prefix) {
  const found = files.filter(
    (f) => f.key.startsWith(`/assets/${prefix}-`) && f.key.endsWith('.js'),
  );
  if (found.length !== 1) {
    console.error(`embed-assets: expected one script /assets/${prefix}-*.js, found ${found.length}`);
    process.exit(1);
  }
  const digest = createHash('sha256').update(readFileSync(found[0].path)).digest('base64');
  return `'sha256-${digest}'`;
}
const hashes = ['main', 'pet', 'rail'].map(scriptHash);
for (const page of ['/index.html', '/pet.html']) {
  if (!files.some((f) => f.key === page)) {
    console.error(`embed-assets: the build has no ${page}`);
    process.exit(1);
  }
}

// Bytes as a string literal: printable ASCII as itself, everything else as a three-digit octal
// escape (never followed by ambiguity, unlike hex escapes).
function literal(bytes) {
  const lines = [];
  let line = '';
  for (const b of bytes) {
    const c = String.fromCharCode(b);
    line += b >= 0x20 && b < 0x7f && c !== '\\' && c !== '"' && c !== '?' ? c : '\\' + b.toString(8).padStart(3, '0');
    if (line.length >= 96) {
      lines.push(`"${line}"`);
      line = '';
    }
  }
  if (line || lines.length === 0) lines.push(`"${line}"`);
  return lines.join('\n    ');
}

if (!existsSync(windowIcon) || readFileSync(windowIcon).length !== 32 * 32 * 4) {
  console.error(`embed-assets: ${windowIcon} is not a 32 x 32 RGBA image`);
  process.exit(1);
}

const parts = [
  '// Generated from the built pages by ui/scripts/embed-assets.mjs. Do not edit.',
  '#include "orvel_launcher/pages.h"',
  '',
  'namespace orvel_launcher::pages {',
  'namespace {',
];
files.forEach((f, i) => {
  parts.push(`constexpr char kFile${i}[] =\n    ${literal(readFileSync(f.path))};`);
});
parts.push(`constexpr char kWindowIcon[] =\n    ${literal(readFileSync(windowIcon))};`);
parts.push('constexpr Asset kAssets[] = {');
files.forEach((f, i) => {
  parts.push(`    {${JSON.stringify(f.key)}, {kFile${i}, sizeof(kFile${i}) - 1}},`);
});
parts.push('};');
parts.push('constexpr std::string_view kScriptHashes[] = {');
hashes.forEach((h) => parts.push(`    "${h}",`));
parts.push('};');
parts.push('}  // namespace');
parts.push('');
parts.push('AssetSet packaged_assets() { return {kAssets, kScriptHashes}; }');
parts.push('');
parts.push('std::string_view window_icon_rgba() { return {kWindowIcon, sizeof(kWindowIcon) - 1}; }');
parts.push('');
parts.push('}  // namespace orvel_launcher::pages');
const text = parts.join('\n') + '\n';
// Leave an unchanged file alone so that nothing recompiles for a page build that changed nothing.
if (!existsSync(out) || readFileSync(out, 'utf8') !== text) writeFileSync(out, text);
