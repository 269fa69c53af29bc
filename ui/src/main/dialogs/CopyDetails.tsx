import { useState } from 'react';
import { copyText } from '../clipboard';

export interface CopyDetailsProps {
  details: string;
}

/**
 * "Copy details" beside an error's sentence: puts the back end's full text on the clipboard for
 * a message to support. When the clipboard refuses, the text is shown instead, to copy by hand.
 */
export function CopyDetails({ details }: CopyDetailsProps) {
  const [state, setState] = useState<'idle' | 'copied' | 'refused'>('idle');
  const copy = () => {
    copyText(details).then(
      () => setState('copied'),
      () => setState('refused'),
    );
  };
  if (state === 'refused')
    return (
      <span className="ov-copy-details-text" aria-label="Error details">
        {details}
      </span>
    );
  return (
    <button type="button" className="ov-copy-details" onClick={copy}>
      {state === 'copied' ? 'Details copied' : 'Copy details'}
    </button>
  );
}
