// The view the page shows, and the URL fragment that names it:
//   #mode=mono&yaw=10&pitch=-5&fov=75
// yaw and pitch are degrees from the photo's initial view (yaw positive to
// the right, pitch positive up), fov the vertical field of view in degrees.
// Any part may be left out; a value that is not a number is ignored.

export const MODES = ['mono', 'anaglyph', 'dubois', 'sbs', 'xr'];
export const DEFAULT_FOV = 75;
export const MIN_FOV = 15;
export const MAX_FOV = 110;

export function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

// { mode, yaw, pitch, fov } from `hash` ("#..." or ""), with the defaults
// for what it does not give.
export function parseFragment(hash) {
  const view = { mode: 'mono', yaw: 0, pitch: 0, fov: DEFAULT_FOV };
  const params = new URLSearchParams(hash.replace(/^#/, ''));
  const mode = params.get('mode');
  if (MODES.includes(mode)) view.mode = mode;
  for (const key of ['yaw', 'pitch', 'fov']) {
    const text = params.get(key);
    if (text === null || text.trim() === '') continue;
    const value = Number(text);
    if (Number.isFinite(value)) view[key] = value;
  }
  view.fov = clamp(view.fov, MIN_FOV, MAX_FOV);
  return view;
}

// The fragment of `view`, its angles rounded to 0.1 degree.
export function formatFragment(view) {
  const round = (value) => String(Math.round(value * 10) / 10);
  return (
    `#mode=${view.mode}&yaw=${round(view.yaw)}&pitch=${round(view.pitch)}` +
    `&fov=${round(view.fov)}`
  );
}
