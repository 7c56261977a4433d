// The page script of `vrphoto view`: shows the VR photo that the page
// carries, in the mode the URL fragment or the panel chooses (view.js).
//
// The page holds, as the tool wrote them:
//   <script type="application/json" id="vr-meta">     GPano values, sizes, check verdict
//   <script type="application/octet-stream" id="vr-left">   left eye JPEG, Base64
//   <script type="application/octet-stream" id="vr-right">  right eye JPEG, Base64
// Each eye is a texture on its own copy of the cropped sphere (sphere.js):
// the left one on layer 1, the right one on layer 2, the layers three.js
// gives a stereo camera's left and right eye (WebXR included). Once the
// first frame is drawn, <html data-viewer="ready">; a failure shows its
// message on the page, logs it and sets data-viewer="error".
import * as THREE from 'three';
import { Anaglyph } from './anaglyph.js';
import { DeviceOrientation } from './orientation.js';
import { Panel } from './panel.js';
import { cropSphere } from './sphere.js';
import { MAX_FOV, MIN_FOV, clamp, formatFragment, parseFragment } from './view.js';

const DEG = Math.PI / 180;
const RADIUS = 100;
const LEFT_LAYER = 1;
const RIGHT_LAYER = 2;

function embeddedText(id) {
  const node = document.getElementById(id);
  if (node === null) throw new Error(`the page has no #${id}`);
  return node.textContent;
}

