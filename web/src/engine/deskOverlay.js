// The HTML layer over a species renderer's canvas (`chipLayer`): what must stay crisp at any
// scale. The key chips over struck keys, the particles, the tap sparkles, the sleep marks and the
// LED clock, placed at projections of points of the scene after every drawn frame (`update`). A
// renderer owns one; what differs by species comes from the renderer's values (`chips`,
// `particles`, `sparkles`, `zzzOffset`, `clock` ...) and hooks (`_headWorld`, `_clockPoints`).

import { THREE, clamp, nowMs } from './layerBasics.js';
import { ZAMBRI_TIMING } from './liquidCatConfig.js';
import { renderElectronicClockSVG, computeElectronicClockLayout, formatClock } from './electronicClock.js';

export class DeskOverlay {
  constructor(owner) {
    this.owner = owner;
    this.values = owner.values;
    this.chips = [];
    this.particles = [];
    this._lastPomoLedKey = '';
    this._clockAnchor = new THREE.Vector3();
    this._clockCrown = new THREE.Vector3();
    this._at = new THREE.Vector3();
    this._head = new THREE.Vector3();

    this.chipLayer = document.createElement('div');
    this.chipLayer.className = 'key-chip-layer';
    owner.host.appendChild(this.chipLayer);

    this.zzzEl = document.createElement('div');
    this.zzzEl.className = 'cat-zzz';
    for (let i = 0; i < 3; i += 1) {
      const z = document.createElement('span');
      z.textContent = 'Z';
      this.zzzEl.appendChild(z);
    }
    this.zzzEl.style.display = 'none';
    this.chipLayer.appendChild(this.zzzEl);

    const clock = document.createElement('button');
    clock.type = 'button';
    clock.className = 'pomo-led-clock';
    clock.title = '点击暂停 / 继续番茄钟';
    clock.style.display = 'none';
    clock.addEventListener('pointerdown', (e) => e.stopPropagation());
    clock.addEventListener('click', (e) => {
      e.stopPropagation();
      clock.blur();
      this._onPomoClockClick();
    });
    this.pomoLedEl = clock;
    this.chipLayer.appendChild(clock);
  }

  _onPomoClockClick() {
    const { handlers, sm } = this.owner;
    if (typeof handlers.onPomoClockClick === 'function') handlers.onPomoClockClick();
    else if (typeof sm.togglePausePomodoro === 'function') sm.togglePausePomodoro();
  }

  // One drawn frame, with the stage size it was drawn at.
  update(now, dt, flags) {
    this._updatePomoClock(now);
    this._updateSleepMarks(flags);
    this._updateParticles(dt);
    this._updateChips(now);
  }

  // The text the clock showed last ('' before it first showed).
  get clockText() {
    return this._lastPomoLedKey.split('|')[0];
  }

  // ---- key chips -----------------------------------------------------------------

  spawnKeyChip(code, label, stillHeld, at, now) {
    const C = this.values.chips;
    const k = this.owner._getKeyObj(code);
    if (!k) return;
    const born = C.birth === 'event' ? at : now;
    const down = this.owner.sm.down;
    const held = C.held === 'event' ? !!stillHeld : !!(down && down.has(code));
    if (C.reuse) {
      const live = this.chips.find((c) => !c.gone && c.code === code);
      if (live) {
        live.born = born;
        clearTimeout(live.tapTimer);
        live.tapTimer = null;
        if (!held) this._endChipAfterTap(live);
        return;
      }
    }
    if (C.endOlder) for (const c of this.chips) if (!c.gone && this._chipMatches(c, code, k)) c.gone = now;
    const el = document.createElement('div');
    el.className = 'floating-key-chip';
    el.textContent = label || (C.labelFallback ? k.label : label);
    el.style.opacity = '0';
    this.chipLayer.appendChild(el);
    const chip = { el, k, code, born, gone: 0, stackOffset: this._chipStack(k, code), tapTimer: null };
    if (!held) this._endChipAfterTap(chip);
    this.chips.push(chip);
    while (this.chips.length > C.limit) this._removeChip(0);
  }

  _chipMatches(chip, code, k) {
    return this.values.chips.match === 'key' ? chip.k === k : chip.code === code;
  }

  _chipStack(k, code) {
    const C = this.values.chips;
    if (C.stack === 'none') return 0;
    let count = 0;
    for (const c of this.chips) {
      if (c.gone) continue;
      if (C.stack === 'otherCodes' ? c.k === k && c.code !== code
        : C.stack === 'sameKey' ? c.k === k
          : Math.abs(c.k.x - k.x) <= 0.35 && Math.abs(c.k.z - k.z) <= 0.35) count += 1;
    }
    return Math.min(C.stackMax, count) * C.stackPx;
  }

