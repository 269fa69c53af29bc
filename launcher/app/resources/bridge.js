// The pages' bridge to the launcher's back end, injected into every page of the launcher's
// windows before the page's own scripts run (after qwebchannel.js). It gives the pages
// window.__ORVEL_BRIDGE__:
//   invoke(command, args, options) -> Promise: resolves with the parsed JSON answer, rejects with
//     the command's error text; calls made before the channel is up wait for it, in order;
//   transformCallback(fn, once) -> id: a callback the back end can call, e.g. as the handler of
//     event_listen; events arrive as fn({event, id, payload}); event_unlisten forgets it.
// The window a call comes from is known to the shell; a page cannot name it.
(function () {
  'use strict';
  if (window.__ORVEL_BRIDGE__) return;
  const pending = new Map();
  const callbacks = new Map();
  const queued = [];
  let nextCall = 1;
  let nextCallback = 1;
  let backend = null;

  function send(id, command, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      settle(id, false, String(e));
      return;
    }
    backend.invoke(id, String(command), text);
  }

  function settle(id, ok, text) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) {
      call.reject(text);
      return;
    }
    let value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      call.reject(String(e));
      return;
    }
    call.resolve(value);
  }

  // The callback registered by each event_listen, by the listener id it answered, so that
  // event_unlisten also forgets the callback (the pages keep no registry of their own).
  const listened = new Map();

  function call(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      if (backend) send(id, command, args);
      else queued.push([id, command, args]);
    });
  }

  const bridge = {
    invoke(command, args, options) {
      if (command === 'event_listen' && args && typeof args.handler === 'number') {
        return call(command, args).then((eventId) => {
          listened.set(eventId, args.handler);
          return eventId;
        });
      }
      if (command === 'event_unlisten' && args && listened.has(args.eventId)) {
        callbacks.delete(listened.get(args.eventId));
        listened.delete(args.eventId);
      }
      return call(command, args);
    },
    transformCallback(callback, once) {
      const id = nextCallback++;
      callbacks.set(id, { callback, once: !!once });
      return id;
    },
  };
  Object.defineProperty(window, '__ORVEL_BRIDGE__', { value: Object.freeze(bridge) });

  new QWebChannel(qt.webChannelTransport, (channel) => {
    const orvel = channel.objects.orvel;
    orvel.answered.connect((id, ok, text) => settle(id, ok, text));
    orvel.delivered.connect((handler, text) => {
      const entry = callbacks.get(handler);
      if (!entry) return;
      if (entry.once) callbacks.delete(handler);
      let message;
      try {
        message = JSON.parse(text);
      } catch (e) {
        return;
      }
      entry.callback(message);
    });
    backend = orvel;
    for (const [id, command, args] of queued.splice(0)) send(id, command, args);
  });
})();
