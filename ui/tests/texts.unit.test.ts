// The pages' texts use the typographic apostrophe (’) throughout: every string and piece of JSX
// text in the pages' sources is read as the compiler reads it, so a straight one in a word
// (can't, Let's) is found wherever it stands, and code such as selectors is left alone.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const root = join(import.meta.dirname, '..', 'src');

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/** Every text of `file` that holds a straight apostrophe inside or at the end of a word. */
function straightApostrophes(file: string): string[] {
  const kind = file.endsWith('.ts') ? ts.ScriptKind.TS : ts.ScriptKind.TSX;
  const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true, kind);
  const found: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isStringLiteralLike(node) || ts.isJsxText(node) || ts.isTemplateLiteralToken(node)) {
      const text = ts.isJsxText(node) ? node.text : (node as ts.LiteralLikeNode).text;
      if (/\p{L}'(\p{L}|\s|$)/u.test(text)) {
        const { line } = source.getLineAndCharacterOfPosition(node.getStart());
        found.push(`${relative(root, file)}:${line + 1}: ${text.trim()}`);
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

describe('page texts', () => {
  it('use the typographic apostrophe', () => {
    const files = sources(root);
    expect(files.length).toBeGreaterThan(20);
    expect(files.flatMap(straightApostrophes)).toEqual([]);
  });

  it('the check finds a straight apostrophe in a string, a template and JSX text', () => {
    const probe = join(import.meta.dirname, 'fixtures', 'apostrophes.tsx.txt');
    expect(straightApostrophes(probe).map((line) => line.replace(/^.*?: /, ''))).toEqual([
      "Can't switch",
      "Let's go,",
      "The players' build",
      "We can't install here",
    ]);
  });
});
