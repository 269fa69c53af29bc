// Draws the application mark at every size the launcher ships: the pages' app icon, the bundle
// icons and the raw 32 × 32 RGBA window icon that the desktop shell embeds. The artwork is a few
// shapes described by signed distances, sampled 4 × 4 per pixel, so every size is drawn from the
// shapes themselves rather than scaled down from a bigger picture.
//
//   node scripts/draw-icons.mjs   (writes src/main/assets/app-icon.png and icons/*)
import { deflateSync } from 'node:zlib';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');

const mix = (a, b, t) => a + (b - a) * t;
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));

// Background gradient of the tile, the same warm-to-violet ramp as the pages' fallback art.
const ramp = [
  [0, hex('#F59A70')],
  [0.36, hex('#D46A8C')],
  [0.68, hex('#7A4A9E')],
  [1, hex('#2E2350')],
];
function rampAt(t) {
  t = Math.min(1, Math.max(0, t));
  for (let i = 1; i < ramp.length; i++) {
    const [t1, c1] = ramp[i];
    const [t0, c0] = ramp[i - 1];
    if (t <= t1) return c0.map((c, k) => mix(c, c1[k], (t - t0) / (t1 - t0)));
  }
  return ramp[ramp.length - 1][1];
}

// Shapes in a unit box (0..1, y downwards); each answers its signed distance (negative inside).
function roundedSquare(x, y, half, radius) {
  const qx = Math.abs(x - 0.5) - half + radius;
  const qy = Math.abs(y - 0.5) - half + radius;
  const outside = Math.hypot(Math.max(qx, 0), Math.max(qy, 0));
  return outside + Math.min(Math.max(qx, qy), 0) - radius;
}
const circle = (x, y, cx, cy, r) => Math.hypot(x - cx, y - cy) - r;
const ring = (x, y, cx, cy, r, width) => Math.abs(Math.hypot(x - cx, y - cy) - r) - width / 2;

const cream = hex('#FBF6EE');
const sun = hex('#FFC940');
const ink = hex('#0D0B12');

// Colour and coverage of one sample point, painted back to front.
function sample(x, y) {
  let rgb = [0, 0, 0];
  let a = 0;
  const paint = (dist, colour, alpha = 1) => {
    if (dist > 0) return;
    rgb = colour.map((c, k) => mix(rgb[k], c, alpha));
    a = alpha + a * (1 - alpha);
  };
  const tile = roundedSquare(x, y, 0.46, 0.22);
  paint(tile, rampAt((x * 0.35 + y * 0.65) * 1.05));
  if (tile <= 0) {
    // A soft glow in the upper right, like the art's light source.
    const glow = Math.max(0, 1 - Math.hypot(x - 0.74, y - 0.22) / 0.45);
    rgb = rgb.map((c, k) => mix(c, hex('#FFD29A')[k], glow * 0.45));
  }
  // The "O": a thick cream ring with a faint shadow, and a small sun riding on its upper right.
  paint(ring(x, y, 0.5, 0.535, 0.215, 0.125), ink, 0.18);
  paint(ring(x, y, 0.5, 0.52, 0.215, 0.125), cream);
  paint(circle(x, y, 0.69, 0.33, 0.085), ink, 0.18);
  paint(circle(x, y, 0.69, 0.315, 0.085), sun);
  paint(circle(x, y, 0.665, 0.29, 0.025), cream, 0.55);
  return [rgb, a];
}

function render(size) {
  const n = 4;
  const pixels = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < n; sy++) {
        for (let sx = 0; sx < n; sx++) {
          const [c, alpha] = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size);
          r += c[0] * alpha; g += c[1] * alpha; b += c[2] * alpha; a += alpha;
        }
      }
      const o = (py * size + px) * 4;
      const cover = a / (n * n);
      pixels[o] = a ? Math.round(r / a) : 0;
      pixels[o + 1] = a ? Math.round(g / a) : 0;
      pixels[o + 2] = a ? Math.round(b / a) : 0;
      pixels[o + 3] = Math.round(cover * 255);
    }
  }
  return pixels;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function png(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// An .ico holding PNG images, and an .icns holding PNG images under their type codes.
function ico(images) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach(([size, data], i) => {
    const e = 6 + 16 * i;
    head[e] = size >= 256 ? 0 : size;
    head[e + 1] = size >= 256 ? 0 : size;
    head.writeUInt16LE(1, e + 4);
    head.writeUInt16LE(32, e + 6);
    head.writeUInt32LE(data.length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([head, ...images.map(([, data]) => data)]);
}
function icns(entries) {
  const parts = entries.map(([type, data]) => {
    const h = Buffer.alloc(8);
    h.write(type, 0, 'latin1');
    h.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([h, data]);
  });
  const body = Buffer.concat(parts);
  const h = Buffer.alloc(8);
  h.write('icns', 0, 'latin1');
  h.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([h, body]);
}

const sizes = [16, 32, 64, 128, 256, 512];
const pngs = Object.fromEntries(sizes.map((s) => [s, png(s, render(s))]));
const write = (rel, data) => {
  const path = join(root, rel);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
};
write('src/main/assets/app-icon.png', pngs[256]);
write('icons/32x32.png', pngs[32]);
write('icons/128x128.png', pngs[128]);
write('icons/128x128@2x.png', pngs[256]);
write('icons/icon.ico', ico([[16, pngs[16]], [32, pngs[32]], [64, pngs[64]], [256, pngs[256]]]));
write('icons/icon.icns', icns([['icp4', pngs[16]], ['icp5', pngs[32]], ['icp6', pngs[64]],
  ['ic07', pngs[128]], ['ic08', pngs[256]], ['ic09', pngs[512]]]));
// The window icon as the shell embeds it: 32 × 32 pixels, 8-bit RGBA, rows from the top.
write('icons/window-icon-32x32.rgba', render(32));
