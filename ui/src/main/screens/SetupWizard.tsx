// The set-up screen: where the game goes. The first run walks through welcome, folder and quick
// choices; an install started without a folder begins at the folder step; the folder-only form
// just chooses a folder. The folder is checked by the back end as the user types.
import { type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from 'react';
import { formatSize } from '../../rail';
import type { FolderCheck, GameView } from '../../types';
import { api } from '../api';
import { artBackground, contentTexts } from '../content';
import { CopyDetails } from '../dialogs/CopyDetails';
import { failureSentence, type ShownError } from '../errorSentence';
import { actsIf } from '../focus';
import { Icon, icons } from '../icons';
import { openLink } from '../openLink';
import { shortenHome } from './action';
import { folderVerdict, verdictColours } from './folderVerdict';
import './setup.css';

export interface SetupWizardProps {
  game: GameView;
  // The folder-only form chooses a folder without installing.
  folderOnly: boolean;
  startAt: 'welcome' | 'folder';
  startWithWindows: boolean;
  // Installs into `folder`; a failure rejects and the wizard shows it.
  onInstall: (folder: string, startWithWindows: boolean) => Promise<void>;
  onChooseFolder: (folder: string) => Promise<void>;
  onCancel: (() => void) | null;
}

const CHECK_DELAY_MS = 250;
// The name of the wizard's folder field in its checks.
const CHECK_FIELD = 'install-folder';

function CheckBox({ checked, onChange, children }: { checked: boolean; onChange: (on: boolean) => void; children: ReactNode }) {
  return (
    <div
      role="checkbox"
      aria-checked={checked}
      tabIndex={0}
      className={checked ? 'ov-check on' : 'ov-check'}
      onClick={() => onChange(!checked)}
      onKeyDown={(e: KeyboardEvent) => {
        if (e.target !== e.currentTarget || (e.key !== ' ' && e.key !== 'Enter')) return;
        e.preventDefault();
        onChange(!checked);
      }}
    >
      <span className="ov-check-box">
        <Icon d={icons.check} size={14} stroke={3.4} color="#241A05" />
      </span>
      <span className="ov-check-text">{children}</span>
    </div>
  );
}

/** A link inside a check row: opens the address and leaves the box as it is. */
function TermsLink({ url, children }: { url: string | undefined; children: string }) {
  if (!url) return <>{children}</>;
  const open = (e: { preventDefault(): void; stopPropagation(): void }) => {
    e.preventDefault();
    e.stopPropagation();
    openLink(url);
  };
  return (
    <a
      role="link"
      tabIndex={0}
      onClick={open}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') open(e);
      }}
    >
      {children}
    </a>
  );
}

