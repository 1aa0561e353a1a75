// An XSETTINGS manager on a display, as a desktop's settings daemon is one (GNOME's gsd-xsettings):
// xsettingsd publishing the window scale GTK follows (Gdk/WindowScalingFactor) with the font
// resolution that goes with it (Xft/DPI), changed while programs run as a desktop's display
// settings change them.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ended, waitFor } from './desktop.mjs';

const settingsFor = (scale) => `Gdk/WindowScalingFactor ${scale}\nXft/DPI ${96 * 1024 * scale}\n`;

// The scale the display's manager publishes now, or NaN when none does.
async function publishedScale(display) {
  const text = await display.run('dump_xsettings', []).catch(() => '');
  return Number(/^Gdk\/WindowScalingFactor (\d+)$/m.exec(text)?.[1]);
}

// Starts the manager with a whole-number scale; resolves once the display publishes it.
// setScale(n) publishes another and resolves once it is published.
export async function startScaleSettings(display, scale) {
  const folder = mkdtempSync(join(tmpdir(), 'zz-xsettings-'));
  const file = join(folder, 'xsettingsd.conf');
  writeFileSync(file, settingsFor(scale));
  const proc = spawn('xsettingsd', ['-c', file], { env: display.env, stdio: 'ignore' });
  const published = (value) => waitFor(async () => {
    if (ended(proc)) throw new Error(`xsettingsd ended with ${proc.exitCode ?? proc.signalCode}`);
    return (await publishedScale(display)) === value;
  }, { what: `the display's scale ${value} published` });
  const stop = () => new Promise((r) => {
    rmSync(folder, { recursive: true, force: true });
    if (ended(proc)) r();
    else {
      proc.once('exit', r);
      proc.kill('SIGTERM');
    }
  });
  try {
    await published(scale);
  } catch (err) {
    await stop();
    throw err;
  }
  return {
    async setScale(value) {
      writeFileSync(file, settingsFor(value));
      // xsettingsd reads its file again on a hang-up.
      proc.kill('SIGHUP');
      await published(value);
    },
    stop,
  };
}
