// Series → its poses, in the order pictures show them. A species adds its own
// module of pose drivers here.
import { CAT_POSES } from './cat.js';
import { FROG_POSES } from './frog.js';
import { CAPYBARA_POSES } from './capybara.js';
import { SPIDER_POSES } from './spider.js';

export const SERIES_POSES = Object.freeze({
  cat: CAT_POSES,
  frog: FROG_POSES,
  capybara: CAPYBARA_POSES,
  spider: SPIDER_POSES,
});
