// A real Xfce panel holding only a status tray: a StatusNotifier host that draws the tray
// icon as a desktop does, with Xfce's settings daemon serving the GTK theme to it and to
// the program. Their settings live in the private home, where Xfce's settings service,
// started by the session bus on demand, reads them.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runCommand, startTool, waitFor, listWindows } from './desktop.mjs';

const panelSettings = ({ darkMode }) => `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="${darkMode}"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="icon-size" type="uint" value="24"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
`;

const desktopSettings = ({ theme }) => `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xsettings" version="1.0">
  <property name="Net" type="empty">
    <property name="ThemeName" type="string" value="${theme}"/>
  </property>
</channel>
`;

const nameOwned = async (bus, name) => {
  const [owned] = await bus.call(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.NameHasOwner', name]);
  return owned;
};

function startService(command, args, env) {
  const proc = startTool(command, args, { env });
  const exited = new Promise((r) => proc.once('exit', r));
  return {
    async stop() {
      if (proc.exitCode === null) proc.kill('SIGTERM');
      await exited;
    },
  };
}

// Starts the settings daemon and the panel on the display and the bus; resolves once the
// panel serves as the tray host. The bus must have been started with the home's environment.
export async function startPanel(display, home, bus, { darkMode = false, theme = 'Adwaita' } = {}) {
  const folder = join(home.XDG_CONFIG_HOME, 'xfce4/xfconf/xfce-perchannel-xml');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'xfce4-panel.xml'), panelSettings({ darkMode }));
  writeFileSync(join(folder, 'xsettings.xml'), desktopSettings({ theme }));
  const env = { ...display.env, ...home.env, ...bus.env };
  const xfconf = (...args) => runCommand('xfconf-query', args, { env });
  const settings = startService('xfsettingsd', ['--disable-wm-check', '--sm-client-disable'], env);
  await waitFor(() => nameOwned(bus, 'org.xfce.SettingsDaemon'), { what: 'the settings daemon' });
  const panel = startService('xfce4-panel', ['--sm-client-disable', '--disable-wm-check'], env);
  await waitFor(() => nameOwned(bus, 'org.kde.StatusNotifierWatcher'), {
    what: 'the panel to serve as the status-notifier host',
  });
  return {
    // The panel's own window: the widest one of its name.
    async rect() {
      const windows = (await listWindows(display)).filter((w) => w.name === 'xfce4-panel');
      return windows.sort((a, b) => b.width - a.width)[0];
    },
    async setDarkMode(on) {
      await xfconf('-c', 'xfce4-panel', '-p', '/panels/dark-mode', '-s', String(on));
    },
    // A solid background of this colour ([r, g, b], 0 to 255), or null for the theme's own.
    async setBackground(rgb) {
      if (rgb) {
        const channels = [...rgb.map((c) => c / 255), 1].flatMap((c) => ['-t', 'double', '-s', c.toFixed(4)]);
        await xfconf('-c', 'xfce4-panel', '-p', '/panels/panel-1/background-rgba', '-n', ...channels);
      }
      await xfconf('-c', 'xfce4-panel', '-p', '/panels/panel-1/background-style', '-n', '-t', 'uint', '-s', rgb ? '1' : '0');
    },
    // The GTK theme of the whole desktop, as Xfce's appearance settings set it.
    async setTheme(name) {
      await xfconf('-c', 'xsettings', '-p', '/Net/ThemeName', '-s', name);
    },
    async stop() {
      await panel.stop();
      await settings.stop();
    },
  };
}
