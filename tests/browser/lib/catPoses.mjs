// The cat's skins and the poses harness.poseCat() brings it into: the set every
// picture of the cat and every whole-figure test walks through.
export const CAT_SKIN_IDS = Object.freeze(['liquid_black', 'silver_fold', 'british_blue']);
export const CAT_POSES = Object.freeze({
  awake: 'awake at rest',
  typing: 'typing with both paws on held keys',
  asleep: 'asleep',
  bellyUp: 'lying belly-up on the mat',
  dragged: 'lifted by the scruff mid-drag',
});
