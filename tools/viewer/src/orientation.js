// The device's orientation as a camera rotation, for a phone in a
// cardboard-style holder. The browser's deviceorientation angles (alpha
// about the screen's normal, beta about its x axis, gamma about its y axis;
// W3C DeviceOrientation Event) become a quaternion of a camera that looks
// out of the back of the device, corrected for the screen's own rotation.
// The first reading is taken as the photo's initial view, so that a holder
// held any way round starts where the photo does.
import * as THREE from 'three';

const DEG = Math.PI / 180;
// The device's back camera looks along -Z when the device lies flat: turn
// the frame -90 degrees about X so that it looks at the horizon.
const LIE_TO_STAND = new THREE.Quaternion(-Math.sqrt(0.5), 0, 0, Math.sqrt(0.5));
const Z_AXIS = new THREE.Vector3(0, 0, 1);

export class DeviceOrientation {
  constructor(onChange) {
    this.onChange = onChange;
    this.reading = null;
    this.start = null; // alpha of the first reading
    this.listener = (event) => {
      if (event.alpha === null || event.beta === null || event.gamma === null) return;
      this.reading = { alpha: event.alpha, beta: event.beta, gamma: event.gamma };
      if (this.start === null) this.start = event.alpha;
      this.onChange();
    };
    this.active = false;
  }

  // Starts listening; asks for permission where the browser wants that
  // (from a click). Resolves to whether readings may come.
  async enable() {
    if (this.active) return true;
    if (typeof window.DeviceOrientationEvent === 'undefined') return false;
    const ask = window.DeviceOrientationEvent.requestPermission;
    if (typeof ask === 'function') {
      try {
        if ((await ask()) !== 'granted') return false;
      } catch {
        return false;
      }
    }
    window.addEventListener('deviceorientation', this.listener);
    this.active = true;
    return true;
  }

  disable() {
    window.removeEventListener('deviceorientation', this.listener);
    this.active = false;
    this.reading = null;
    this.start = null;
  }

  // The rotation of the view relative to the first reading, or null before
  // any reading came.
  quaternion() {
    if (this.reading === null) return null;
    const { alpha, beta, gamma } = this.reading;
    const euler = new THREE.Euler(beta * DEG, (alpha - this.start) * DEG, -gamma * DEG, 'YXZ');
    const q = new THREE.Quaternion().setFromEuler(euler).multiply(LIE_TO_STAND);
    const screenAngle = (screen.orientation && screen.orientation.angle) || window.orientation || 0;
    q.multiply(new THREE.Quaternion().setFromAxisAngle(Z_AXIS, -screenAngle * DEG));
    return q;
  }
}
