// The pages' bridge to the launcher's back end, injected into every page of the launcher's
// windows before the page's own scripts run (after qwebchannel.js). It gives the pages
// window.__ORVEL_BRIDGE__:
//   invoke(command, args, options) -> Promise: resolves with the parsed JSON answer, rejects with
//     the command's error text; calls made before the channel is up wait for it, in order;
//   transformCallback(fn, once) -> id: a callback the back end can call, e.g. as the handler of
//     event_listen; events arrive as fn({event, id, payload}); event_unlisten forgets it.
// The window a call comes from is known to the shell; a page cannot name it.
//
// A page load is a lifetime of its own. Its calls and callbacks are numbered from a base drawn at
// random for the load among 2^52, so that an answer or an event meant for another load of the
// window (the page before a reload, whose last calls may still be answered) matches none of this
// load's numbers. Once the channel is up the bridge announces the new document, before any call of
// its own: from then on the shell answers and calls only this load.
(function () {
  'use strict';
  if (window.__ORVEL_BRIDGE__) return;
  const base = randomBase();
  const pending = new Map();
  const callbacks = new Map();
  const queued = [];
  let nextCall = base + 1;
  let nextCallback = base + 1;
  let backend = null;

  function randomBase() {
    const [high, low] = crypto.getRandomValues(new Uint32Array(2));
    return (high % 2 ** 20) * 2 ** 32 + low;
  }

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

  const webChannel = new QWebChannel(qt.webChannelTransport, (channel) => {
    const orvel = channel.objects.orvel;
    orvel.announce();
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
  // The window's channel sends to whatever document the window shows when it sends: what it
  // sends the page before this one, a signal or the response to one of that page's channel
  // messages, can arrive here, even before this channel knows its objects. None of it is this
  // load's, so it is dropped without a word; and this channel's own messages are numbered from
  // this load's base too, so such a response never takes the place of one of theirs.
  webChannel.execId = base;
  const handleSignal = webChannel.handleSignal;
  webChannel.handleSignal = (message) => {
    if (webChannel.objects[message.object]) handleSignal(message);
  };
  const handleResponse = webChannel.handleResponse;
  webChannel.handleResponse = (message) => {
    if (typeof webChannel.execCallbacks[message.id] === 'function') handleResponse(message);
  };
})();
