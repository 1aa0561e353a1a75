#pragma once

namespace host {

// Injected at document start into every page: defines __NATIVE_BRIDGE__ over the
// "zazozuzi" script message handler and receives broadcasts from the host.
inline constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__NATIVE_BRIDGE__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zazozuzi;
  if (!channel) return;
  const post = (message) => channel.postMessage(message).then((text) => {
    const envelope = typeof text === 'string' ? JSON.parse(text) : text;
    if (envelope && envelope.ok) return envelope.value === undefined ? null : envelope.value;
    throw envelope ? envelope.error : 'bridge failure';
  });
  const listeners = new Map();
  Object.defineProperty(window, '__zazozuziDeliver', {
    value: (event, payload) => {
      const handlers = listeners.get(event);
      if (!handlers) return;
      for (const handler of Array.from(handlers)) {
        try { handler({ event, payload }); } catch (err) { console.error(err); }
      }
    },
  });
  const currentWindow = Object.freeze({
    startDragging: () => post({ kind: 'startDragging' }),
  });
  const bridge = {
    core: Object.freeze({
      invoke: (cmd, args) => post({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args }),
    }),
    event: Object.freeze({
      listen: (event, handler) => {
        const name = String(event);
        if (!listeners.has(name)) listeners.set(name, new Set());
        const entry = (record) => handler(record);
        listeners.get(name).add(entry);
        return Promise.resolve(() => { const set = listeners.get(name); if (set) set.delete(entry); });
      },
      emit: (event, payload) => post({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload }).then(() => undefined),
    }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
  };
  Object.defineProperty(window, '__NATIVE_BRIDGE__', { value: Object.freeze(bridge) });
})();)JS";

}  // namespace host
