// What the two decorative canvases share: the reduced-motion check and a canvas whose backing
// store follows its CSS size and the pixel ratio, so that drawing is in CSS pixels.

export const reducedMotion = () => window.matchMedia('(prefers-reduced-motion: reduce)').matches;

export function sizeCanvas(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D, width: number, height: number) {
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
}

export function clearCanvas(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D) {
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.restore();
}

export const uniform = (low: number, high: number) => low + Math.random() * (high - low);