export function SetupWizard({ game, folderOnly, startAt, startWithWindows, onInstall, onChooseFolder, onCancel }: SetupWizardProps) {
  const startStep = folderOnly || startAt === 'folder' ? 1 : 0;
  const [step, setStep] = useState(startStep);
  const [path, setPath] = useState(game.installDir ?? '');
  const [suggestion, setSuggestion] = useState('');
  const [check, setCheck] = useState<FolderCheck | null>(null);
  const [autostart, setAutostart] = useState(startWithWindows);
  const [agreed, setAgreed] = useState(false);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<ShownError | null>(null);
  const gameId = game.id;

  // What the field holds now: an answer is kept only for the folder it was asked about.
  const asked = useRef({ gameId, path });
  asked.current = { gameId, path };

  useEffect(() => {
    api
      .suggestInstallDir(gameId)
      .then((suggested) => {
        setSuggestion(suggested);
        setPath((current) => (current === '' ? suggested : current));
      })
      .catch(() => undefined);
    // Asked once, when the wizard opens.
  }, []);

  useEffect(() => {
    if (!path) return;
    setCheck(null);
    const timer = setTimeout(() => {
      const current = () => asked.current.gameId === gameId && asked.current.path === path;
      // The back end stops waiting for the field's check before this one: nobody reads it.
      api.checkInstallDir(gameId, path, CHECK_FIELD).then(
        (answer) => current() && setCheck(answer),
        () => current() && setCheck(null),
      );
    }, CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [gameId, path]);

  const verdict = folderVerdict(check, game);
  const blocked = step === 1 && (!check || verdict?.tone === 'err');
  const needed = check?.requiredBytes || game.latest?.installBytes || 0;
  const texts = contentTexts(game);
  const content = game.content;

  const finish = (run: () => Promise<void>) => {
    setWorking(true);
    setError(null);
    run().catch((failure) => {
      setError(failureSentence(failure));
      setWorking(false);
    });
  };
  const install = () => {
    if (!agreed || working) return;
    finish(() => onInstall(path, autostart));
  };
  const useFolder = () => {
    if (blocked || working) return;
    finish(() => onChooseFolder(path));
  };
  // The picker opens at the folder typed so far (or the nearest one above it that exists).
  const pick = (title: string) => {
    api
      .pickFolder(title, path.trim() || null)
      .then((folder) => {
        if (folder) setPath(folder);
      })
      .catch(() => undefined);
  };

  const art = content?.setupArt ? artBackground(content.setupArt) : artBackground(content?.keyArt, content?.keyArtFocus);
  const errorLine = error && (
    <p className="ov-setup-error">
      {error.sentence} {error.details && <CopyDetails details={error.details} />}
    </p>
  );

  let body: ReactNode;
  if (step === 0) {
    body = (
      <div className="ov-setup-step" key="welcome">
        <h2 className="ov-setup-welcome">{texts.welcomeTitle}</h2>
        <p className="ov-setup-lead">{texts.welcomeBody}</p>
      </div>
    );
  } else if (step === 1) {
    const colours = verdict ? verdictColours[verdict.tone] : null;
    body = (
      <div className="ov-setup-step" key="folder">
        <h2>Where should we install it?</h2>
        <p className="ov-setup-line">
          {needed ? `Needs about ${formatSize(needed)}, plus a little room for updates.` : 'Choose a folder with plenty of free space.'}
          {' Pick a folder with no spaces in its path.'}
        </p>
        <div className="ov-setup-pathrow">
          <label className={verdict?.tone === 'err' ? 'ov-path bad' : 'ov-path'}>
            <Icon d={icons.folder} size={18} color="#9A90A6" />
            <input
              aria-label="Install folder"
              spellCheck={false}
              value={path}
              onChange={(e) => setPath(e.target.value)}
            />
          </label>
          <button className="ov-btn lg" onClick={() => pick('Choose an install folder')}>
            Choose…
          </button>
        </div>
        {check && !verdict && <p className="ov-setup-free ov-num">{formatSize(check.freeBytes)} free on this drive</p>}
        {verdict && colours && (
          <div
            className="ov-warn"
            role="alert"
            data-tone={verdict.tone}
            style={{ background: colours.background, border: `1px solid ${colours.border}` }}
          >
            <Icon d={icons.alert} size={18} color={colours.color} />
            <div>
              <b style={{ color: colours.color }}>{verdict.title}</b>
              <p>{verdict.body}</p>
            </div>
          </div>
        )}
        {errorLine}
        {suggestion && path !== suggestion && (
          <button className="ov-link" onClick={() => setPath(suggestion)}>
            Use the usual place ({shortenHome(suggestion)})
          </button>
        )}
        <button className="ov-link" onClick={() => pick('Locate your existing game folder')}>
          Already have the game? Locate the folder
        </button>
      </div>
    );
  } else {
    body = (
      <div className="ov-setup-step" key="choices">
        <h2>A few quick choices</h2>
        <CheckBox checked={autostart} onChange={setAutostart}>
          <b>Open the launcher when you log in</b>
          <small>You can change this any time in Settings.</small>
        </CheckBox>
        <CheckBox checked={agreed} onChange={setAgreed}>
          <b>
            I agree to the <TermsLink url={game.links?.terms}>Terms of Service</TermsLink> and{' '}
            <TermsLink url={game.links?.privacy}>Privacy Policy</TermsLink>
          </b>
        </CheckBox>
        {errorLine}
      </div>
    );
  }

  // A primary button that may not act stays focusable and does nothing.
  const primary = (isBlocked: boolean, onClick: () => void, children: ReactNode, describedBy?: string) => (
    <button
      className={isBlocked ? 'ov-primary blocked' : 'ov-primary'}
      {...actsIf(!isBlocked, onClick)}
      aria-describedby={describedBy}
    >
      {children}
    </button>
  );

  let foot: ReactNode;
  if (folderOnly) {
    foot = (
      <>
        <div />
        <div className="ov-setup-btns">
          {onCancel && (
            <button className="ov-btn xl" onClick={onCancel}>
              Cancel
            </button>
          )}
          {primary(
            blocked || working,
            useFolder,
            <>
              <Icon d={icons.check} size={16} stroke={2.6} />
              {working ? 'Saving…' : 'Use this folder'}
            </>,
          )}
        </div>
      </>
    );
  } else {
    const left =
      step > startStep ? (
        <button className="ov-btn xl" onClick={() => setStep(step - 1)}>
          Back
        </button>
      ) : onCancel ? (
        <button className="ov-btn xl" onClick={onCancel}>
          Cancel
        </button>
      ) : null;
    foot = (
      <>
        <div className="ov-dots" aria-hidden="true">
          {[0, 1, 2].map((i) => (
            <span
              key={i}
              style={{ width: i === step ? 24 : 8, background: i <= step ? 'var(--ov-accent)' : 'rgba(255,255,255,0.2)' }}
            />
          ))}
        </div>
        <div className="ov-setup-btns">
          {left}
          {/* Said where the eye is when Install does nothing, not only on hover. */}
          {step === 2 && !agreed && (
            <span className="ov-setup-why" id="setup-terms-why">
              Tick the terms box first
            </span>
          )}
          {step < 2
            ? primary(
                blocked,
                () => setStep(step + 1),
                <>
                  Next
                  <Icon d={icons.arrowRight} size={16} stroke={2.4} />
                </>,
              )
            : primary(
                !agreed || working,
                install,
                <>
                  <Icon d={icons.download} size={18} stroke={2.4} />
                  {working ? 'Starting…' : `Install ${game.name}`}
                </>,
                agreed ? undefined : 'setup-terms-why',
              )}
        </div>
      </>
    );
  }

  return (
    <div className="ov-setup">
      <div className="ov-setup-art" style={art}>
        <div className="ov-setup-brand">
          {texts.studio && <div className="ov-eyebrow">{texts.studio}</div>}
          {content?.logo ? (
            <img className="ov-setup-logo" src={content.logo} alt={game.name} draggable={false} />
          ) : (
            <div className="ov-setup-name">{game.name}</div>
          )}
        </div>
      </div>
      <div className="ov-setup-body">
        <div className="ov-setup-scroll">
          <div className="ov-setup-count ov-num">{folderOnly ? 'Install folder' : `Step ${step + 1} of 3`}</div>
          {body}
        </div>
        <div className="ov-setup-foot">{foot}</div>
      </div>
    </div>
  );
}
