// The small markdown of patch notes and build notes: a line-based, tolerant parser whose output
// is only text with marks (never markup), the one-line summary of a note, and a game's version
// line.
import type { GameView } from '../../types';
import { isWebAddress } from '../openLink';

export type Segment =
  | { mark: 'plain' | 'bold' | 'em'; text: string }
  | { mark: 'link'; text: string; href: string };

export type Block =
  | { kind: 'h2' | 'h3'; text: string }
  | { kind: 'p'; segments: Segment[] }
  | { kind: 'ul'; items: Segment[][] }
  | { kind: 'img'; alt: string; src: string }
  | { kind: 'callout'; title: string; lines: Segment[][] };

// At each position: bold, then emphasis, then a link. Marks never nest.
const inlinePattern = /\*\*([^*]+)\*\*|\*([^*]+)\*|\[([^\]]+)\]\(([^)]+)\)/g;
const listItem = /^\s*[-*]\s+(.*)$/;
const imagePattern = /!\[([^\]]*)\]\(([^)]*)\)/;

/** One line as plain, bold, emphasised and link segments, in order. */
export function parseInline(line: string): Segment[] {
  const segments: Segment[] = [];
  let at = 0;
  for (const match of line.matchAll(inlinePattern)) {
    const start = match.index ?? 0;
    if (start > at) segments.push({ mark: 'plain', text: line.slice(at, start) });
    if (match[1] !== undefined) segments.push({ mark: 'bold', text: match[1] });
    else if (match[2] !== undefined) segments.push({ mark: 'em', text: match[2] });
    else segments.push({ mark: 'link', text: match[3], href: match[4] });
    at = start + match[0].length;
  }
  if (at < line.length) segments.push({ mark: 'plain', text: line.slice(at) });
  return segments;
}

/** The blocks of a note in source order; every line that is nothing else is a paragraph. */
export function parseMarkdown(source: string): Block[] {
  const blocks: Block[] = [];
  let list: Extract<Block, { kind: 'ul' }> | null = null;
  let callout: Extract<Block, { kind: 'callout' }> | null = null;

  for (const raw of source.replace(/\r\n/g, '\n').split('\n')) {
    const line = raw.trimEnd();
    if (line.trim() === '') {
      list = null;
      callout = null;
      continue;
    }
    if (line.startsWith('>')) {
      const text = line.slice(1).replace(/^\s/, '');
      if (callout) callout.lines.push(parseInline(text));
      else {
        callout = { kind: 'callout', title: text.replaceAll('**', ''), lines: [] };
        blocks.push(callout);
      }
      continue;
    }
    const item = listItem.exec(line);
    if (item) {
      if (!list) {
        list = { kind: 'ul', items: [] };
        blocks.push(list);
      }
      list.items.push(parseInline(item[1]));
      continue;
    }
    list = null;
    callout = null;
    if (line.startsWith('### ')) blocks.push({ kind: 'h3', text: line.slice(4) });
    else if (line.startsWith('## ') || line.startsWith('# '))
      blocks.push({ kind: 'h2', text: line.replace(/^#+\s/, '') });
    else if (line.startsWith('![')) {
      const image = imagePattern.exec(line);
      blocks.push({ kind: 'img', alt: image?.[1] ?? '', src: image?.[2] ?? '' });
    } else blocks.push({ kind: 'p', segments: parseInline(line) });
  }
  return blocks;
}

const plainText = (segments: Segment[]) => segments.map((s) => s.text).join('');

/** The text of a note's paragraphs and list items, without marks, as one line. */
export function markdownSummary(source: string): string {
  const parts: string[] = [];
  for (const block of parseMarkdown(source)) {
    if (block.kind === 'p') parts.push(plainText(block.segments));
    else if (block.kind === 'ul') for (const item of block.items) parts.push(plainText(item));
  }
  return parts.join(' ');
}

/** Only web addresses are ever opened or shown as images. */
export { isWebAddress };

/** What is installed and what is latest, in one line. A pinned build is never "up to date"
 * while its channel has a newer one. */
export function versionLine(
  game: Pick<GameView, 'state' | 'installed' | 'latest'> & Partial<Pick<GameView, 'qaNewer'>>,
): string {
  const latest = game.latest?.version;
  const installed = game.installed?.version;
  if (game.state.kind === 'working' && game.state.job === 'install')
    return latest ? `Installing ${latest}` : 'Installing';
  if (game.installed && game.latest && game.installed.buildId === game.latest.buildId)
    return game.qaNewer
      ? `Installed ${installed} · Pinned · ${game.qaNewer.version} is newer`
      : `Installed ${installed} · Up to date`;
  if (game.installed && game.latest) return `Installed ${installed} · Latest ${latest}`;
  if (game.installed) return `Installed ${installed}`;
  return latest ? `Latest ${latest} · Not installed` : 'Not installed';
}
