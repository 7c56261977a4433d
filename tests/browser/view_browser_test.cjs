#!/usr/bin/env node
// The page of `vrphoto view` in a real browser: Chromium, headless, with
// software WebGL (SwiftShader), driven by puppeteer-core.
//
//   node view_browser_test.cjs --vrphoto BIN --modules FILE --work DIR
//
// --modules names the file the viewer build wrote with the path of its
// node_modules (puppeteer-core). The browser is $NELU_CHROMIUM, else the
// first of chromium, chromium-browser, google-chrome on PATH; without one
// the test says so in one line and exits 77 (skipped).
//
// Three photos: the demo scene (`vrphoto demo`), the same with an initial
// pitch of 20 degrees in its GPano, and a photo whose right eye is the
// demo's right eye in negative (made with `vrphoto capture` from a
// side-by-side frame), so that each screen colour tells which eye it came
// from. Each view is a fixed-size screenshot; the mean colour of a patch at
// a known place on the screen is compared with the mean of the same patch
// computed from the decoded eyes (djpeg) through the view's projection:
// heading h and pitch p lie at column h / 360 * FullPanoWidthPixels -
// CroppedAreaLeftPixels and row (90 - p) / 180 * FullPanoHeightPixels -
// CroppedAreaTopPixels of the eye. Every page loads with the network
// blocked (no host resolves, every request but the page itself aborted) and
// must log no error. Ends with "N passed, M failed"; exit 1 on a failure.
//
// NELU_VIEW_SCREENSHOT=FILE.png also writes the screenshot of the demo's
// initial view with its panel (the README's picture).
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const SKIP = 77;
const WIDTH = 640;
const HEIGHT = 400;
// Half the side of the compared patch, in screen pixels.
const PATCH = 8;
// Largest difference of a channel's patch mean, out of 255.
const TOLERANCE = 8;
const DEG = Math.PI / 180;

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i + 1 < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const key of ['vrphoto', 'modules', 'work']) {
    if (!args[key]) {
      console.error(`usage: view_browser_test.cjs --vrphoto BIN --modules FILE --work DIR`);
      process.exit(2);
    }
  }
  return args;
}