  // A chip whose key is no longer held when it is made lives at least CHIP_MIN_TAP_MS.
  _endChipAfterTap(chip) {
    const minTap = ZAMBRI_TIMING.CHIP_MIN_TAP_MS;
    const tap = this.values.chips.tap;
    if (tap === 'endTime') chip.gone = chip.born + minTap;
    else if (tap === 'timer') this._endChipLater(chip, minTap);
  }

  _endChipLater(chip, ms) {
    chip.tapTimer = setTimeout(() => {
      chip.tapTimer = null;
      if (!chip.gone) chip.gone = nowMs();
    }, ms);
  }

  // The machine's chip release {code, at}.
  releaseKeyChips(rel, now) {
    const minTap = ZAMBRI_TIMING.CHIP_MIN_TAP_MS;
    const release = this.values.chips.release;
    const k = this.owner._getKeyObj(rel.code);
    for (const chip of this.chips) {
      if (chip.gone || !this._chipMatches(chip, rel.code, k)) continue;
      const earliest = chip.born + minTap;
      if (release === 'minTap') {
        chip.gone = Math.max(now, earliest);
      } else if (release === 'at' ? rel.at >= earliest : now >= earliest) {
        chip.gone = release === 'at' ? rel.at : now;
      } else if (!chip.tapTimer) {
        this._endChipLater(chip, Math.max(16, earliest - now));
      }
    }
  }

  _updateChips(now) {
    const T = ZAMBRI_TIMING;
    const down = this.owner.sm.down;
    for (const chip of this.chips) {
      if (chip.gone) continue;
      const age = now - chip.born;
      const held = !!(down && down.has(chip.code));
      if ((!held && age >= T.CHIP_MIN_TAP_MS) || age >= T.HOLD_MAX_MS + 300) chip.gone = now;
    }
    for (let i = this.chips.length - 1; i >= 0; i -= 1) {
      const chip = this.chips[i];
      const out = chip.gone && now >= chip.gone ? (now - chip.gone) / T.CHIP_FADE_OUT_MS : 0;
      if (out >= 1) {
        this._removeChip(i);
        continue;
      }
      const p = this.owner._projectToStage(this._at.set(chip.k.x, 0.72, chip.k.z));
      const fadeIn = clamp((now - chip.born) / T.CHIP_FADE_IN_MS, 0, 1);
      const lift = chip.stackOffset + out * 10;
      const s = chip.el.style;
      s.left = `${p.x.toFixed(1)}px`;
      s.top = `${p.y.toFixed(1)}px`;
      s.transform = `translate(-50%, calc(-100% - ${lift.toFixed(1)}px))`;
      s.opacity = (fadeIn * (1 - out)).toFixed(3);
    }
  }

  _removeChip(i) {
    const chip = this.chips[i];
    clearTimeout(chip.tapTimer);
    chip.el.remove();
    this.chips.splice(i, 1);
  }

  clearChips() {
    for (const chip of this.chips) {
      clearTimeout(chip.tapTimer);
      chip.el.remove();
    }
    this.chips = [];
  }

  // ---- particles, sparkles, sleep marks, clock ------------------------------------------

  spawnParticle(kind) {
    const { particleKinds, particles } = this.values;
    if (!particleKinds.includes(kind)) return;
    const P = particles[kind];
    if (!P.still && this.owner.reduceMotion) return;
    const el = document.createElement('div');
    el.className = P.className;
    if (P.svg) el.innerHTML = P.svg;
    else el.textContent = P.text;
    const ox = P.ox === 'mouseSide'
      ? (this.owner.DESK_DIR === 1 ? -1 : 1) * (P.base + Math.random() * P.spread)
      : P.base + (Math.random() * 2 - 1) * P.spread;
    el.style.opacity = '0';
    this.chipLayer.appendChild(el);
    this.particles.push({ el, kind, ox, age: 0, life: P.life });
  }

