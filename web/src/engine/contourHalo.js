// The contour halo: a one-pixel rim in the skin's halo colour around everything drawn, as four
// chained CSS drop shadows of 1 px without blur (right, left, down, up) would draw it. A CSS filter
// on the canvas makes the page's compositor read the WebGL picture back and filter it on every
// frame, which in a host that paints its layers on the CPU costs more than the whole render; here
// the rim is one extra pass in the same context.

// Transparency T = 1 − alpha. A drop shadow without blur puts the colour, with the alpha of the
// picture moved by its offset, under the picture: transparencies multiply. Chained right, left,
// down and up (each shadows the previous result), the result's transparency at a pixel p is
//   T4(p) = T2(p)² · T2(p − y) · T2(p + y),   T2(q) = T0(q)² · T0(q − x) · T0(q + x),
// with T0 the picture's own: the colour goes under the picture with the alpha 1 − T4(p) / T0(p).
// It is blended under each sample of a multisampled canvas; a sum would saturate the covered
// samples of an edge pixel and leave it too light and too clear once the samples are averaged.
const VERTEX = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}
`;

const FRAGMENT = /* glsl */ `
uniform sampler2D picture;
uniform vec2 texel;
uniform vec3 color;
varying vec2 vUv;

float clearAt(float dx, float dy) {
  return 1.0 - texture2D(picture, vUv + vec2(dx, dy) * texel).a;
}

float rowClear(float dy) {
  float here = clearAt(0.0, dy);
  return here * here * clearAt(-1.0, dy) * clearAt(1.0, dy);
}

void main() {
  // An opaque pixel lets nothing of the rim through, and one clear all round gets none: both
  // are left alone, which spares the software rasteriser the blend into every sample.
  float here = clearAt(0.0, 0.0);
  if (here <= 0.0) discard;
  float middle = here * here * clearAt(-1.0, 0.0) * clearAt(1.0, 0.0);
  float clear = middle * middle * rowClear(-1.0) * rowClear(1.0);
  float rim = clamp(1.0 - clear / max(here, 1e-4), 0.0, 1.0);
  if (rim <= 0.0) discard;
  gl_FragColor = vec4(color * rim, rim);
}
`;

export class ContourHalo {
  // `THREE` is the page's three.js.
  constructor(THREE) {
    this.THREE = THREE;
    this.color = new THREE.Color('#ffffff');
    this.picture = null;
    this._size = new THREE.Vector2();
    this._origin = new THREE.Vector2(0, 0);
    this.material = new THREE.ShaderMaterial({
      uniforms: {
        picture: { value: null },
        texel: { value: new THREE.Vector2(1, 1) },
        color: { value: this.color },
      },
      vertexShader: VERTEX,
      fragmentShader: FRAGMENT,
      // The rim goes under what is drawn, as much as it lets through.
      blending: THREE.CustomBlending,
      blendEquation: THREE.AddEquation,
      blendSrc: THREE.OneMinusDstAlphaFactor,
      blendDst: THREE.OneFactor,
      depthTest: false,
      depthWrite: false,
    });
    this.quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2), this.material);
    this.quad.frustumCulled = false;
    this.scene = new THREE.Scene();
    this.scene.add(this.quad);
    this.camera = new THREE.Camera();
  }

  setColor(color) {
    this.color.set(color);
  }

  // Compiles the pass's shader ahead of the first frame.
  compile(renderer) {
    renderer.compile(this.scene, this.camera);
  }

  // Adds the rim to what `renderer` has just drawn on its canvas.
  draw(renderer) {
    renderer.getDrawingBufferSize(this._size);
    const width = Math.floor(this._size.x);
    const height = Math.floor(this._size.y);
    if (!(width > 0 && height > 0)) return;
    this._fitPicture(width, height);
    renderer.copyFramebufferToTexture(this._origin, this.picture);
    // One CSS pixel is as many drawing-buffer pixels as the ratio says.
    const pixels = Math.max(1, Math.round(renderer.getPixelRatio()));
    this.material.uniforms.texel.value.set(pixels / width, pixels / height);
    const autoClear = renderer.autoClear;
    renderer.autoClear = false;
    renderer.render(this.scene, this.camera);
    renderer.autoClear = autoClear;
  }

  _fitPicture(width, height) {
    if (this.picture && this.picture.image.width === width && this.picture.image.height === height) return;
    if (this.picture) this.picture.dispose();
    const THREE = this.THREE;
    const picture = new THREE.DataTexture(new Uint8Array(width * height * 4), width, height, THREE.RGBAFormat);
    picture.minFilter = THREE.NearestFilter;
    picture.magFilter = THREE.NearestFilter;
    picture.generateMipmaps = false;
    picture.needsUpdate = true;
    this.picture = picture;
    this.material.uniforms.picture.value = picture;
  }

  dispose() {
    if (this.picture) this.picture.dispose();
    this.material.dispose();
    this.quad.geometry.dispose();
  }
}
