// Promise-shaped calls through the injected native bridge that also work without it: a command
// then answers null, listening gives an unsubscribe that does nothing, and a broadcast goes
// nowhere. A bridge that throws instead of rejecting still gives a rejected promise.

function attempt(work) {
  try {
    return Promise.resolve(work());
  } catch (error) {
    return Promise.reject(error);
  }
}

export function bridgeCalls(nativeBridge) {
  return {
    invoke: (command, args) => (nativeBridge
      ? attempt(() => nativeBridge.core.invoke(command, args))
      : Promise.resolve(null)),
    listen: (event, handler) => (nativeBridge
      ? attempt(() => nativeBridge.event.listen(event, handler))
      : Promise.resolve(() => {})),
    emit: (event, payload) => (nativeBridge
      ? attempt(() => nativeBridge.event.emit(event, payload))
      : Promise.resolve()),
  };
}