  // Particles age by the visual step; a record with its own `place(prog)` (a species' label
  // that floats its own way) is placed by it, the others float above `_headWorld` by their kind.
  _updateParticles(dt) {
    if (this.particles.length === 0) return;
    const owner = this.owner;
    const head = owner._headWorld(this._head);
    for (let i = this.particles.length - 1; i >= 0; i -= 1) {
      const p = this.particles[i];
      p.age += dt;
      if (p.age >= p.life) {
        p.el.remove();
        this.particles.splice(i, 1);
        continue;
      }
      const prog = p.age / p.life;
      if (p.place) {
        p.place(prog);
        continue;
      }
      const P = this.values.particles[p.kind];
      const [ax, ay, az] = P.anchor;
      const at = owner._projectToStage(this._at.set(head.x + ax, head.y + ay, head.z + az));
      let x = at.x + p.ox;
      if (P.sway) x += P.sway * Math.sin(2 * Math.PI * prog);
      p.el.style.left = `${x.toFixed(1)}px`;
      p.el.style.top = `${(at.y - prog * P.rise).toFixed(1)}px`;
      const opacity = P.fade === 'swell'
        ? Math.sin((Math.min(1, 4 * prog) * Math.PI) / 2) * (1 - prog ** 1.5)
        : 1 - prog ** 1.6;
      p.el.style.opacity = opacity.toFixed(2);
    }
  }

  // Three sparkles at a tap's page point (or, without one, at the values' fallback point).
  spawnSparkles(clientX, clientY) {
    const { sparkles, sparkleJitter, sparkleFallback: fallback } = this.values;
    const { host } = this.owner;
    const rect = host.getBoundingClientRect();
    let x = clientX - rect.left;
    let y = clientY - rect.top;
    if (!Number.isFinite(x) || !Number.isFinite(y) || !(rect.width > 0 && rect.height > 0)) {
      const w = fallback.lastStage ? this.owner._lastW : host.clientWidth || fallback.w;
      const h = fallback.lastStage ? this.owner._lastH : host.clientHeight || fallback.h;
      x = w / 2;
      y = h * fallback.y;
    }
    for (const s of sparkles) {
      const el = document.createElement('div');
      el.className = s.heart ? 'pet-sparkle-float is-heart' : 'pet-sparkle-float';
      el.textContent = s.text;
      const dx = s.dx === null ? (Math.random() * 2 - 1) * sparkleJitter : s.dx;
      el.style.left = `${(x + dx).toFixed(1)}px`;
      el.style.top = `${(y + s.dy).toFixed(1)}px`;
      el.style.animationDelay = `${s.delay}ms`;
      this.chipLayer.appendChild(el);
      setTimeout(() => el.remove(), 760 + s.delay);
    }
  }

  _updateSleepMarks(flags) {
    const el = this.zzzEl;
    if (!flags.asleep) {
      el.style.display = 'none';
      return;
    }
    const owner = this.owner;
    const [ox, oy, oz] = this.values.zzzOffset;
    const head = owner._headWorld(this._head);
    const at = owner._projectToStage(this._at.set(head.x + ox, head.y + oy, head.z + oz));
    el.style.display = '';
    el.style.fontSize = `${Math.round(owner._lastW * this.values.zzzFontRatio)}px`;
    el.style.left = `${at.x.toFixed(1)}px`;
    el.style.top = `${at.y.toFixed(1)}px`;
  }

  _updatePomoClock(now) {
    const owner = this.owner;
    const sm = owner.sm;
    const el = this.pomoLedEl;
    if (!sm.pomoPhase || sm.pomoPhase === 'idle') {
      el.style.display = 'none';
      return;
    }
    const text = formatClock(sm.focusRemainingSec);
    let mode = 'focus';
    if (sm.pomoPaused) mode = 'paused';
    else if (sm.pomoPhase === 'break') mode = 'break';
    const colonOn = !!sm.pomoPaused || owner.reduceMotion || Math.floor(now / 500) % 2 === 0;
    const key = `${text}|${mode}|${colonOn ? 1 : 0}`;
    if (key !== this._lastPomoLedKey) {
      el.innerHTML = renderElectronicClockSVG(text, mode, colonOn);
      this._lastPomoLedKey = key;
    }
    el.style.display = '';

    const anchor = this._clockAnchor;
    const crown = this._clockCrown;
    owner._clockPoints(anchor, crown);
    crown.project(owner.camera);
    const crownPy = ((1 - crown.y) / 2) * owner._lastH;
    anchor.project(owner.camera);
    const layout = computeElectronicClockLayout({
      stageW: owner._lastW,
      stageH: owner._lastH,
      projX: anchor.x,
      projY: anchor.y,
      mmss: text,
      maxPyRatio: this.values.clock.ratio,
      crownPy,
    });
    el.style.width = `${layout.clockW}px`;
    el.style.left = `${layout.left.toFixed(1)}px`;
    el.style.top = `${layout.top.toFixed(1)}px`;
  }

  // Removes the chips (with their timers) and the particles; sparkles remove themselves.
  dispose() {
    this.clearChips();
    for (const p of this.particles) p.el.remove();
    this.particles = [];
  }
}
