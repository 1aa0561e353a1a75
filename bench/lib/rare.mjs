// Exact intervals for counts of rare events (deaths of a process, say): a Poisson rate from a count
// over an exposure, and the ratio of two such rates. Counts are small, so the sums are done term by
// term rather than through normal approximations, which mislead below a few dozen events.

// ln(n!) by summing, exact enough for the few hundred events a run counts.
function logFactorial(n) {
  let sum = 0;
  for (let i = 2; i <= n; i++) sum += Math.log(i);
  return sum;
}

// P(X <= k) for X ~ Poisson(mean).
export function poissonAtMost(k, mean) {
  if (k < 0) return 0;
  if (mean === 0) return 1;
  let term = Math.exp(-mean);
  let sum = term;
  for (let i = 1; i <= k; i++) {
    term *= mean / i;
    sum += term;
  }
  return Math.min(1, sum);
}

// P(X <= k) for X ~ Binomial(n, p).
export function binomialAtMost(k, n, p) {
  if (k < 0) return 0;
  if (k >= n) return 1;
  if (p <= 0) return 1;
  if (p >= 1) return 0;
  let sum = 0;
  for (let i = 0; i <= k; i++) {
    sum += Math.exp(logFactorial(n) - logFactorial(i) - logFactorial(n - i) + i * Math.log(p) + (n - i) * Math.log1p(-p));
  }
  return Math.min(1, sum);
}

// The x in [lo, hi] where the decreasing function f crosses target, by halving.
function crossing(f, target, lo, hi) {
  for (let i = 0; i < 200; i++) {
    const mid = (lo + hi) / 2;
    if (f(mid) > target) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2;
}

// The exact (Garwood) interval of a Poisson mean seen as `count` events, at `level` confidence.
export function poissonMeanInterval(count, level = 0.95) {
  const tail = (1 - level) / 2;
  const top = Math.max(10, 4 * (count + 10));
  const lower = count === 0 ? 0 : crossing((m) => poissonAtMost(count - 1, m), 1 - tail, 0, top);
  const upper = crossing((m) => poissonAtMost(count, m), tail, 0, top);
  return [lower, upper];
}

// Events per unit of exposure with its exact interval.
export function rateInterval(count, exposure, level = 0.95) {
  const [lower, upper] = poissonMeanInterval(count, level);
  return { rate: count / exposure, lower: lower / exposure, upper: upper / exposure };
}

// The Clopper-Pearson interval of a binomial proportion: `k` successes in `n` trials.
function proportionInterval(k, n, level) {
  const tail = (1 - level) / 2;
  const lower = k === 0 ? 0 : crossing((p) => binomialAtMost(k - 1, n, p), 1 - tail, 0, 1);
  const upper = k === n ? 1 : crossing((p) => binomialAtMost(k, n, p), tail, 0, 1);
  return [lower, upper];
}

// The ratio of two Poisson rates, a = countA / exposureA over b = countB / exposureB, with its exact
// interval and the two-sided p-value of equal rates. Given all countA + countB events, countA is
// binomial with the share exposureA·a / (exposureA·a + exposureB·b), so the interval of that share
// gives the ratio's. Null bounds mean "no bound": with no events on one side the ratio has none.
export function rateRatio(countA, exposureA, countB, exposureB, level = 0.95) {
  const n = countA + countB;
  const toRatio = (share) => (share >= 1 ? Infinity : (share / (1 - share)) * (exposureB / exposureA));
  if (n === 0) return { ratio: NaN, lower: 0, upper: Infinity, p: 1 };
  const [lo, hi] = proportionInterval(countA, n, level);
  const even = exposureA / (exposureA + exposureB);
  const below = binomialAtMost(countA, n, even);
  const above = 1 - binomialAtMost(countA - 1, n, even);
  return {
    ratio: countB === 0 ? Infinity : (countA / exposureA) / (countB / exposureB),
    lower: toRatio(lo),
    upper: toRatio(hi),
    p: Math.min(1, 2 * Math.min(below, above)),
  };
}
