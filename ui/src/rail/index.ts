// The shared page module of both pages: the bridge helpers, the formatters, the job words and
// the job badge. It carries the shared style sheet (the display face both pages draw with).
import './rail.css';

export { invoke, listen } from './bridge';
export type { BackendEvent, OrvelBridge } from './bridge';
export {
  formatDate,
  formatDuration,
  formatSize,
  formatSizeFine,
  formatSpeed,
  formatTime,
  formatTimeLeft,
} from './format';
export { jobBadge, jobWords, phaseWords } from './jobs';
export type { JobBadge } from './jobs';
