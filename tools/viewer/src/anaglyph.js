// Anaglyphs of the two eyes' renderings. Each eye is drawn into its own
// render target; a full-screen pass then combines them:
//   red-cyan: red from the left eye, green and blue from the right eye, as
//             they are;
//   Dubois:   the least-squares red-cyan matrices of E. Dubois (2001), on
//             linear light (sRGB decoded first, encoded after).
import * as THREE from 'three';

const VERTEX = `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}`;

const FRAGMENT = `
uniform sampler2D leftEye;
uniform sampler2D rightEye;
uniform bool dubois;
uniform mat3 leftMatrix;
uniform mat3 rightMatrix;
varying vec2 vUv;
vec3 toLinear(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}
vec3 toSrgb(vec3 c) {
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}
void main() {
  vec3 l = texture2D(leftEye, vUv).rgb;
  vec3 r = texture2D(rightEye, vUv).rgb;
  if (dubois) {
    vec3 c = leftMatrix * toLinear(l) + rightMatrix * toLinear(r);
    gl_FragColor = vec4(toSrgb(clamp(c, 0.0, 1.0)), 1.0);
  } else {
    gl_FragColor = vec4(l.r, r.g, r.b, 1.0);
  }
}`;

// Rows of the matrices, output red, green, blue (Matrix3.set takes rows).
const DUBOIS_LEFT = [0.456, 0.5, 0.176, -0.04, -0.038, -0.016, -0.015, -0.021, -0.005];
const DUBOIS_RIGHT = [-0.043, -0.088, -0.002, 0.378, 0.734, -0.018, -0.072, -0.113, 1.226];

export class Anaglyph {
  constructor() {
    const options = { depthBuffer: true };
    this.left = new THREE.WebGLRenderTarget(1, 1, options);
    this.right = new THREE.WebGLRenderTarget(1, 1, options);
    this.material = new THREE.ShaderMaterial({
      uniforms: {
        leftEye: { value: this.left.texture },
        rightEye: { value: this.right.texture },
        dubois: { value: false },
        leftMatrix: { value: new THREE.Matrix3().set(...DUBOIS_LEFT) },
        rightMatrix: { value: new THREE.Matrix3().set(...DUBOIS_RIGHT) },
      },
      vertexShader: VERTEX,
      fragmentShader: FRAGMENT,
      depthTest: false,
      depthWrite: false,
    });
    this.quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2), this.material);
    this.quad.frustumCulled = false;
    this.scene = new THREE.Scene();
    this.scene.add(this.quad);
    this.camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  }

  // Draws `scene` seen by `camera` as an anaglyph onto the canvas: the left
  // eye is what the camera sees on layer 1, the right eye on layer 2.
  render(renderer, scene, camera, dubois) {
    const size = renderer.getDrawingBufferSize(new THREE.Vector2());
    for (const target of [this.left, this.right]) {
      if (target.width !== size.x || target.height !== size.y) target.setSize(size.x, size.y);
    }
    const layers = camera.layers.mask;
    camera.layers.set(1);
    renderer.setRenderTarget(this.left);
    renderer.render(scene, camera);
    camera.layers.set(2);
    renderer.setRenderTarget(this.right);
    renderer.render(scene, camera);
    camera.layers.mask = layers;
    renderer.setRenderTarget(null);
    this.material.uniforms.dubois.value = dubois;
    renderer.render(this.scene, this.camera);
  }
}