function decodeBase64(text) {
  const binary = atob(text.replace(/\s+/g, ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// A texture of the JPEG `bytes`, its first row the image's top, its values
// as the JPEG decodes (no colour conversion on the way), scaled down when a
// side exceeds `maxSize`.
async function jpegTexture(bytes, maxSize, anisotropy) {
  const blob = new Blob([bytes], { type: 'image/jpeg' });
  let bitmap = await createImageBitmap(blob);
  const largest = Math.max(bitmap.width, bitmap.height);
  if (largest > maxSize) {
    const scale = maxSize / largest;
    const width = Math.max(1, Math.floor(bitmap.width * scale));
    const height = Math.max(1, Math.floor(bitmap.height * scale));
    bitmap.close();
    bitmap = await createImageBitmap(blob, {
      resizeWidth: width,
      resizeHeight: height,
      resizeQuality: 'high',
    });
  }
  const texture = new THREE.Texture(bitmap);
  texture.flipY = false;
  texture.colorSpace = THREE.NoColorSpace;
  texture.anisotropy = anisotropy;
  texture.needsUpdate = true;
  return texture;
}

class Viewer {
  constructor(meta) {
    this.meta = meta;
    this.initialHeading = meta.gpano.initial_view_heading_degrees;
    this.initialPitch = meta.gpano.initial_view_pitch_degrees ?? 0;
    this.view = parseFragment(location.hash);
    this.dirty = true;
    this.xrSupported = false;

    this.renderer = new THREE.WebGLRenderer({ antialias: false });
    this.renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    this.renderer.setSize(window.innerWidth, window.innerHeight);
    this.renderer.setClearColor(0x000000, 1);
    this.renderer.xr.enabled = true;
    this.renderer.xr.setReferenceSpaceType('local');
    document.body.append(this.renderer.domElement);

    this.camera = new THREE.PerspectiveCamera(this.view.fov, 1, 0.1, RADIUS * 10);
    this.camera.rotation.order = 'YXZ';
    this.scene = new THREE.Scene();
    this.world = new THREE.Group();
    this.scene.add(this.world);
    this.anaglyph = new Anaglyph();
    this.orientation = new DeviceOrientation(() => {
      this.dirty = true;
    });
    this.panel = new Panel(meta, (mode) => this.choose(mode));
    this.panel.setXrAvailable(false);
  }

  async start() {
    const maxSize = this.renderer.capabilities.maxTextureSize;
    const anisotropy = this.renderer.capabilities.getMaxAnisotropy();
    const [left, right] = await Promise.all([
      jpegTexture(decodeBase64(embeddedText('vr-left')), maxSize, anisotropy),
      jpegTexture(decodeBase64(embeddedText('vr-right')), maxSize, anisotropy),
    ]);
    for (const [texture, layer] of [
      [left, LEFT_LAYER],
      [right, RIGHT_LAYER],
    ]) {
      const mesh = cropSphere(this.meta.gpano, texture, RADIUS);
      mesh.layers.set(layer);
      this.world.add(mesh);
    }
    this.listen();
    this.applyMode();
    if (navigator.xr && navigator.xr.isSessionSupported) {
      navigator.xr
        .isSessionSupported('immersive-vr')
        .then((supported) => {
          this.xrSupported = supported;
          this.panel.setXrAvailable(supported);
          this.applyMode();
        })
        .catch(() => {});
    }
    let first = true;
    this.renderer.setAnimationLoop(() => {
      if (!this.frame()) return;
      if (first) {
        first = false;
        document.documentElement.dataset.viewer = 'ready';
      }
    });
  }

  // Heading and pitch (degrees) the view looks at.
  heading() {
    return this.initialHeading + this.view.yaw;
  }

  pitch() {
    return this.initialPitch + this.view.pitch;
  }

  choose(mode) {
    this.view.mode = mode;
    history.replaceState(null, '', formatFragment(this.view));
    if (mode === 'sbs') {
      this.orientation.enable().then(() => {
        this.dirty = true;
      });
      if (document.documentElement.requestFullscreen) {
        document.documentElement.requestFullscreen().catch(() => {});
      }
    }
    if (mode === 'xr' && this.xrSupported) this.enterXr();
    this.applyMode();
  }

  async enterXr() {
    if (this.renderer.xr.isPresenting) return;
    try {
      const session = await navigator.xr.requestSession('immersive-vr', {
        optionalFeatures: ['local-floor'],
      });
      session.addEventListener('end', () => {
        this.dirty = true;
      });
      await this.renderer.xr.setSession(session);
    } catch (error) {
      this.panel.setNote(`VR could not start: ${error.message}`);
    }
  }

  applyMode() {
    const mode = this.view.mode;
    this.panel.setMode(mode);
    document.documentElement.dataset.mode = mode;
    const notes = {
      mono: 'Drag to look around; wheel or pinch to zoom.',
      anaglyph: 'Red-cyan glasses: red over the left eye.',
      dubois: 'Red-cyan glasses (Dubois colours): red over the left eye.',
      sbs: 'Side by side for a phone in a headset holder; turn to look around.',
      xr: this.xrSupported
        ? 'Press VR to enter the headset view.'
        : 'This browser offers no immersive VR (WebXR); showing the left eye.',
    };
    this.panel.setNote(notes[mode]);
    if (mode === 'sbs' || (mode === 'xr' && this.renderer.xr.isPresenting)) this.panel.setFolded(true);
    if (mode !== 'sbs' && this.orientation.active) this.orientation.disable();
    this.camera.fov = this.view.fov;
    this.dirty = true;
  }

  listen() {
    const canvas = this.renderer.domElement;
    const pointers = new Map();
    let spread = 0;
    const distance = () => {
      const [a, b] = [...pointers.values()];
      return Math.hypot(a.x - b.x, a.y - b.y);
    };
    canvas.addEventListener('pointerdown', (e) => {
      canvas.setPointerCapture(e.pointerId);
      pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
      if (pointers.size === 2) spread = distance();
    });
    canvas.addEventListener('pointermove', (e) => {
      const last = pointers.get(e.pointerId);
      if (last === undefined) return;
      if (pointers.size === 1) {
        const perPixel = this.view.fov / Math.max(1, canvas.clientHeight);
        this.view.yaw -= (e.clientX - last.x) * perPixel;
        this.setPitch(this.view.pitch + (e.clientY - last.y) * perPixel);
      }
      last.x = e.clientX;
      last.y = e.clientY;
      if (pointers.size === 2) {
        const now = distance();
        if (spread > 0 && now > 0) this.setFov((this.view.fov * spread) / now);
        spread = now;
      }
      this.dirty = true;
    });
    const release = (e) => {
      if (!pointers.delete(e.pointerId)) return;
      spread = pointers.size === 2 ? distance() : 0;
      history.replaceState(null, '', formatFragment(this.view));
    };
    canvas.addEventListener('pointerup', release);
    canvas.addEventListener('pointercancel', release);
    canvas.addEventListener(
      'wheel',
      (e) => {
        e.preventDefault();
        this.setFov(this.view.fov * Math.exp(e.deltaY * 0.001));
        history.replaceState(null, '', formatFragment(this.view));
      },
      { passive: false },
    );
    window.addEventListener('resize', () => {
      this.renderer.setSize(window.innerWidth, window.innerHeight);
      this.dirty = true;
    });
    window.addEventListener('hashchange', () => {
      this.view = parseFragment(location.hash);
      this.applyMode();
    });
  }

  setPitch(pitch) {
    this.view.pitch = clamp(pitch, -90 - this.initialPitch, 90 - this.initialPitch);
  }

  setFov(fov) {
    this.view.fov = clamp(fov, MIN_FOV, MAX_FOV);
    this.camera.fov = this.view.fov;
  }

  // Draws a frame when something changed (each reading of the device's
  // orientation does), and every frame in a headset. True when it drew.
  frame() {
    const xr = this.renderer.xr.isPresenting;
    if (!this.dirty && !xr) return false;
    this.dirty = false;
    const mode = this.view.mode;
    const size = this.renderer.getSize(new THREE.Vector2());
    const pitch = clamp(this.pitch(), -90, 90);
    this.camera.rotation.set(pitch * DEG, -this.heading() * DEG, 0);
    // In a headset the world turns, so that the initial view is ahead.
    this.world.rotation.y = xr ? this.heading() * DEG : 0;
    if (xr) {
      this.renderer.render(this.scene, this.camera);
      return true;
    }
    if (mode === 'sbs') {
      const device = this.orientation.quaternion();
      if (device !== null) {
        const turn = new THREE.Quaternion().setFromEuler(
          new THREE.Euler(0, -this.heading() * DEG, 0, 'YXZ'),
        );
        this.camera.quaternion.copy(turn.multiply(device));
      }
      this.drawSideBySide(size);
      return true;
    }
    this.camera.aspect = size.x / Math.max(1, size.y);
    this.camera.updateProjectionMatrix();
    if (mode === 'anaglyph' || mode === 'dubois') {
      this.anaglyph.render(this.renderer, this.scene, this.camera, mode === 'dubois');
      return true;
    }
    this.camera.layers.set(LEFT_LAYER);
    this.renderer.render(this.scene, this.camera);
    return true;
  }

  drawSideBySide(size) {
    const half = Math.floor(size.x / 2);
    this.camera.aspect = half / Math.max(1, size.y);
    this.camera.updateProjectionMatrix();
    this.renderer.setScissorTest(true);
    for (const [x, layer] of [
      [0, LEFT_LAYER],
      [half, RIGHT_LAYER],
    ]) {
      this.renderer.setViewport(x, 0, half, size.y);
      this.renderer.setScissor(x, 0, half, size.y);
      this.camera.layers.set(layer);
      this.renderer.render(this.scene, this.camera);
    }
    this.renderer.setScissorTest(false);
    this.renderer.setViewport(0, 0, size.x, size.y);
  }
}

function fail(error) {
  const message = error && error.message ? error.message : String(error);
  console.error(`VR photo viewer: ${message}`);
  document.documentElement.dataset.viewer = 'error';
  const box = document.createElement('p');
  box.style.cssText = 'color:#f77;font:14px system-ui,sans-serif;padding:1em;margin:0;';
  box.textContent = `This photo cannot be shown: ${message}`;
  document.body.append(box);
}

try {
  const meta = JSON.parse(embeddedText('vr-meta'));
  document.title = `${meta.file} \u2013 VR photo`;
  new Viewer(meta).start().catch(fail);
} catch (error) {
  fail(error);
}
