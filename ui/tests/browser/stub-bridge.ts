// A stand-in for the desktop shell's bridge, installed into a page before its scripts run
// (`page.addInitScript(installStubBridge, scenario)`). It answers commands from a table, keeps a
// log of every call, holds "pending" answers until the test settles them, and delivers events to
// the page's listeners exactly as the shell does ({event, id, payload} to the registered callback).
//
// This function is serialised into the page: it must not use anything from its module.

/** How the stub answers one call: a value, an error text, or nothing until `settle`. */
export type StubAnswer = { value: unknown } | { error: unknown } | { pending: true };

export interface StubScenario {
  // Per command, one answer, or a list used in turn whose last entry then repeats. A command
  // without an entry answers null.
  answers: Record<string, StubAnswer | StubAnswer[]>;
}

export interface StubCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface StubControl {
  calls: StubCall[];
  emit(event: string, payload: unknown): number;
  // Answers the oldest pending call of `cmd`, or the newest one.
  settle(cmd: string, answer: { value: unknown } | { error: unknown }, newest?: boolean): boolean;
  answer(cmd: string, answer: StubAnswer | StubAnswer[]): void;
  listening(event: string): number;
  pending(cmd: string): number;
}

export function installStubBridge(scenario: StubScenario): void {
  const answers: Record<string, StubAnswer | StubAnswer[]> = { ...scenario.answers };
  const used: Record<string, number> = {};
  const callbacks = new Map<number, (message: unknown) => void>();
  const listeners: { event: string; eventId: number; handler: number }[] = [];
  const waiting: { cmd: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const calls: StubCall[] = [];
  let nextCallback = 1;
  let nextEvent = 1;

  const copy = <T,>(value: T): T => (value === undefined ? value : JSON.parse(JSON.stringify(value)));

  function answerFor(cmd: string): StubAnswer | undefined {
    const entry = answers[cmd];
    if (!Array.isArray(entry)) return entry;
    const index = Math.min(used[cmd] ?? 0, entry.length - 1);
    used[cmd] = (used[cmd] ?? 0) + 1;
    return entry[index];
  }

  (window as unknown as { __ORVEL_BRIDGE__: unknown }).__ORVEL_BRIDGE__ = {
    invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args: copy(args) });
      if (cmd === 'event_listen') {
        const eventId = nextEvent++;
        listeners.push({ event: String(args.event), eventId, handler: Number(args.handler) });
        return Promise.resolve(eventId);
      }
      if (cmd === 'event_unlisten') {
        const at = listeners.findIndex((l) => l.event === args.event && l.eventId === args.eventId);
        if (at >= 0) listeners.splice(at, 1);
        return Promise.resolve(null);
      }
      const answer = answerFor(cmd);
      if (!answer) return Promise.resolve(null);
      if ('pending' in answer)
        return new Promise((resolve, reject) => waiting.push({ cmd, resolve, reject }));
      if ('error' in answer) return Promise.reject(copy(answer.error));
      return Promise.resolve(copy(answer.value));
    },
    transformCallback(callback: (message: unknown) => void) {
      const id = nextCallback++;
      callbacks.set(id, callback);
      return id;
    },
  };

  const control: StubControl = {
    calls,
    emit(event, payload) {
      const targets = listeners.filter((l) => l.event === event);
      for (const l of targets) callbacks.get(l.handler)?.({ event, id: l.eventId, payload: copy(payload) });
      return targets.length;
    },
    settle(cmd, answer, newest = false) {
      const matching = waiting.map((w, i) => (w.cmd === cmd ? i : -1)).filter((i) => i >= 0);
      const at = matching.length === 0 ? -1 : newest ? matching[matching.length - 1] : matching[0];
      if (at < 0) return false;
      const [w] = waiting.splice(at, 1);
      if ('error' in answer) w.reject(copy(answer.error));
      else w.resolve(copy(answer.value));
      return true;
    },
    answer(cmd, answer) {
      answers[cmd] = answer;
      used[cmd] = 0;
    },
    listening: (event) => listeners.filter((l) => l.event === event).length,
    pending: (cmd) => waiting.filter((w) => w.cmd === cmd).length,
  };
  (window as unknown as { __stub: StubControl }).__stub = control;
}
