// The home screen's news: one card at a time, cross-fading to the next every 7 s while the pointer
// is elsewhere. A click opens the item's web page, when it has one.
import { useEffect, useState } from 'react';
import { formatDate } from '../../rail';
import type { NewsEntry } from '../../types';
import { cssUrl } from '../content';
import { Icon, icons } from '../icons';
import { isWebAddress } from '../openLink';

const ROTATE_MS = 7000;

export const newsGradients = [
  'radial-gradient(80% 90% at 80% 10%, #FFE2A8 0%, rgba(255,226,168,0) 60%), linear-gradient(150deg, #FF9E6E 0%, #E0567E 55%, #5B2F7A 100%)',
  'radial-gradient(70% 80% at 20% 20%, #C8F5E4 0%, rgba(200,245,228,0) 60%), linear-gradient(150deg, #5DDDA8 0%, #2F9FB8 55%, #1F3F74 100%)',
  'radial-gradient(70% 80% at 75% 25%, #FFF1B8 0%, rgba(255,241,184,0) 60%), linear-gradient(150deg, #FFC940 0%, #F08A4B 55%, #8A3B5E 100%)',
  'radial-gradient(70% 80% at 30% 15%, #D9E9FF 0%, rgba(217,233,255,0) 60%), linear-gradient(150deg, #7CC6FF 0%, #7B6CF2 55%, #3A2A74 100%)',
];

export interface NewsCarouselProps {
  items: NewsEntry[];
  onOpenLink: (url: string | null | undefined) => void;
}

export function NewsCarousel({ items, onOpenLink }: NewsCarouselProps) {
  const [index, setIndex] = useState(0);
  const [hover, setHover] = useState(false);
  const count = items.length;

  // Leaving the card, or a list of another length, starts the 7 s afresh.
  useEffect(() => {
    if (hover || count < 2) return;
    const timer = setInterval(() => setIndex((i) => (i + 1) % count), ROTATE_MS);
    return () => clearInterval(timer);
  }, [hover, count]);

  if (count === 0) return null;
  const shown = Math.min(index, count - 1);
  const item = items[shown];
  const face = (
    <>
      <span className="ov-news-meta">
        {item.tag && <span className="ov-news-tag">{item.tag}</span>}
        <span className="ov-news-date ov-num">{formatDate(item.date)}</span>
      </span>
      <span className="ov-news-title">{item.title}</span>
    </>
  );

  return (
    <section
      className="ov-news"
      aria-label="News"
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      {items.map((it, i) => (
        <div
          key={`${i}-${it.id}`}
          className="ov-news-layer"
          style={{
            backgroundImage: it.imageUrl ? cssUrl(it.imageUrl) : newsGradients[i % newsGradients.length],
            opacity: i === shown ? 1 : 0,
          }}
        />
      ))}
      {/* An item without a web page is a card to read, not a button that does nothing. */}
      {isWebAddress(item.url) ? (
        <button className="ov-news-open" aria-label="Open news in browser" onClick={() => onOpenLink(item.url)}>
          {face}
        </button>
      ) : (
        <div className="ov-news-open ov-news-still">{face}</div>
      )}
      {count > 1 && (
        <>
          <div className="ov-news-nav">
            <button aria-label="Previous" onClick={() => setIndex((shown - 1 + count) % count)}>
              <Icon d={icons.chevronLeft} size={16} stroke={2.4} />
            </button>
            <button aria-label="Next" onClick={() => setIndex((shown + 1) % count)}>
              <Icon d={icons.chevronRight} size={16} stroke={2.4} />
            </button>
          </div>
          <div className="ov-news-dots">
            {items.map((it, i) => (
              <button
                key={`${i}-${it.id}`}
                aria-label={it.title}
                aria-current={i === shown ? 'true' : undefined}
                onClick={() => setIndex(i)}
              >
                <span
                  style={{ width: i === shown ? 18 : 6, background: i === shown ? '#FBF6EE' : 'rgba(255,255,255,0.35)' }}
                />
              </button>
            ))}
          </div>
        </>
      )}
    </section>
  );
}
