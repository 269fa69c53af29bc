// The pet page's script. The creature arrives with the pet itself; until then the page keeps its
// canvas at the window's pixel size and loads the shared module like every page.
import '../rail';

const canvas = document.getElementById('pet') as HTMLCanvasElement | null;

function fit() {
  if (!canvas) return;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(canvas.clientWidth * ratio);
  canvas.height = Math.round(canvas.clientHeight * ratio);
}

fit();
window.addEventListener('resize', fit);
