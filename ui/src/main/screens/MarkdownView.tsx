// Draws a note in the small markdown of `parseMarkdown`. Every piece of the source ends up as text;
// links open in the user's browser (web addresses only) and only web images are loaded.
import type { KeyboardEvent } from 'react';
import { Icon, icons } from '../icons';
import { openLink } from '../openLink';
import { type Block, isWebAddress, parseMarkdown, type Segment } from './markdown';
import './markdown.css';

function Link({ text, href }: { text: string; href: string }) {
  const open = () => openLink(href);
  return (
    <a
      role="link"
      tabIndex={0}
      onClick={open}
      onKeyDown={(e: KeyboardEvent) => {
        if (e.key === 'Enter') open();
      }}
    >
      {text}
    </a>
  );
}

function Segments({ segments }: { segments: Segment[] }) {
  return (
    <>
      {segments.map((s, i) => {
        if (s.mark === 'bold') return <strong key={i}>{s.text}</strong>;
        if (s.mark === 'em') return <em key={i}>{s.text}</em>;
        if (s.mark === 'link') return <Link key={i} text={s.text} href={s.href} />;
        return <span key={i}>{s.text}</span>;
      })}
    </>
  );
}

function BlockView({ block }: { block: Block }) {
  switch (block.kind) {
    case 'h2':
      return <h2>{block.text}</h2>;
    case 'h3':
      return <h3>{block.text}</h3>;
    case 'p':
      return (
        <p>
          <Segments segments={block.segments} />
        </p>
      );
    case 'ul':
      return (
        <ul>
          {block.items.map((item, i) => (
            <li key={i}>
              <Segments segments={item} />
            </li>
          ))}
        </ul>
      );
    case 'img':
      return (
        <figure>
          {isWebAddress(block.src) ? (
            <img src={block.src} alt={block.alt} draggable={false} />
          ) : (
            <div className="ov-md-art" role="img" aria-label={block.alt} />
          )}
          {block.alt && <figcaption>{block.alt}</figcaption>}
        </figure>
      );
    case 'callout':
      return (
        <div className="ov-callout" role="note">
          <Icon d={icons.triangle} size={20} color="#F5A95B" />
          <div className="ov-callout-text">
            <b>{block.title}</b>
            {block.lines.map((line, i) => (
              <p key={i}>
                <Segments segments={line} />
              </p>
            ))}
          </div>
        </div>
      );
  }
}

export function MarkdownView({ source, className }: { source: string; className?: string }) {
  return (
    <div className={className ? `ov-md ${className}` : 'ov-md'}>
      {parseMarkdown(source).map((block, i) => (
        <BlockView key={i} block={block} />
      ))}
    </div>
  );
}
