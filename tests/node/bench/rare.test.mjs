// The intervals the deaths benchmark prints: exact Poisson intervals of a count and of the ratio
// of two rates, checked against published values (Garwood's table; Clopper-Pearson).
import test from 'node:test';
import assert from 'node:assert/strict';
import { poissonMeanInterval, rateInterval, rateRatio } from '../../../bench/lib/rare.mjs';

const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 5e-4 * Math.max(1, expected),
  `${what}: ${actual} is not ${expected}`);

test('95 % intervals of a Poisson mean match the exact table', () => {
  const table = [
    [0, 0, 3.6889],
    [1, 0.0253, 5.5716],
    [5, 1.6235, 11.6683],
    [10, 4.7954, 18.3904],
    [30, 20.2409, 42.8269],
  ];
  for (const [count, lower, upper] of table) {
    const [lo, hi] = poissonMeanInterval(count);
    near(lo, lower, `lower bound for ${count}`);
    near(hi, upper, `upper bound for ${count}`);
  }
});

test('a rate is the count over the exposure, its interval scaled alike', () => {
  const { rate, lower, upper } = rateInterval(10, 2);
  assert.equal(rate, 5);
  near(lower, 4.7954 / 2, 'lower bound');
  near(upper, 18.3904 / 2, 'upper bound');
});

test('the ratio of two rates: equal counts over equal time, a lopsided pair, and no events on one side', () => {
  const even = rateRatio(10, 1, 10, 1);
  assert.equal(even.ratio, 1);
  assert.equal(even.p, 1);
  assert.ok(even.lower < 1 && even.upper > 1);

  // 11 against 1 over the same time: the share 11/12 has the Clopper-Pearson interval 0.6152-0.9979.
  const lopsided = rateRatio(11, 24, 1, 24);
  assert.equal(lopsided.ratio, 11);
  near(lopsided.lower, 0.61520 / (1 - 0.61520), 'lower bound of the ratio');
  assert.ok(lopsided.p < 0.01, `p ${lopsided.p}`);

  // Twice the exposure on one side doubles what its count is worth.
  assert.equal(rateRatio(10, 2, 10, 1).ratio, 0.5);

  const none = rateRatio(5, 1, 0, 1);
  assert.equal(none.ratio, Infinity);
  assert.equal(none.upper, Infinity);
  near(none.p, 0.0625, 'p-value of 5 against 0');
});
