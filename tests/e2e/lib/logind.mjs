// A stand-in for logind on a private system bus: python3-dbusmock's logind template, with the
// sessions a test needs, whose Active and LockedHint the test changes as a lock screen or a
// user switch would (each change is announced with PropertiesChanged, as logind does).
import { startSystemBus } from './dbus.mjs';
import { ended, startTool, waitFor } from './desktop.mjs';

const LOGIND = 'org.freedesktop.login1';
const MANAGER_PATH = '/org/freedesktop/login1';
const MOCK = 'org.freedesktop.DBus.Mock';
const SESSION = 'org.freedesktop.login1.Session';
export const sessionPath = (id) => `${MANAGER_PATH}/session/${id}`;

// Debian's own Python, which has the dbusmock module, whatever python3 comes first on PATH.
const PYTHON = '/usr/bin/python3';

// sessions: [{ id, uid, user, active }], each on seat0. Returns the bus (its env for the
// programs), and set(id, properties) where properties is GVariant text such as "{'LockedHint': <true>}".
export async function startLogind(sessions) {
  const bus = await startSystemBus();
  const mock = startTool(PYTHON, ['-m', 'dbusmock', '--system', '--template', 'logind'], { env: { ...process.env, ...bus.env } });
  const call = (path, method, ...args) => bus.call(['--dest', LOGIND, '--object-path', path, '--method', method, '--', ...args.map(String)]);
  await waitFor(async () => {
    if (mock.ended()) throw new Error(`python3-dbusmock did not stay: ${mock.why()}`);
    const [owned] = await bus.call(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
      'org.freedesktop.DBus.NameHasOwner', LOGIND]);
    return owned;
  }, { what: 'the logind stand-in on the system bus' });
  for (const { id, uid, user, active } of sessions) await call(MANAGER_PATH, `${MOCK}.AddSession`, id, 'seat0', uid, user, active);
  return {
    env: bus.env,
    set: (id, properties) => call(sessionPath(id), `${MOCK}.UpdateProperties`, SESSION, properties),
    // One property of a user, its value GVariant text.
    setUser: (uid, property, value) => call(`${MANAGER_PATH}/user/${uid}`, 'org.freedesktop.DBus.Properties.Set', 'org.freedesktop.login1.User', property, `<${value}>`),
    get: async (id, property) => (await call(sessionPath(id), 'org.freedesktop.DBus.Properties.Get', SESSION, property))[0],
    // A method of the manager added as logind has it (the template lacks some): python code setting ret.
    addMethod: (name, inSignature, outSignature, code) =>
      call(MANAGER_PATH, `${MOCK}.AddMethod`, 'org.freedesktop.login1.Manager', name, inSignature, outSignature, code),
    // logind gone from the bus, as when it crashes or is restarted.
    async kill() {
      if (!ended(mock)) mock.kill('SIGKILL');
      await new Promise((r) => (ended(mock) ? r() : mock.once('exit', r)));
    },
    async stop() {
      await this.kill();
      await bus.stop();
    },
  };
}
