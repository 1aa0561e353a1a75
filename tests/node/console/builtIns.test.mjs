// What the settings page carries built in must agree with the program's own (the released
// version and the product page the self-update points to), and the release notes it shows
// must be well formed.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { APP_VERSION, PRODUCT_PAGE_URL } from '../../../web/src/settings.js';
import { CHANGELOG_RELEASES } from '../../../web/src/changelogData.js';

const nativeSource = (path) => readFileSync(fileURLToPath(new URL(`../../../shell/src/${path}`, import.meta.url)), 'utf8');

function nativeConstant(path, pattern) {
  const match = pattern.exec(nativeSource(path));
  assert.ok(match, `${path} holds ${pattern}`);
  return match[1];
}

test('the page\'s version and product page are the native side\'s', () => {
  assert.equal(APP_VERSION, nativeConstant('app_config/version.cpp', /#define ZAZOZUZI_APP_VERSION "([^"]*)"/));
  assert.equal(PRODUCT_PAGE_URL, nativeConstant('updater/settings.h', /\bkFallbackUrl = "([^"]*)";/));
});

test('the changelog lists the running release first and only it as the latest', () => {
  assert.deepEqual(CHANGELOG_RELEASES.map((r) => [r.version, r.isLatest]), [['0.4.0', true], ['0.3.0', false], ['0.2.0', false]]);
  assert.equal(CHANGELOG_RELEASES[0].version, APP_VERSION);
  for (const release of CHANGELOG_RELEASES) {
    assert.match(release.date, /^\d{4}-\d{2}-\d{2}$/);
    assert.ok(release.highlights.length > 0);
    for (const { tag, text } of release.highlights) {
      assert.equal([...tag].length, 2, tag);
      assert.doesNotMatch(`${release.title}${tag}${text}`, /[<>&]/);
    }
  }
  assert.ok(Object.isFrozen(CHANGELOG_RELEASES[0].highlights[0]));
});
