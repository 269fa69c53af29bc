// The two bridge helpers every page uses. The desktop shell injects `window.__ORVEL_BRIDGE__`
// before any page script runs; these helpers are the only code that touches it.

export interface OrvelBridge {
  invoke(command: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>;
  transformCallback(callback: (message: unknown) => void, once: boolean): number;
}

export interface BackendEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

declare global {
  interface Window {
    __ORVEL_BRIDGE__?: OrvelBridge;
  }
}

const noBridge = 'The launcher bridge is not available.';

/** Calls a back-end command; the promise rejects with the command's error text. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.__ORVEL_BRIDGE__;
  if (!bridge) return Promise.reject(noBridge);
  return bridge.invoke(command, args, undefined) as Promise<T>;
}

/**
 * Subscribes `handler` to a back-end event; answers the function that ends the subscription. A
 * failed subscription rejects, so it is never unsubscribed.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (event: BackendEvent<T>) => void,
): Promise<() => void> {
  const bridge = window.__ORVEL_BRIDGE__;
  if (!bridge) throw noBridge;
  const callback = bridge.transformCallback((message) => handler(message as BackendEvent<T>), false);
  const eventId = await invoke<number>('event_listen', {
    event,
    target: { kind: 'Any' },
    handler: callback,
  });
  return () => {
    // Nothing on the page waits for the answer; a page going away cannot act on a failure.
    invoke('event_unlisten', { event, eventId }).catch(() => undefined);
  };
}
