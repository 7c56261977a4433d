// The page's panel: the mode buttons, the photo's GPano values and sizes,
// and the verdict of `vrphoto check` as the tool computed it. Built with
// DOM calls only (the photo's text never becomes markup).

const STYLE = `
html, body { margin: 0; height: 100%; overflow: hidden; background: #000; }
canvas { display: block; touch-action: none; cursor: grab; }
#vr-panel { position: fixed; top: 8px; left: 8px; max-width: min(360px, 90vw);
  max-height: calc(100vh - 16px); overflow: auto; box-sizing: border-box;
  padding: 8px 10px; border-radius: 6px; background: rgba(20, 20, 24, 0.82); color: #eee;
  font: 12px/1.4 system-ui, sans-serif; }
#vr-panel h1 { font-size: 13px; margin: 0 0 6px; word-break: break-all; }
#vr-panel button { font: inherit; margin: 0 4px 4px 0; padding: 2px 7px; border-radius: 4px;
  border: 1px solid #777; background: #333; color: #eee; cursor: pointer; }
#vr-panel button[aria-pressed="true"] { background: #eee; color: #111; }
#vr-panel button:disabled { opacity: 0.45; cursor: default; }
#vr-panel table { border-collapse: collapse; margin: 4px 0; }
#vr-panel td { padding: 0 8px 0 0; vertical-align: top; }
#vr-panel td:first-child { color: #aaa; }
#vr-panel .ok { color: #7d7; } #vr-panel .error { color: #f77; } #vr-panel .warning { color: #fc6; }
#vr-panel ul { margin: 2px 0; padding-left: 16px; }
#vr-panel .note { color: #ccc; margin: 4px 0 0; }
#vr-panel.folded > :not(.head) { display: none; }
#vr-panel .head { display: flex; justify-content: space-between; gap: 8px; }
`;

const LABELS = {
  mono: 'Mono',
  anaglyph: 'Red-cyan',
  dubois: 'Dubois',
  sbs: 'Side by side',
  xr: 'VR',
};

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  for (const child of children) {
    node.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

function table(rows) {
  const body = element('tbody');
  for (const [name, value] of rows) {
    body.append(element('tr', {}, element('td', {}, name), element('td', {}, String(value))));
  }
  return element('table', {}, body);
}

function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

function gpanoRows(g) {
  const rows = [
    ['Full panorama', `${g.full_pano_width_pixels} × ${g.full_pano_height_pixels}`],
    ['Cropped area', `${g.cropped_area_image_width_pixels} × ${g.cropped_area_image_height_pixels}`],
    ['Crop left, top', `${g.cropped_area_left_pixels}, ${g.cropped_area_top_pixels}`],
    [
      'Initial heading',
      `${g.initial_view_heading_degrees}°${g.initial_view_heading_computed ? ' (computed)' : ''}`,
    ],
  ];
  if (g.initial_view_pitch_degrees !== null) {
    rows.push(['Initial pitch', `${g.initial_view_pitch_degrees}°`]);
  }
  if (g.pose_heading_degrees !== null) rows.push(['Pose heading', g.pose_heading_degrees]);
  if (g.projection_type !== null) rows.push(['Projection', g.projection_type]);
  if (g.use_panorama_viewer !== null) rows.push(['Panorama viewer', g.use_panorama_viewer]);
  return rows;
}

function verdict(check) {
  const box = element('div');
  const clean = check.errors + check.warnings === 0;
  const summary = clean ? 'OK' : `${plural(check.errors, 'error')}, ${plural(check.warnings, 'warning')}`;
  box.append(
    element('div', {}, 'Check: ', element('span', { class: check.errors ? 'error' : clean ? 'ok' : 'warning' }, summary)),
  );
  if (check.findings.length > 0) {
    const list = element('ul');
    for (const f of check.findings) {
      list.append(element('li', { class: f.severity }, `${f.severity}: ${f.what} (${f.where})`));
    }
    box.append(list);
  }
  return box;
}

export class Panel {
  // `meta` is the page's photo description; onMode(mode) is called when a
  // mode button is pressed.
  constructor(meta, onMode) {
    document.head.append(element('style', {}, STYLE));
    this.root = element('div', { id: 'vr-panel' });
    const fold = element('button', { type: 'button', title: 'Fold or unfold the panel' }, '–');
    fold.addEventListener('click', () => this.setFolded(!this.root.classList.contains('folded')));
    this.fold = fold;
    this.root.append(element('div', { class: 'head' }, element('h1', {}, meta.file), fold));
    const buttons = element('div', { class: 'modes' });
    this.buttons = {};
    for (const mode of Object.keys(LABELS)) {
      const button = element('button', { type: 'button', 'data-mode': mode }, LABELS[mode]);
      button.addEventListener('click', () => onMode(mode));
      this.buttons[mode] = button;
      buttons.append(button);
    }
    this.root.append(buttons);
    this.note = element('div', { class: 'note' });
    this.root.append(this.note);
    this.root.append(table(gpanoRows(meta.gpano)));
    this.root.append(
      table([
        ['Left eye', `${meta.left.width} × ${meta.left.height}, ${meta.left.bytes} bytes`],
        ['Right eye', `${meta.right.width} × ${meta.right.height}, ${meta.right.bytes} bytes`],
        ['Photo', `${meta.photo_bytes} bytes`],
      ]),
    );
    this.root.append(verdict(meta.check));
    document.body.append(this.root);
  }

  setMode(mode) {
    for (const [name, button] of Object.entries(this.buttons)) {
      button.setAttribute('aria-pressed', String(name === mode));
    }
  }

  setXrAvailable(available) {
    this.buttons.xr.disabled = !available;
    this.buttons.xr.title = available ? '' : 'This browser offers no immersive VR';
  }

  setNote(text) {
    this.note.textContent = text;
  }

  setFolded(folded) {
    this.root.classList.toggle('folded', folded);
    this.fold.textContent = folded ? '+' : '–';
  }
}