function findChromium() {
  if (process.env.NELU_CHROMIUM) return process.env.NELU_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    for (const dir of (process.env.PATH || '').split(':')) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

function run(command, args, options = {}) {
  const result = childProcess.spawnSync(command, args, { encoding: options.encoding, ...options });
  if (result.error) throw new Error(`${command}: ${result.error.message}`);
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} exited ${result.status}: ${result.stderr}`);
  }
  return result.stdout;
}

// ---------------------------------------------------------------------------
// Images: { width, height, channels, data } with 8-bit samples.

function parsePpm(buffer) {
  const header = buffer.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  if (!header || header[3] !== '255') throw new Error('djpeg gave no 8-bit PPM');
  const width = Number(header[1]);
  const height = Number(header[2]);
  return { width, height, channels: 3, data: buffer.subarray(header[0].length) };
}

function writePpm(image, file) {
  fs.writeFileSync(
    file,
    Buffer.concat([Buffer.from(`P6\n${image.width} ${image.height}\n255\n`), Buffer.from(image.data)]),
  );
}

function decodeJpeg(file) {
  return parsePpm(run('djpeg', ['-pnm', file]));
}

// The PNG screenshots of Chromium: 8-bit RGB or RGBA, not interlaced.
function decodePng(buffer) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8);
      channels = { 2: 3, 6: 4 }[colour];
      if (depth !== 8 || !channels || interlace !== 0) throw new Error('unexpected PNG format');
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const data = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? data[y * stride + x - channels] : 0;
      const b = y > 0 ? data[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? data[(y - 1) * stride + x - channels] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      data[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, channels, data };
}

// Bilinear sample of `image` at (x, y) in pixels from its top-left corner
// (pixel centres at .5), edges clamped.
function sample(image, x, y) {
  const clampTo = (v, n) => Math.min(n - 1, Math.max(0, v));
  const fx = x - 0.5;
  const fy = y - 0.5;
  const x0 = Math.floor(fx);
  const y0 = Math.floor(fy);
  const tx = fx - x0;
  const ty = fy - y0;
  const out = [0, 0, 0];
  for (const [dx, dy, w] of [
    [0, 0, (1 - tx) * (1 - ty)],
    [1, 0, tx * (1 - ty)],
    [0, 1, (1 - tx) * ty],
    [1, 1, tx * ty],
  ]) {
    const px = clampTo(x0 + dx, image.width);
    const py = clampTo(y0 + dy, image.height);
    const o = (py * image.width + px) * image.channels;
    for (let c = 0; c < 3; c++) out[c] += w * image.data[o + c];
  }
  return out;
}

// Mean colour of the screenshot's patch centred on (cx, cy).
function screenPatch(shot, cx, cy) {
  const sum = [0, 0, 0];
  let n = 0;
  for (let y = cy - PATCH; y < cy + PATCH; y++) {
    for (let x = cx - PATCH; x < cx + PATCH; x++) {
      const o = (y * shot.width + x) * shot.channels;
      for (let c = 0; c < 3; c++) sum[c] += shot.data[o + c];
      n++;
    }
  }
  return sum.map((s) => s / n);
}

// The same patch computed from the eye(s): each screen pixel of the patch
// in a viewport of `viewport` (x, y, width, height) is turned into the
// direction the camera (heading, pitch, vertical fov, in degrees) sees
// there, and the eye sampled where GPano puts that direction. `colour`
// turns the samples of the eyes at one place into the expected colour.
function expectedPatch(gpano, eyes, view, viewport, cx, cy, colour) {
  const t = Math.tan((view.fov / 2) * DEG);
  const aspect = viewport.width / viewport.height;
  const h = view.heading * DEG;
  const p = view.pitch * DEG;
  const sum = [0, 0, 0];
  let n = 0;
  for (let sy = cy - PATCH; sy < cy + PATCH; sy++) {
    for (let sx = cx - PATCH; sx < cx + PATCH; sx++) {
      const nx = ((sx + 0.5 - viewport.x) / viewport.width) * 2 - 1;
      const ny = 1 - ((sy + 0.5 - viewport.y) / viewport.height) * 2;
      // Camera space: looks along -Z, +Y up; pitch about X, then heading
      // about -Y (heading grows to the right).
      let x = nx * t * aspect;
      let y = ny * t;
      let z = -1;
      [y, z] = [y * Math.cos(p) - z * Math.sin(p), y * Math.sin(p) + z * Math.cos(p)];
      [x, z] = [x * Math.cos(h) - z * Math.sin(h), x * Math.sin(h) + z * Math.cos(h)];
      const heading = Math.atan2(x, -z) / DEG;
      const pitch = Math.atan2(y, Math.hypot(x, z)) / DEG;
      let column = (heading / 360) * gpano.full_pano_width_pixels - gpano.cropped_area_left_pixels;
      column =
        ((column % gpano.full_pano_width_pixels) + gpano.full_pano_width_pixels) %
        gpano.full_pano_width_pixels;
      const row = ((90 - pitch) / 180) * gpano.full_pano_height_pixels - gpano.cropped_area_top_pixels;
      const c = colour(eyes.map((eye) => sample(eye, column, row)));
      for (let i = 0; i < 3; i++) sum[i] += c[i];
      n++;
    }
  }
  return sum.map((s) => s / n);
}

const toLinear = (v) => {
  const c = v / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};
const toSrgb = (c) => {
  const v = Math.min(1, Math.max(0, c));
  return 255 * (v <= 0.0031308 ? v * 12.92 : 1.055 * v ** (1 / 2.4) - 0.055);
};
const DUBOIS_LEFT = [0.456, 0.5, 0.176, -0.04, -0.038, -0.016, -0.015, -0.021, -0.005];
const DUBOIS_RIGHT = [-0.043, -0.088, -0.002, 0.378, 0.734, -0.018, -0.072, -0.113, 1.226];

const COLOURS = {
  left: ([l]) => l,
  right: ([, r]) => r,
  redCyan: ([l, r]) => [l[0], r[1], r[2]],
  dubois: ([l, r]) => {
    const ll = l.map(toLinear);
    const rl = r.map(toLinear);
    return [0, 1, 2].map((row) => {
      let c = 0;
      for (let k = 0; k < 3; k++) c += DUBOIS_LEFT[row * 3 + k] * ll[k] + DUBOIS_RIGHT[row * 3 + k] * rl[k];
      return toSrgb(c);
    });
  },
};

const show = (c) => `(${c.map((v) => v.toFixed(1)).join(', ')})`;
const farthest = (a, b) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

// ---------------------------------------------------------------------------

// `jpeg` with GPano:InitialViewPitchDegrees="pitch" after the heading in
// its standard XMP packet.
function withInitialPitch(jpeg, pitch) {
  const heading = Buffer.from('GPano:InitialViewHeadingDegrees="');
  for (let at = 2; at + 4 <= jpeg.length && jpeg[at + 1] !== 0xda; ) {
    const length = jpeg.readUInt16BE(at + 2);
    const segment = jpeg.subarray(at, at + 2 + length);
    const found = segment.indexOf(heading);
    if (jpeg[at + 1] === 0xe1 && segment.includes('http://ns.adobe.com/xap/1.0/\0') && found > 0) {
      const end = segment.indexOf('"', found + heading.length) + 1;
      const insert = Buffer.from(` GPano:InitialViewPitchDegrees="${pitch}"`);
      const edited = Buffer.concat([segment.subarray(0, end), insert, segment.subarray(end)]);
      edited.writeUInt16BE(length + insert.length, 2);
      return Buffer.concat([jpeg.subarray(0, at), edited, jpeg.subarray(at + 2 + length)]);
    }
    at += 2 + length;
  }
  throw new Error('no GPano heading in the standard XMP packet');
}

function makePhotos(vrphoto, work) {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  const file = (name) => path.join(work, name);
  run(vrphoto, ['demo', '--width', '1024', '--height', '512', '-o', file('demo.jpg')]);
  run(vrphoto, ['extract', file('demo.jpg'), '--image', file('demo_right.jpg')]);
  // A side-by-side frame: the demo's left eye, and its right eye in
  // negative.
  const left = decodeJpeg(file('demo.jpg'));
  const right = decodeJpeg(file('demo_right.jpg'));
  const frame = { width: left.width * 2, height: left.height, channels: 3 };
  frame.data = Buffer.alloc(frame.width * frame.height * 3);
  for (let y = 0; y < left.height; y++) {
    const row = y * frame.width * 3;
    left.data.copy(frame.data, row, y * left.width * 3, (y + 1) * left.width * 3);
    for (let x = 0; x < right.width * 3; x++) {
      frame.data[row + left.width * 3 + x] = 255 - right.data[y * right.width * 3 + x];
    }
  }
  writePpm(frame, file('split_frame.ppm'));
  run('cjpeg', ['-quality', '95', '-outfile', file('split_frame.jpg'), file('split_frame.ppm')]);
  run(vrphoto, ['capture', file('split_frame.jpg'), '-o', file('split.jpg')]);
  fs.writeFileSync(file('pitched.jpg'), withInitialPitch(fs.readFileSync(file('demo.jpg')), 20));
  const photos = {};
  for (const name of ['demo', 'split', 'pitched']) {
    const jpeg = file(`${name}.jpg`);
    run(vrphoto, ['extract', jpeg, '--image', file(`${name}_right.jpg`)]);
    run(vrphoto, ['view', jpeg, '-o', file(`${name}.html`)]);
    photos[name] = {
      page: file(`${name}.html`),
      gpano: JSON.parse(run(vrphoto, ['inspect', jpeg, '--json'], { encoding: 'utf8' })).gpano,
      eyes: [decodeJpeg(jpeg), decodeJpeg(file(`${name}_right.jpg`))],
    };
  }
  return photos;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const chromium = findChromium();
  if (chromium === null) {
    console.log(
      'browser tests skipped: no chromium on PATH (install Debian\'s chromium, or set NELU_CHROMIUM)',
    );
    process.exit(SKIP);
  }
  const modules = fs.readFileSync(args.modules, 'utf8').trim();
  const puppeteer = require(path.join(modules, 'puppeteer-core'));
  const photos = makePhotos(args.vrphoto, path.resolve(args.work));

  const browserArgs = [
    '--use-angle=swiftshader',
    '--enable-unsafe-swiftshader',
    '--host-resolver-rules=MAP * ~NOTFOUND',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-quic',
    '--no-first-run',
  ];
  // Chromium refuses to start as root with its sandbox.
  if (process.getuid && process.getuid() === 0) browserArgs.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: browserArgs,
  });
  let passed = 0;
  let failed = 0;
  const report = (ok, text) => {
    if (ok) passed++;
    else failed++;
    console.log(`${ok ? 'ok    ' : 'FAILED'} ${text}`);
  };

  // Loads `photo`'s page at `fragment`; returns the decoded screenshot (and
  // the PNG when `keep` names a file for it). Checks the page's requests
  // and console.
  async function load(photo, fragment, name, keep) {
    const page = await browser.newPage();
    await page.setViewport({ width: WIDTH, height: HEIGHT, deviceScaleFactor: 1 });
    const problems = [];
    const pageUrl = `file://${photo.page}`;
    await page.setRequestInterception(true);
    page.on('request', (request) => {
      const url = request.url();
      if (url.split('#')[0] === pageUrl) {
        request.continue();
      } else {
        problems.push(`requested ${url.slice(0, 80)}`);
        request.abort();
      }
    });
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
    await page.goto(`${pageUrl}${fragment}`);
    await page.waitForFunction(() => document.documentElement.dataset.viewer !== undefined, {
      timeout: 60000,
    });
    const state = await page.evaluate(() => document.documentElement.dataset.viewer);
    if (state !== 'ready') problems.push(`viewer state ${state}`);
    if (keep) fs.writeFileSync(keep, await page.screenshot({ type: 'png' }));
    // The panel covers the top left, and with a small window the centre.
    await page.evaluate(() => document.getElementById('vr-panel').remove());
    const png = await page.screenshot({ type: 'png' });
    await page.close();
    const list = problems.length > 0 ? `: ${problems.join('; ')}` : '';
    report(problems.length === 0, `${name}: offline, no console error${list}`);
    return decodePng(Buffer.from(png));
  }

  const FULL = { x: 0, y: 0, width: WIDTH, height: HEIGHT };
  const LEFT_HALF = { x: 0, y: 0, width: WIDTH / 2, height: HEIGHT };
  const RIGHT_HALF = { x: WIDTH / 2, y: 0, width: WIDTH / 2, height: HEIGHT };
  // The camera of a view `yaw` and `pitch` degrees from the photo's initial
  // view (`initialPitch` where the photo has one).
  const camera = (photo, { yaw = 0, pitch = 0, fov = 75, initialPitch = 0 }) => ({
    heading: photo.gpano.initial_view_heading_degrees + yaw,
    pitch: initialPitch + pitch,
    fov,
  });
  // The expected patch at the centre of `viewport`.
  const expected = (photo, view, viewport, colour) =>
    expectedPatch(photo.gpano, photo.eyes, camera(photo, view), viewport,
      viewport.x + viewport.width / 2, viewport.y + viewport.height / 2, colour);

  // Each page: its photo and fragment, the view that fragment names, and
  // the patches compared (at each viewport's centre).
  const cases = [
    { name: 'mono, initial view', photo: photos.demo, fragment: '#mode=mono', view: {},
      keep: process.env.NELU_VIEW_SCREENSHOT, patches: [['left eye', FULL, COLOURS.left]] },
    { name: 'mono, yaw -40 pitch -55', photo: photos.demo,
      fragment: '#mode=mono&yaw=-40&pitch=-55&fov=40', view: { yaw: -40, pitch: -55, fov: 40 },
      patches: [['left eye', FULL, COLOURS.left]],
      // The place must differ from its mirror images, or the fixture could
      // not tell a sign error.
      decoys: [{ yaw: 40, pitch: -55, fov: 40 }, { yaw: -40, pitch: 55, fov: 40 }] },
    { name: 'initial pitch 20, no fragment', photo: photos.pitched, fragment: '',
      view: { initialPitch: 20 }, patches: [['left eye', FULL, COLOURS.left]] },
    // Red from the left eye, green and blue from the right, which is in
    // negative: any mix-up shows.
    { name: 'anaglyph', photo: photos.split, fragment: '#mode=anaglyph&pitch=30',
      view: { pitch: 30 }, patches: [['red left, green and blue right', FULL, COLOURS.redCyan]],
      swapped: ([l, r]) => [r[0], l[1], l[2]] },
    { name: 'anaglyph (Dubois)', photo: photos.split, fragment: '#mode=dubois&yaw=-25&pitch=10',
      view: { yaw: -25, pitch: 10 }, patches: [['Dubois matrices', FULL, COLOURS.dubois]] },
    { name: 'side by side', photo: photos.split, fragment: '#mode=sbs&yaw=-10&pitch=30',
      view: { yaw: -10, pitch: 30 },
      patches: [['left half', LEFT_HALF, COLOURS.left], ['right half', RIGHT_HALF, COLOURS.right]] },
    // A browser without immersive VR shows the left eye.
    { name: 'xr without a headset', photo: photos.split, fragment: '#mode=xr&yaw=10',
      view: { yaw: 10 }, patches: [['left eye', FULL, COLOURS.left]] },
  ];
  for (const c of cases) {
    const shot = await load(c.photo, c.fragment, c.name, c.keep);
    for (const [label, viewport, colour] of c.patches) {
      const want = expected(c.photo, c.view, viewport, colour);
      const cx = viewport.x + viewport.width / 2;
      const cy = viewport.y + viewport.height / 2;
      const actual = screenPatch(shot, cx, cy);
      const worst = farthest(actual, want);
      report(worst <= TOLERANCE, `${c.name}, ${label}: screen ${show(actual)}, ` +
        `expected ${show(want)} (max difference ${worst.toFixed(1)})`);
      const others = (c.decoys || []).map((view) => expected(c.photo, view, viewport, colour));
      if (c.swapped) others.push(expected(c.photo, c.view, viewport, c.swapped));
      if (others.length > 0) {
        report(others.every((o) => farthest(o, want) > 3 * TOLERANCE),
          `${c.name}: the fixture tells mistakes apart (${others.map(show).join(', ')})`);
      }
    }
  }

  await browser.close();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((error) => {
  console.error(`view_browser_test: ${error.stack || error}`);
  process.exit(1);
});
