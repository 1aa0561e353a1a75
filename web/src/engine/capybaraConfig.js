// The capybara's tables: its one skin with the colours the renderer paints
// with, its timing, and the labels its rubber duck quacks. Constant tables only.

import { getSkinById } from './liquidCatConfig.js';

// The skin's identity and desk colours come from the one skin list, so the two can never differ.
export const CAPYBARA_SKINS = Object.freeze([
  Object.freeze({
    ...getSkinById('zen_capybara'),
    fur: '#dbb389',
    bellyWarm: '#e6c49f',
    snout: '#936d56',
    snoutShade: '#815d48',
    noseInk: '#221814',
    munchMouth: '#5a3b2c',
    earOuter: '#dbb389',
    earRim: '#9c7559',
    earInner: '#946c54',
    paw: '#805b45',
    line: '#684936',
    halo: '#efe6d8',
    eye: '#1c1512',
    blush: '#f19c87',
    blushMark: '#e27d6b',
    blushPet: '#ec7c6d',
    duckBody: '#f7dc67',
    duckShade: '#eac54a',
    duckBill: '#e98746',
    duckBillInner: '#d9645c',
    duckEye: '#1d1815',
    duckSpark: '#ffffff',
    duckRim: '#b48a32',
    headphones: '#6fa382',
    hitColor: '#f5c758',
  }),
]);

// Milliseconds.
export const CAPYBARA_TIMING = Object.freeze({
  DUCK_DROP_MS: 420,
  DUCK_QUACK_MS: 380,
  DUCK_EXIT_MS: 280,
  MUNCH_PERIOD_MS: 680,
});

// One label per poke of the duck, in turn.
export const QUACK_LABELS = Object.freeze(['嘎!', '嘎嘎!', '嘎 ♪', '嘎!']);
