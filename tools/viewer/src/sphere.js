// The part of the sphere that a photo's GPano geometry covers.
//
// The full panorama is equirectangular: column x of FullPanoWidthPixels is
// the heading x / width * 360 degrees, row y of FullPanoHeightPixels the
// pitch 90 - y / height * 180 degrees. The image is the crop of the full
// panorama at CroppedAreaLeftPixels, CroppedAreaTopPixels. The viewer looks
// along -Z at heading 0 and pitch 0, +X is heading 90 (to the right), +Y is
// up.
import * as THREE from 'three';

const DEG = Math.PI / 180;

// The unit vector at `heading` and `pitch` (degrees).
export function direction(heading, pitch) {
  const h = heading * DEG;
  const p = pitch * DEG;
  return new THREE.Vector3(Math.cos(p) * Math.sin(h), Math.sin(p), -Math.cos(p) * Math.cos(h));
}

// Heading and pitch (degrees) of the point (x, y) of the image, in pixels
// from its top-left corner.
export function pixelAngles(gpano, x, y) {
  return {
    heading: ((gpano.cropped_area_left_pixels + x) / gpano.full_pano_width_pixels) * 360,
    pitch: 90 - ((gpano.cropped_area_top_pixels + y) / gpano.full_pano_height_pixels) * 180,
  };
}

// A mesh of the cropped area on a sphere of `radius` around the origin,
// seen from inside, textured with `texture` (its first row the image's top;
// flipY off). The segment counts follow the angles the crop spans.
export function cropSphere(gpano, texture, radius) {
  const fw = gpano.full_pano_width_pixels;
  const fh = gpano.full_pano_height_pixels;
  const cw = gpano.cropped_area_image_width_pixels;
  const ch = gpano.cropped_area_image_height_pixels;
  const columns = Math.max(4, Math.ceil((cw / fw) * 128));
  const rows = Math.max(2, Math.ceil((ch / fh) * 64));
  const positions = [];
  const uvs = [];
  for (let j = 0; j <= rows; j++) {
    for (let i = 0; i <= columns; i++) {
      const a = pixelAngles(gpano, (cw * i) / columns, (ch * j) / rows);
      const d = direction(a.heading, a.pitch).multiplyScalar(radius);
      positions.push(d.x, d.y, d.z);
      uvs.push(i / columns, j / rows);
    }
  }
  const indices = [];
  for (let j = 0; j < rows; j++) {
    for (let i = 0; i < columns; i++) {
      const a = j * (columns + 1) + i;
      const b = a + columns + 1;
      indices.push(a, b, a + 1, a + 1, b, b + 1);
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  geometry.setAttribute('uv', new THREE.Float32BufferAttribute(uvs, 2));
  geometry.setIndex(indices);
  const material = new THREE.MeshBasicMaterial({ map: texture, side: THREE.DoubleSide });
  return new THREE.Mesh(geometry, material);
}
