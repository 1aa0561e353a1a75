#pragma once
#include <string>

#include "host/bridge_message.h"

namespace host {

// Injected at document start into every page: defines __NATIVE_BRIDGE__ over the
// "zazozuzi" script message handler and receives the broadcasts of the events it listens for.
// Its window interface also carries a page's running state across the death of its process: the
// page hands the host its state (keepPageState), and the next page of the window takes it
// (takeKeptPageState) from the text kept_state_script left for it.
//
// A value is checked and copied before it is posted: one nested deeper than the native
// side accepts is refused here, since copying it for the message would overflow the page
// process's stack and end it; and lone surrogates, which no UTF-8 text can carry, become
// U+FFFD in keys and strings, so the rest of the call still arrives.
// The global through which a document-start script hands a page the state kept for it.
inline constexpr const char* kKeptStateGlobal = "__zazozuziKeptPageState";

inline std::string bridge_script() {
  return R"JS((() => {
  'use strict';
  if (window.__NATIVE_BRIDGE__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zazozuzi;
  if (!channel) return;
  const MAX_NESTING = )JS" +
         std::to_string(kMaxNesting) + R"JS(;
  const NESTING_REFUSAL = )JS" +
         Json(nesting_refusal()).dump() + R"JS(;
  // Counted without recursion, so that no depth can overflow the stack here either.
  const nestsTooDeep = (value) => {
    const pending = [[value, 1]];
    while (pending.length) {
      const [item, depth] = pending.pop();
      if (item === null || typeof item !== 'object') continue;
      if (depth > MAX_NESTING) return true;
      for (const key of Object.keys(item)) pending.push([item[key], depth + 1]);
    }
    return false;
  };
  const wellFormed = (key, item) => {
    if (typeof item === 'string') return item.toWellFormed();
    if (item === null || typeof item !== 'object' || Array.isArray(item)) return item;
    if (Object.keys(item).every((name) => name.isWellFormed())) return item;
    return Object.fromEntries(Object.entries(item).map(([name, value]) => [name.toWellFormed(), value]));
  };
  const portable = (value) => {
    if (nestsTooDeep(value)) throw NESTING_REFUSAL;
    const text = JSON.stringify(value);
    return text === undefined ? undefined : JSON.parse(text, wellFormed);
  };
  const post = (build) => {
    let message;
    try {
      message = build();
    } catch (error) {
      return Promise.reject(typeof error === 'string' ? error : String(error && error.message || error));
    }
    return channel.postMessage(message).then((text) => {
      const envelope = typeof text === 'string' ? JSON.parse(text) : text;
      if (envelope && envelope.ok) return envelope.value === undefined ? null : envelope.value;
      throw envelope ? envelope.error : 'bridge failure';
    });
  };
  // The host sends an event only to pages that listen for it: a page subscribes to a name with
  // its first handler and unsubscribes with its last. A listen settles once the host has the
  // subscription, so every event broadcast after that reaches the handler.
  const listeners = new Map();
  const subscriptions = new Map();
  Object.defineProperty(window, '__zazozuziDeliver', {
    value: (event, payload) => {
      const handlers = listeners.get(event);
      if (!handlers) return;
      for (const handler of Array.from(handlers)) {
        try { handler({ event, payload }); } catch (err) { console.error(err); }
      }
    },
  });
  // Read once and forgotten: a page that loads again without a new hand-over starts afresh, and
  // text that does not parse is no state at all.
  const takeKeptPageState = () => {
    const text = window.)JS" + std::string(kKeptStateGlobal) + R"JS(;
    delete window.)JS" + std::string(kKeptStateGlobal) + R"JS(;
    if (typeof text !== 'string') return null;
    try {
      return JSON.parse(text);
    } catch {
      return null;
    }
  };
  const currentWindow = Object.freeze({
    startDragging: () => post(() => ({ kind: 'startDragging' })),
    keepPageState: (state) => post(() => ({ kind: 'keepPageState', payload: portable(state) })).then(() => undefined),
    takeKeptPageState,
  });
  const bridge = {
    core: Object.freeze({
      invoke: (cmd, args) => post(() => ({
        kind: 'invoke', cmd: String(cmd).toWellFormed(), args: args === undefined ? {} : portable(args),
      })),
    }),
    event: Object.freeze({
      listen: (event, handler) => {
        const name = String(event).toWellFormed();
        if (!listeners.has(name)) listeners.set(name, new Set());
        const handlers = listeners.get(name);
        const entry = (record) => handler(record);
        handlers.add(entry);
        const stop = () => {
          if (!handlers.delete(entry) || handlers.size) return;
          listeners.delete(name);
          subscriptions.delete(name);
          post(() => ({ kind: 'unlisten', event: name })).catch(() => {});
        };
        if (!subscriptions.has(name)) subscriptions.set(name, post(() => ({ kind: 'listen', event: name })));
        return subscriptions.get(name).then(() => stop, (error) => {
          stop();
          throw error;
        });
      },
      emit: (event, payload) => post(() => ({
        kind: 'emit', event: String(event).toWellFormed(), payload: payload === undefined ? null : portable(payload),
      })).then(() => undefined),
    }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
  };
  Object.defineProperty(window, '__NATIVE_BRIDGE__', { value: Object.freeze(bridge) });
})();)JS";
}

// A document-start script that leaves state_json (JSON text) for the page's takeKeptPageState,
// as a string literal: whatever the text holds, it cannot run as script.
inline std::string kept_state_script(const std::string& state_json) {
  return "Object.defineProperty(window, " + Json(kKeptStateGlobal).dump() + ", { value: " +
         Json(state_json).dump(-1, ' ', true, Json::error_handler_t::replace) + ", configurable: true });";
}

}  // namespace host
